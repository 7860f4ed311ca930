// The control slots as a component: the preprocessor options, the control
// model of each slot, slot switches, and previews that land in the slot that
// asked for them.
import { createLocalVue, mount } from '@vue/test-utils'
import ElementUI from 'element-ui'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import SvgIcon from '@/components/SvgIcon.vue'
import ControlLayer from '@/components/draw/ControlLayer.vue'
import { emptySlot, firstControlModel, preprocessorIdOf, preprocessorOptions } from '@/components/draw/control_slots'
import { applyScene } from '@/views/draw/scenes'

// The service as the tests script it: each function answers from its queue
// (a reply, an Error to reject with), or waits while the queue is empty.
const service = vi.hoisted(() => {
  const queues = { preprocessors: [], models: [], upload: [], start: [], status: [] }
  const calls = { preprocessors: [], models: [], upload: [], start: [], status: [] }
  const waiting = []
  const answer = (name) => (arg) => {
    calls[name].push(arg)
    const queue = queues[name]
    if (queue.length === 0) return new Promise((resolve, reject) => waiting.push({ name, resolve, reject }))
    const next = queue.shift()
    return next instanceof Error ? Promise.reject(next) : Promise.resolve(next)
  }
  return { queues, calls, waiting, answer }
})

vi.mock('@/api/models', () => ({
  queryPreprocessors: service.answer('preprocessors'),
  queryControlModels: service.answer('models'),
}))
vi.mock('@/api/drawing', () => ({
  uploadImages: service.answer('upload'),
  startControlPreview: service.answer('start'),
  queryTaskStatus: service.answer('status'),
}))

const localVue = createLocalVue()
localVue.use(ElementUI)
localVue.component('SvgIcon', SvgIcon)

const ok = (data) => ({ code: '200', msg: 'ok', data })
const PREPROCESSORS = [
  { preprocessorId: 1, preprocessorName: 'canny', descriptionInfo: '边缘检测' },
  { preprocessorId: 6, preprocessorName: 'shuffle', descriptionInfo: '内容重组' },
]
const IMAGE = 'data:image/png;base64,iVBORw0KGgo='

function reset() {
  for (const name of Object.keys(service.queues)) {
    service.queues[name].length = 0
    service.calls[name].length = 0
  }
  service.waiting.length = 0
}

async function settle() {
  for (let i = 0; i < 20; i += 1) await Promise.resolve()
}

function make(preprocessors = ok(PREPROCESSORS)) {
  service.queues.preprocessors.push(preprocessors)
  const error = vi.fn()
  const wrapper = mount(ControlLayer, {
    localVue,
    stubs: { ImageUpload: true },
    mocks: { $message: { error } },
  })
  return { wrapper, error }
}

const uploadInput = (wrapper) => wrapper.findComponent({ name: 'ImageUpload' })

async function showSlot(wrapper, number) {
  await wrapper.find(`.control-layer__title[data-slot="${number}"]`).trigger('click')
}

beforeEach(reset)

describe('slot data', () => {
  it('starts each slot off, empty, at strength 1', () => {
    expect(emptySlot()).toEqual({
      enabled: false,
      preprocessor: '',
      cntModelCode: '',
      controlImageUrl: '',
      previewImageUrl: '',
      controlWeight: 1,
    })
  })

  it('builds the options in reply order and finds ids by name', () => {
    const options = preprocessorOptions([...PREPROCESSORS, null, 'x'])
    expect(options).toEqual([
      { preprocessorId: 1, value: 'canny', label: '边缘检测(canny)', descriptionInfo: '边缘检测' },
      { preprocessorId: 6, value: 'shuffle', label: '内容重组(shuffle)', descriptionInfo: '内容重组' },
    ])
    expect(preprocessorIdOf(options, 'shuffle')).toBe(6)
    expect(preprocessorIdOf(options, 'gone')).toBeUndefined()
    expect(preprocessorOptions(null)).toEqual([])
  })

  it.each([
    [['a', 'b'], 'a'],
    [[], null],
    [null, null],
  ])('control models %j give %j', (data, model) => {
    expect(firstControlModel(data)).toBe(model)
  })
})

