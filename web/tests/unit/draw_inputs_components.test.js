// The picture inputs and the mask areas as components, with the test
// bridge: their texts, which editor commands and messages each one uses,
// the path dialog, and the events they give their owners.
import { mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import * as bridge from '@/bridge'
import EraseArea from '@/components/inputs/EraseArea.vue'
import ImageUpload from '@/components/inputs/ImageUpload.vue'
import OriginalImage from '@/components/inputs/OriginalImage.vue'
import OriginImageUpload from '@/components/inputs/OriginImageUpload.vue'
import RedrawArea from '@/components/inputs/RedrawArea.vue'
import { makeLocalVue } from './draw_prompts_support'
import { drain, until } from './waits'

const localVue = makeLocalVue()
const EDITOR = 'C:\\PS\\Photoshop.exe'
const errorToasts = () =>
  Array.from(document.querySelectorAll('.el-message--error .el-message__content')).map((node) => node.textContent)
const dialogShown = (wrapper) => wrapper.findComponent({ name: 'ReopenDialog' }).props('reopenVisible')

let standin
let wrapper

beforeEach(() => {
  localStorage.clear()
  localStorage.setItem('photoshop_path', EDITOR)
  delete window.__standin
  bridge.resetBridge()
  standin = window.__standin
})

afterEach(() => {
  wrapper?.destroy()
  wrapper = null
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

async function mountSettled(component, options = {}) {
  wrapper = mount(component, { localVue, attachTo: document.body, ...options })
  await drain()
  return wrapper
}

describe('redraw and erase areas', () => {
  it.each([
    [RedrawArea, 'RedrawArea', '重绘区域', '请在PS当前选中图层中选取需要局部重绘的区域'],
    [EraseArea, 'EraseArea', '擦除区域', '请在PS当前选中图层中选取需要擦除的区域'],
  ])('%#: %s shows its title and its line', async (component, name, title, line) => {
    await mountSettled(component)
    expect(wrapper.vm.$options.name).toBe(name)
    expect(wrapper.text()).toContain(title)
    expect(wrapper.find('.mask-area__hint').text().replace(/\s+/g, '')).toBe(line)
    expect(wrapper.find('.mask-area__layer').text()).toBe('当前选中图层')
    expect(wrapper.vm.$data).toEqual({ get_mask_origin_start_time: 0, mask_origin_time: 0, appVisible: false })
  })

  it.each([
    ['a path fragment', 'JSX execution failed: 系统找不到指定的文件。', '请设置正确的Photoshop可执行路径', true],
    ['no path fragment', 'JSX execution failed: Broken pipe (os error 32)', '请先选择区域', false],
  ])('get_layer_info rejected with %s', async (_case, error, toast, dialog) => {
    standin.fail('get_layer_info', error)
    await mountSettled(RedrawArea)
    wrapper.vm.handleImage()
    expect(wrapper.vm.get_mask_origin_start_time).toBeGreaterThan(0)
    await until(() => expect(wrapper.emitted('cancelQueuing')).toEqual([[JSON.stringify(error)]]))
    await wrapper.vm.$nextTick()
    expect(errorToasts()).toEqual([toast])
    expect(dialogShown(wrapper)).toBe(dialog)
    expect(standin.callsOf('get_layer_info')).toEqual([{ pspath: EDITOR }])
    expect(wrapper.vm.get_mask_origin_start_time).toBe(0)
  })

  it('hears the editor through its own receiver, only while it waits', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    standin.reply('get_layer_info', '200')
    standin.fail('export_mask', 'JSX execution failed: Broken pipe (os error 32)')
    await mountSettled(EraseArea)
    standin.emit('new-data', { type_: 'layerInfo', data: 'L;512 px;512 px' })
    await drain()
    expect(standin.callsOf('export_mask')).toEqual([])
    wrapper.vm.handleImage()
    standin.emit('new-data', { type_: 'layerInfo', data: 'L;512 px;512 px' })
    await until(() => expect(wrapper.emitted('cancelQueuing')).toEqual([['执行脚本失败，获取mask失败']]))
    expect(errorToasts()).toEqual([])
  })

  it('hears nothing once it is gone', async () => {
    standin.reply('get_layer_info', '200')
    await mountSettled(RedrawArea)
    wrapper.vm.handleImage()
    const area = wrapper
    wrapper.destroy()
    wrapper = null
    standin.emit('new-data', { type_: 'layerInfo', data: 'L;512 px;512 px' })
    await drain()
    expect(standin.callsOf('export_mask')).toEqual([])
    expect(area.emitted('cancelQueuing')).toBeUndefined()
  })
})

describe('picture inputs', () => {
  it('shows the empty area and the button', async () => {
    await mountSettled(ImageUpload)
    expect(wrapper.find('.image-upload__empty').text()).toBe('点击或拖拽上传')
    expect(wrapper.find('.image-upload__ps').text()).toBe('PS上传')
    expect(wrapper.find('.image-upload__picture').exists()).toBe(false)
    expect(wrapper.props()).toEqual({ imgSrc: '', isLimit: false, editorRequest: null })
  })

  it('shows its picture with a close icon that removes it without opening the dialog', async () => {
    await mountSettled(ImageUpload, { propsData: { imgSrc: 'data:image/png;base64,AAAA' } })
    expect(wrapper.find('.image-upload__picture').attributes('src')).toBe('data:image/png;base64,AAAA')
    const key = wrapper.vm.randomKey
    await wrapper.find('.image-upload__close').trigger('click')
    await until(() => expect(wrapper.emitted('uploadImg')).toEqual([['']]))
    await drain()
    expect(wrapper.vm.randomKey).not.toBe(key)
    expect(standin.callsOf('shell|dialog.openFile')).toEqual([])
  })

  it('opens the file dialog on a click on the picture too', async () => {
    await mountSettled(ImageUpload, { propsData: { imgSrc: 'data:image/png;base64,AAAA' } })
    await wrapper.find('.image-upload__picture').trigger('click')
    await until(() => expect(standin.callsOf('shell|dialog.openFile')).toHaveLength(1))
    await drain()
    expect(wrapper.emitted('uploadImg')).toBeUndefined()
  })

  it('shows the loading veil and a busy button while it waits for the editor', async () => {
    standin.hold('export_selection')
    await mountSettled(ImageUpload)
    await wrapper.find('.image-upload__ps').trigger('click')
    await wrapper.vm.$nextTick()
    expect(wrapper.find('.image-upload__veil').text()).toBe('上传中...')
    expect(wrapper.find('.image-upload__ps').attributes('disabled')).toBe('disabled')
    standin.releaseError('export_selection', 'Permission denied')
    await until(() => expect(wrapper.vm.isUpload).toBe(false))
    expect(errorToasts()).toEqual(['上传失败'])
    expect(wrapper.find('.image-upload__veil').exists()).toBe(false)
  })

  it.each([
    [ImageUpload, 'export_selection', 'exportSelection', 'exportSelectionBak'],
    [OriginImageUpload, 'export_selection_bak', 'exportSelectionBak', 'exportSelection'],
  ])('%#: asks %s and takes only %s', async (component, command, own, other) => {
    standin.reply(command, '200')
    await mountSettled(component)
    expect(wrapper.vm.$options.name).toBe('ImageUpload')
    await wrapper.find('.image-upload__ps').trigger('click')
    await until(() => expect(standin.callsOf(command)).toEqual([{ pspath: EDITOR }]))
    await drain()
    standin.emit('new-data', { type_: other, data: '1006' })
    await drain()
    expect(wrapper.vm.isUpload).toBe(true)
    standin.emit('new-data', { type_: own, data: '1006' })
    await until(() => expect(wrapper.vm.isUpload).toBe(false))
    expect(errorToasts()).toEqual(['没有找到活动文档'])
  })

  it('opens its own path dialog on a wrong editor path', async () => {
    standin.fail('export_selection_bak', 'JSX execution failed: 预期是行的结尾，却找到标识符')
    await mountSettled(OriginImageUpload)
    await wrapper.find('.image-upload__ps').trigger('click')
    await until(() => expect(dialogShown(wrapper)).toBe(true))
    expect(errorToasts()).toEqual([])
    expect(wrapper.vm.isUpload).toBe(false)
  })

  it('takes drops itself and refuses a text file', async () => {
    await mountSettled(ImageUpload)
    const area = wrapper.find('.image-upload__area').element
    const outer = vi.fn()
    document.body.addEventListener('drop', outer)
    const drop = new Event('drop', { bubbles: true, cancelable: true })
    drop.dataTransfer = { files: [new File(['hello'], 'note.txt', { type: 'text/plain' })] }
    area.dispatchEvent(drop)
    expect(drop.defaultPrevented).toBe(true)
    expect(outer).not.toHaveBeenCalled()
    await until(() => expect(errorToasts()).toEqual(['请上传图片']))
    for (const type of ['dragenter', 'dragover', 'dragleave']) {
      const event = new Event(type, { bubbles: true, cancelable: true })
      area.dispatchEvent(event)
      expect(event.defaultPrevented, type).toBe(true)
    }
    document.body.removeEventListener('drop', outer)
  })
})

describe('source-image section', () => {
  it('shows its title and line and keeps the picture its input gives', async () => {
    await mountSettled(OriginalImage)
    expect(wrapper.text()).toContain('原图')
    expect(wrapper.text()).toContain('请在PS中选取原图，或者本地上传图片(可拖拽上传)')
    const input = wrapper.findComponent(OriginImageUpload)
    input.vm.$emit('uploadImg', 'data:image/png;base64,AAAA')
    await wrapper.vm.$nextTick()
    expect(wrapper.vm.originImageUrl).toBe('data:image/png;base64,AAAA')
    expect(input.props('imgSrc')).toBe('data:image/png;base64,AAAA')
    input.vm.$emit('uploadImg', '')
    await wrapper.vm.$nextTick()
    expect(wrapper.vm.originImageUrl).toBe('')
  })

  it.each([
    ['picture', true, true],
    ['picture', false, false],
    ['expansion', true, false],
    ['style', false, false],
  ])('in %s with SD upscale %s the input is limited: %s', async (selectFun, enlarge, limited) => {
    await mountSettled(OriginalImage, { propsData: { selectFun, enlarge } })
    expect(wrapper.findComponent(OriginImageUpload).props('isLimit')).toBe(limited)
  })
})