describe('ControlLayer', () => {
  it("shows three titles, the first with help, and the shown slot's controls", async () => {
    const { wrapper } = make()
    await settle()
    const titles = wrapper.findAll('.control-layer__title').wrappers
    expect(titles.map((title) => title.text())).toEqual(['控制方式1', '控制方式2', '控制方式3'])
    expect(titles.map((title) => title.find('.info-title__help').exists())).toEqual([true, false, false])
    expect(wrapper.text()).toContain('启用')
    expect(wrapper.text()).toContain('请在PS中选取原图，或者本地上传图片')
    expect(wrapper.text()).toContain('画面控制')
    expect(wrapper.text()).toContain('控制强度')
    expect(wrapper.find('.control-layer__weight input').attributes('placeholder')).toBe('请输入权重')
    expect(wrapper.vm.modalList.map((option) => option.label)).toEqual(['边缘检测(canny)', '内容重组(shuffle)'])
    expect(service.calls.preprocessors).toHaveLength(1)
  })

  it.each([
    ['refused', { code: '500', msg: '服务繁忙' }, ['服务繁忙']],
    ['no envelope', '<html>busy</html>', []],
    ['failed', new Error('Request timed out'), []],
  ])('keeps an empty list when the preprocessor list is %s', async (_name, reply, toasts) => {
    const { wrapper, error } = make(reply)
    await settle()
    expect(wrapper.vm.modalList).toEqual([])
    expect(error.mock.calls.map((call) => call[0])).toEqual(toasts)
  })

  it('asks the control model of a chosen preprocessor and clears it when cleared', async () => {
    const { wrapper } = make()
    await settle()
    service.queues.models.push(ok(['control_canny', 'other']), ok([]))
    wrapper.vm.controlList[0].preprocessor = 'canny'
    wrapper.vm.changeModal('canny')
    await settle()
    expect(service.calls.models).toEqual([1])
    expect(wrapper.vm.controlList[0].cntModelCode).toBe('control_canny')
    wrapper.vm.controlList[0].preprocessor = 'shuffle'
    wrapper.vm.changeModal('shuffle')
    expect(wrapper.vm.controlList[0].cntModelCode).toBe('')
    await settle()
    expect(wrapper.vm.controlList[0].cntModelCode).toBeNull()
    wrapper.vm.controlList[0].preprocessor = ''
    wrapper.vm.changeModal('')
    await settle()
    expect(service.calls.models).toEqual([1, 6])
    expect(wrapper.vm.controlList[0].cntModelCode).toBe('')
  })

  it('hands a control-model reply to the slot that asked, unless its preprocessor changed', async () => {
    const { wrapper } = make()
    await settle()
    wrapper.vm.controlList[0].preprocessor = 'canny'
    wrapper.vm.getCntData()
    await showSlot(wrapper, 2)
    service.waiting.shift().resolve(ok(['control_canny']))
    await settle()
    expect(wrapper.vm.controlList.map((slot) => slot.cntModelCode)).toEqual(['control_canny', '', ''])

    // Slot 2 asks for canny, then the user picks shuffle before the reply.
    wrapper.vm.controlList[1].preprocessor = 'canny'
    wrapper.vm.getCntData()
    wrapper.vm.controlList[1].preprocessor = 'shuffle'
    service.waiting.shift().resolve(ok(['control_canny']))
    await settle()
    expect(wrapper.vm.controlList[1].cntModelCode).toBe('')
  })

  // A control-model reply that comes after a later request or action for
  // its slot's model answers a question nobody asks any more, even for the
  // same preprocessor: it is dropped, and the later one's model stays.
  it.each([
    [
      'the slot was shown again, which asks anew',
      async (wrapper) => {
        await showSlot(wrapper, 2)
        await showSlot(wrapper, 1)
        service.waiting.pop().resolve(ok(['control_new']))
      },
      'control_new',
    ],
    [
      'the preprocessor was cleared and chosen again',
      async (wrapper) => {
        wrapper.vm.controlList[0].preprocessor = ''
        wrapper.vm.changeModal('')
        wrapper.vm.controlList[0].preprocessor = 'canny'
        wrapper.vm.changeModal('canny')
        service.waiting.pop().resolve(ok(['control_new']))
      },
      'control_new',
    ],
    [
      'a preset scene wrote the slot, its own request still on its way',
      async (wrapper) => {
        applyScene(
          { cntPluginItemParameters: [{ enabled: true, preprocessor: 'canny', controlWeight: 1 }] },
          { controlLayer: wrapper.vm },
          { storage: localStorage, nextTick: (fn) => fn(), setTimeout: () => {}, toast: { error: () => {} } },
        )
      },
      '',
    ],
  ])('drops a late control model when %s', async (_name, act, expected) => {
    const { wrapper, error } = make()
    await settle()
    wrapper.vm.controlList[0].preprocessor = 'canny'
    wrapper.vm.changeModal('canny')
    const late = service.waiting.shift()
    await act(wrapper)
    await settle()
    late.resolve(ok(['control_old']))
    await settle()
    expect(wrapper.vm.controlList[0].cntModelCode).toBe(expected)
    expect(error).not.toHaveBeenCalled()
  })

  it('switches slots, builds the image input anew and asks the model of a slot with a preprocessor', async () => {
    const { wrapper } = make()
    await settle()
    wrapper.vm.controlList[2].preprocessor = 'canny'
    wrapper.vm.controlList[2].controlImageUrl = IMAGE
    const before = uploadInput(wrapper).vm
    service.queues.models.push(ok(['control_canny']))
    await showSlot(wrapper, 3)
    await settle()
    expect(wrapper.vm.checkControl).toBe(3)
    expect(uploadInput(wrapper).vm).not.toBe(before)
    expect(uploadInput(wrapper).props('imgSrc')).toBe(IMAGE)
    expect(wrapper.find('.control-layer__title--active').text()).toBe('控制方式3')
    expect(service.calls.models).toEqual([1])
    await showSlot(wrapper, 1)
    expect(service.calls.models).toEqual([1])
  })

  it("takes the image input's picture into the shown slot only", async () => {
    const { wrapper } = make()
    await showSlot(wrapper, 2)
    uploadInput(wrapper).vm.$emit('uploadImg', IMAGE)
    expect(wrapper.vm.controlList.map((slot) => slot.controlImageUrl)).toEqual(['', IMAGE, ''])
    uploadInput(wrapper).vm.$emit('uploadImg', '')
    expect(wrapper.vm.controlList[1].controlImageUrl).toBe('')
  })

  it.each([
    ['neither image nor preprocessor', '', '', '请上传图片'],
    ['no image', '', 'canny', '请上传图片'],
    ['no preprocessor', IMAGE, '', '请选择预处理器'],
  ])('refuses a preview with %s', async (_name, image, preprocessor, text) => {
    const { wrapper, error } = make()
    await settle()
    Object.assign(wrapper.vm.controlList[0], { controlImageUrl: image, preprocessor })
    await wrapper.find('.no-data__button').trigger('click')
    expect(error.mock.calls).toEqual([[text]])
    expect([wrapper.vm.loading, service.calls.upload]).toEqual([false, []])
  })

  describe('previews', () => {
    beforeEach(() => vi.useFakeTimers())
    afterEach(() => vi.useRealTimers())

    it('refuses slot switches and a second preview while one runs, and shows its picture', async () => {
      const { wrapper } = make()
      await settle()
      Object.assign(wrapper.vm.controlList[0], { controlImageUrl: IMAGE, preprocessor: 'canny' })
      service.queues.upload.push(ok(['http://cdn/c.jpg']))
      service.queues.start.push(ok({ taskCode: 'T', roundCount: 5, roundPeriod: 1 }))
      service.queues.status.push(ok({ taskStatus: 3 }), ok({ taskStatus: 2, imageData: ['http://cdn/p.png'] }))
      await wrapper.find('.no-data__button').trigger('click')
      expect(wrapper.vm.loading).toBe(true)
      expect(service.calls.upload[0][0].name).toBe('originImage.jpg')
      wrapper.vm.previewUrl()
      await showSlot(wrapper, 2)
      expect(wrapper.vm.checkControl).toBe(1)
      await vi.advanceTimersByTimeAsync(2000)
      expect(service.calls.upload).toHaveLength(1)
      expect(service.calls.start).toEqual([{ preprocessor: 'canny', controlImage: 'http://cdn/c.jpg' }])
      expect(wrapper.vm.loading).toBe(false)
      expect(wrapper.find('.no-data__image').attributes('src')).toBe('http://cdn/p.png')
      await showSlot(wrapper, 2)
      expect(wrapper.vm.checkControl).toBe(2)
      expect(wrapper.find('.no-data__image').exists()).toBe(false)
    })

    it('lets a late picture land in its own slot after a switch', async () => {
      const { wrapper, error } = make()
      await settle()
      Object.assign(wrapper.vm.controlList[0], { controlImageUrl: IMAGE, preprocessor: 'canny' })
      service.queues.upload.push(ok(['http://cdn/c.jpg']))
      service.queues.start.push(ok({ taskCode: 'T', roundCount: 1, roundPeriod: 1 }))
      wrapper.vm.previewUrl()
      await vi.advanceTimersByTimeAsync(1000)
      expect(wrapper.vm.loading).toBe(false)
      await showSlot(wrapper, 2)
      service.waiting.shift().resolve(ok({ taskStatus: 2, imageData: ['http://cdn/late.png'] }))
      await settle()
      expect(wrapper.vm.controlList.map((slot) => slot.previewImageUrl)).toEqual(['http://cdn/late.png', '', ''])
      expect(wrapper.find('.no-data__image').exists()).toBe(false)
      expect(error).not.toHaveBeenCalled()
    })

    it('keeps a late picture out of a slot that a preset scene wrote meanwhile', async () => {
      const { wrapper, error } = make()
      await settle()
      Object.assign(wrapper.vm.controlList[0], { controlImageUrl: IMAGE, preprocessor: 'canny' })
      service.queues.upload.push(ok(['http://cdn/c.jpg']))
      service.queues.start.push(ok({ taskCode: 'T', roundCount: 3, roundPeriod: 1 }))
      wrapper.vm.previewUrl()
      await vi.advanceTimersByTimeAsync(1000)
      const scene = { controlImageUrl: IMAGE, previewImageUrl: 'http://cdn/scene.png', preprocessor: 'shuffle' }
      applyScene(
        { cntPluginItemParameters: [{ enabled: true, controlWeight: 1, ...scene }] },
        { controlLayer: wrapper.vm },
        { storage: localStorage, nextTick: (fn) => fn(), setTimeout: () => {}, toast: { error } },
      )
      service.waiting.shift().resolve(ok({ taskStatus: 2, imageData: ['http://cdn/late.png'] }))
      await settle()
      expect(wrapper.vm.controlList[0].previewImageUrl).toBe('http://cdn/scene.png')
      // The preview is over all the same: its loading state ends.
      expect(wrapper.vm.loading).toBe(false)
      expect(error).not.toHaveBeenCalled()
    })

    it('stops its timer when the component goes away', async () => {
      const { wrapper } = make()
      await settle()
      Object.assign(wrapper.vm.controlList[0], { controlImageUrl: IMAGE, preprocessor: 'canny' })
      service.queues.upload.push(ok(['http://cdn/c.jpg']))
      service.queues.start.push(ok({ taskCode: 'T', roundCount: 10, roundPeriod: 1 }))
      service.queues.status.push(ok({ taskStatus: 1 }))
      wrapper.vm.previewUrl()
      await vi.advanceTimersByTimeAsync(1000)
      wrapper.destroy()
      await vi.advanceTimersByTimeAsync(10000)
      expect(service.calls.status).toHaveLength(1)
    })
  })
})
