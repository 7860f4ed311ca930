// Base models and LoRAs: the stored choice, LoRA weights, the drawing
// page's two sections and the chooser window's page, against a fake service
// and the storage events another window raises.
import { mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import VueRouter from 'vue-router'
import { resetBridge } from '@/bridge'
import LinearBlock from '@/components/models/LinearBlock.vue'
import LoraContent from '@/components/models/LoraContent.vue'
import ModelContent from '@/components/models/ModelContent.vue'
import {
  LORA_LIMIT_TEXT,
  parseStoredList,
  steppedWeight,
  toggledLora,
  withSteppedWeight,
} from '@/components/models/model_selection'
import ModelAndLora from '@/views/modelAndLora/index.vue'
import {
  BASE_MODELS,
  LORAS,
  fakeService,
  makeLocalVue,
  ok,
  refused,
  settle,
  storageEvent,
  toastTexts,
  clearPage,
} from './draw_prompts_support'

const localVue = makeLocalVue()
const BASE_PATH = '/PelmaronixServ/models/base/query/v1'
const LORA_PATH = '/PelmaronixServ/models/lora/query/v1'
const rows = (list) => ok({ rows: list, total: list.length })
const stored = (key) => JSON.parse(localStorage.getItem(key))

function reset() {
  vi.restoreAllMocks()
  localStorage.clear()
  clearPage()
  delete window.__standin
  resetBridge()
}

describe('LoRA weights', () => {
  it('steps in tenths from 1 down to 0.1 and back up to 1.0, stopping at both ends', () => {
    const down = []
    let count = 1
    for (;;) {
      const next = steppedWeight(count, -1)
      if (next === null) break
      down.push(next)
      count = next
    }
    expect(down).toEqual(['0.9', '0.8', '0.7', '0.6', '0.5', '0.4', '0.3', '0.2', '0.1'])
    const up = []
    for (;;) {
      const next = steppedWeight(count, 1)
      if (next === null) break
      up.push(next)
      count = next
    }
    expect(up).toEqual(['0.2', '0.3', '0.4', '0.5', '0.6', '0.7', '0.8', '0.9', '1.0'])
  })

  it.each([
    [1, 1, null],
    ['1.0', 1, null],
    ['0.1', -1, null],
    ['0.9', 1, '1.0'],
    [0.9, 1, '1.0'],
    ['0.3', -1, '0.2'],
    [0.7000000000000001, 1, '0.8'],
    ['', -1, '0.9'],
    ['weight', -1, '0.9'],
  ])('the weight %j stepped by %i gives %j', (count, direction, expected) => {
    expect(steppedWeight(count, direction)).toBe(expected)
  })

  it('changes only the stepped LoRA and nothing at an end', () => {
    const list = [
      { modelCustomCode: 'A', count: 1 },
      { modelCustomCode: 'B', count: '0.5' },
    ]
    expect(withSteppedWeight(list, 1, 1)).toEqual([list[0], { modelCustomCode: 'B', count: '0.6' }])
    expect(withSteppedWeight(list, 0, 1)).toBeNull()
    expect(list[1].count).toBe('0.5')
  })
})

describe('stored lists and the chooser rules', () => {
  it.each([
    [null, null],
    ['', null],
    ['not json', null],
    ['{"modelCustomCode":"A"}', null],
    ['"text"', null],
    ['[]', []],
    ['[{"modelCustomCode":"A"},null,3,"x",[1]]', [{ modelCustomCode: 'A' }]],
  ])('reads %j as %j', (text, list) => {
    expect(parseStoredList(text)).toEqual(list)
  })

  it('adds a LoRA at weight 1, removes a chosen one, refuses a fourth', () => {
    const [a, b, c, d] = LORAS
    let selection = []
    for (const record of [a, b, c]) selection = toggledLora(selection, record).selection
    expect(selection.map((entry) => [entry.modelCustomCode, entry.count])).toEqual([
      ['L1', 1],
      ['L2', 1],
      ['L3', 1],
    ])
    expect(toggledLora(selection, d)).toEqual({ refusal: LORA_LIMIT_TEXT })
    expect(LORA_LIMIT_TEXT).toBe('最多选择3个模型')
    expect(toggledLora(selection, b).selection.map((entry) => entry.modelCustomCode)).toEqual(['L1', 'L3'])
  })
})

describe('ModelContent', () => {
  beforeEach(reset)
  afterEach(reset)

  async function make(answer = rows(BASE_MODELS)) {
    const service = fakeService({ [BASE_PATH]: answer })
    const content = mount(ModelContent, { localVue, attachTo: document.body })
    await settle(content)
    return { content, service }
  }

  it('loads the list once, chooses and stores the first model when none is stored, shows names as text', async () => {
    const { content, service } = await make()
    expect(service.requestsTo(BASE_PATH)).toEqual([{ path: BASE_PATH, body: { pageNum: 1, pageSize: 1000 } }])
    expect(content.find('.info-title__text').text()).toBe('基础模型')
    expect(content.find('.model-content__choose').text()).toBe('点击选择')
    expect(stored('selectModel')).toEqual([BASE_MODELS[0]])
    expect(content.find('.model-content__name').text()).toBe('写实 A')
    content.vm.handleSelect('BM-B')
    await content.vm.$nextTick()
    expect(content.find('.model-content__name').text()).toBe('<b>二次元</b>')
    expect(content.find('.model-content__name b').exists()).toBe(false)
  })

  it.each([
    ['a stored model', JSON.stringify([BASE_MODELS[1]]), BASE_MODELS[1], JSON.stringify([BASE_MODELS[1]])],
    ['an empty stored list', '[]', null, '[]'],
    ['a stored text that does not parse', '{broken', BASE_MODELS[0], JSON.stringify([BASE_MODELS[0]])],
  ])('with %s shows the right model', async (_name, text, shown, after) => {
    localStorage.setItem('selectModel', text)
    const { content } = await make()
    expect(content.vm.modelSelectInfo).toEqual(shown)
    expect(localStorage.getItem('selectModel')).toBe(after)
  })

  it('shows the refusal and no model, even a stored one, when the list is refused', async () => {
    localStorage.setItem('selectModel', JSON.stringify([BASE_MODELS[1]]))
    const { content } = await make(refused('模型列表不可用'))
    expect(toastTexts()).toEqual(['模型列表不可用'])
    expect(content.vm.modelSelectInfo).toBeNull()
  })

  it('takes the chooser choice from the storage event; a removed key changes nothing', async () => {
    const { content } = await make()
    storageEvent('selectModel', JSON.stringify([BASE_MODELS[1]]))
    expect(content.vm.modelSelectInfo).toEqual(BASE_MODELS[1])
    storageEvent('selectModel', null)
    expect(content.vm.modelSelectInfo).toEqual(BASE_MODELS[1])
    storageEvent('selectModel', 'garbage')
    expect(content.vm.modelSelectInfo).toBeNull()
    storageEvent('selectModel', '[]')
    expect(content.vm.modelSelectInfo).toBeNull()
    storageEvent('other', JSON.stringify([BASE_MODELS[0]]))
    expect(content.vm.modelSelectInfo).toBeNull()
  })

  it('selects by code from its list, storing an empty list for an unknown code', async () => {
    const { content } = await make()
    content.vm.handleSelect('BM-B')
    expect(stored('selectModel')).toEqual([BASE_MODELS[1]])
    content.vm.handleSelect('NOPE')
    expect(stored('selectModel')).toEqual([])
    expect(content.vm.modelSelectInfo).toBeNull()
  })

  it('"点击选择" names the kind, then asks for the chooser titled "基础模型"; a rejection goes to the console', async () => {
    const { content } = await make()
    window.__standin.fail('open_new_window', 'refused')
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {})
    await content.find('.model-content__choose').trigger('click')
    await settle(content)
    expect(localStorage.getItem('isModelOrLora')).toBe('model')
    expect(window.__standin.callsOf('open_new_window')).toEqual([{ title: '基础模型' }])
    expect(logged).toHaveBeenCalledWith('refused')
    expect(toastTexts()).toEqual([])
  })
})

describe('LoraContent', () => {
  beforeEach(reset)
  afterEach(reset)

  const three = LORAS.slice(0, 3).map((lora, i) => ({ ...lora, count: [1, '0.1', '0.5'][i] }))

  function make() {
    return mount(LoraContent, { localVue, attachTo: document.body })
  }

  it('shows nothing chosen with an empty or unreadable store', () => {
    for (const text of [null, 'nope', '{}']) {
      if (text !== null) localStorage.setItem('selectLora', text)
      const content = make()
      expect(content.vm.selectLoraList).toEqual([])
      expect(content.find('.lora-content__caption').exists()).toBe(false)
      content.destroy()
    }
  })

  it('shows the chosen LoRAs with their weights, steps and stores them at once, stops at the ends', async () => {
    localStorage.setItem('selectLora', JSON.stringify(three))
    const content = make()
    expect(content.find('.info-title__text').text()).toBe('微调模型(选填)')
    expect(content.find('.lora-content__caption').text()).toBe('已选模型：(最多3个)')
    const counts = () => content.findAll('.selected-model__count').wrappers.map((node) => node.text())
    expect(counts()).toEqual(['1.0', '0.1', '0.5'])
    const arrows = (side) => content.findAll(`.selected-model__${side}`)
    await arrows('left').at(0).trigger('click')
    await arrows('right').at(1).trigger('click')
    expect(counts()).toEqual(['0.9', '0.2', '0.5'])
    expect(stored('selectLora').map((lora) => lora.count)).toEqual(['0.9', '0.2', '0.5'])
    await arrows('right').at(0).trigger('click')
    await arrows('right').at(0).trigger('click')
    expect(stored('selectLora')[0].count).toBe('1.0')
    await arrows('left').at(1).trigger('click')
    await arrows('left').at(1).trigger('click')
    expect(stored('selectLora')[1].count).toBe('0.1')
  })

  it('removes a LoRA with its close mark and takes the chooser choice from the storage event', async () => {
    localStorage.setItem('selectLora', JSON.stringify(three))
    const content = make()
    await content.findAll('.selected-model__close').at(1).trigger('click')
    expect(stored('selectLora').map((lora) => lora.modelCustomCode)).toEqual(['L1', 'L3'])
    expect(content.findAll('.selected-model')).toHaveLength(2)
    // The chooser writes every LoRA with its weight.
    storageEvent('selectLora', JSON.stringify([{ ...LORAS[4], count: '0.4' }]))
    expect(content.vm.selectLoraList).toEqual([{ ...LORAS[4], count: '0.4' }])
    storageEvent('selectLora', null)
    expect(content.vm.selectLoraList).toEqual([])
  })

  it('shows and stores again stored weights brought onto their steps', async () => {
    const weights = (list) => list.map((lora) => lora.count)
    localStorage.setItem('selectLora', JSON.stringify(three.map((lora, i) => ({ ...lora, count: [99, -5, 'abc'][i] }))))
    const content = make()
    const counts = () => content.findAll('.selected-model__count').wrappers.map((node) => node.text())
    expect(counts()).toEqual(['1.0', '0.1', '1.0'])
    expect(weights(stored('selectLora'))).toEqual(['1.0', '0.1', 1])
    storageEvent('selectLora', JSON.stringify([{ ...LORAS[4], count: 0.33 }]))
    await content.vm.$nextTick()
    expect(counts()).toEqual(['0.3'])
    expect(weights(stored('selectLora'))).toEqual(['0.3'])
  })

  it('the recognition jump leaves the one LoRA at weight 1; a refusal changes nothing', async () => {
    localStorage.setItem('selectLora', JSON.stringify(three))
    fakeService({ [LORA_PATH]: rows(LORAS) })
    const content = make()
    await content.vm.handleSelect('L4')
    expect(stored('selectLora')).toEqual([{ ...LORAS[3], count: 1 }])
    expect(content.vm.selectLoraList).toEqual([{ ...LORAS[3], count: 1 }])

    vi.restoreAllMocks()
    fakeService({ [LORA_PATH]: refused('无权限') })
    await content.vm.handleSelect('L1')
    await settle(content)
    expect(toastTexts()).toEqual(['无权限'])
    expect(stored('selectLora')).toEqual([{ ...LORAS[3], count: 1 }])
  })

  // A jump's LoRA list that comes after a later action on the selection
  // answers a question nobody asks any more: it is dropped, and the later
  // action's selection stays, stored and shown.
  it.each([
    ['a second jump', (content) => content.vm.handleSelect('L5'), [{ ...LORAS[4], count: 1 }]],
    [
      'a weight arrow',
      (content) => content.findAll('.selected-model__right').at(1).trigger('click'),
      [three[0], { ...three[1], count: '0.2' }, three[2]],
    ],
    ['the close mark', (content) => content.findAll('.selected-model__close').at(0).trigger('click'), three.slice(1)],
    [
      "the chooser window's choice",
      () => {
        localStorage.setItem('selectLora', JSON.stringify([{ ...LORAS[3], count: 1 }]))
        storageEvent('selectLora', JSON.stringify([{ ...LORAS[3], count: 1 }]))
      },
      [{ ...LORAS[3], count: 1 }],
    ],
    [
      'a preset scene',
      (content) => {
        localStorage.setItem('selectLora', JSON.stringify([{ ...LORAS[1], count: '0.4' }]))
        content.vm.updateList()
      },
      [{ ...LORAS[1], count: '0.4' }],
    ],
    ['the page going away', (content) => content.destroy(), three],
  ])('drops a late jump list after %s', async (name, act, expected) => {
    localStorage.setItem('selectLora', JSON.stringify(three))
    let answerLate
    let asked = 0
    const late = new Promise((resolve) => (answerLate = resolve))
    fakeService({ [LORA_PATH]: () => (asked++ === 0 ? late : rows(LORAS)) })
    const content = make()
    const jump = content.vm.handleSelect('L2')
    await settle(content)
    await act(content)
    await settle(content)
    answerLate(rows(LORAS))
    await jump
    await settle(content)
    expect(stored('selectLora')).toEqual(expected)
    if (name !== 'the page going away') expect(content.vm.selectLoraList).toEqual(expected)
  })

  it("shows no refusal of a jump's list that a later jump superseded", async () => {
    let answerLate
    let asked = 0
    const late = new Promise((resolve) => (answerLate = resolve))
    fakeService({ [LORA_PATH]: () => (asked++ === 0 ? late : rows(LORAS)) })
    const content = make()
    const first = content.vm.handleSelect('L2')
    await content.vm.handleSelect('L3')
    answerLate(refused('列表已过期'))
    await first
    await settle(content)
    expect(toastTexts()).toEqual([])
    expect(stored('selectLora')).toEqual([{ ...LORAS[2], count: 1 }])
  })

  it('"点击选择" asks for the chooser titled "Lora模型"', async () => {
    const content = make()
    window.__standin.reply('open_new_window', null)
    await content.find('.lora-content__choose').trigger('click')
    await settle(content)
    expect(localStorage.getItem('isModelOrLora')).toBe('lora')
    expect(window.__standin.callsOf('open_new_window')).toEqual([{ title: 'Lora模型' }])
  })
})

describe('LinearBlock', () => {
  it('shows the cover and the name as text, marks the selection and emits the code', async () => {
    const block = mount(LinearBlock, { localVue, propsData: { item: BASE_MODELS[1], isSelected: true } })
    expect(block.attributes('style')).toContain('width: 100px')
    expect(block.find('img').attributes('src')).toBe('http://cdn.test/b.png')
    expect(block.find('.linear-block__name').text()).toBe('<b>二次元</b>')
    expect(block.classes()).toContain('linear-block--selected')
    await block.trigger('click')
    expect(block.emitted('handleSelect')).toEqual([['BM-B']])
  })
})

describe('ModelAndLora', () => {
  beforeEach(reset)
  afterEach(reset)

  // A router standing on the chooser's route with `query`.
  async function chooserRoute(query) {
    const router = new VueRouter({ mode: 'abstract', routes: [{ path: '/modelAndLora' }] })
    await router.push({ path: '/modelAndLora', query })
    return router
  }

  // The chooser as the program builds it: its kind is in the title of its
  // route; `isModelOrLora` names the other kind, as after a later click for
  // the other section, and is not read.
  async function open(kind, answers = {}) {
    localStorage.setItem('isModelOrLora', kind === 'model' ? 'lora' : 'model')
    const title = kind === 'model' ? '基础模型' : 'Lora模型'
    const service = fakeService({ [BASE_PATH]: rows(BASE_MODELS), [LORA_PATH]: rows(LORAS), ...answers })
    const page = mount(ModelAndLora, { localVue, attachTo: document.body, router: await chooserRoute({ title }) })
    await settle(page)
    return { page, service }
  }
  const chosen = (page) => page.vm.selectLoraList.map((record) => record.modelCustomCode)
  const tile = (page, index) => page.findAll('.linear-block').at(index)

  it('offers the base models and shows the first as chosen when none is stored; "确定" stores and closes', async () => {
    const { page, service } = await open('model')
    expect(service.requestsTo(LORA_PATH)).toEqual([])
    expect(page.find('.model-and-lora-page__caption').text()).toBe('已选模型：(最多1个)')
    expect(page.findAll('.linear-block')).toHaveLength(2)
    expect(page.find('.linear-block').attributes('style')).toContain('width: 120px')
    expect(chosen(page)).toEqual(['BM-A'])
    expect(page.find('.model-and-lora-page__tiles').attributes('style')).toContain('max-height: 450px')
    await tile(page, 1).trigger('click')
    expect(chosen(page)).toEqual(['BM-B'])
    expect(localStorage.getItem('selectModel')).toBeNull()
    await page.find('.model-and-lora-page__confirm').trigger('click')
    await settle(page)
    expect(stored('selectModel')).toEqual([BASE_MODELS[1]])
    expect(window.__standin.window.closed).toBe(true)
  })

  it('keeps its kind for its life, whatever is stored later', async () => {
    const { page } = await open('lora')
    localStorage.setItem('isModelOrLora', 'model')
    await tile(page, 0).trigger('click')
    expect(page.vm.isModel).toBe(false)
    expect(chosen(page)).toEqual(['L1'])
  })

  // The title of its route gives the kind; any title but "基础模型" offers
  // LoRAs, a route without one too.
  it.each([
    [{ title: '基础模型' }, 'model', true],
    [{ title: '基础模型' }, 'lora', true],
    [{ title: 'Lora模型' }, 'model', false],
    [{ title: 'Lora模型' }, 'lora', false],
    [{}, 'model', false],
  ])('takes its kind from the route %j, not from isModelOrLora %j', async (query, stored, isModel) => {
    localStorage.setItem('isModelOrLora', stored)
    fakeService({ [BASE_PATH]: rows(BASE_MODELS), [LORA_PATH]: rows(LORAS) })
    const page = mount(ModelAndLora, { localVue, attachTo: document.body, router: await chooserRoute(query) })
    await settle(page)
    expect(page.vm.isModel).toBe(isModel)
    expect(page.find('.model-and-lora-page__caption').text()).toBe(`已选模型：(最多${isModel ? 1 : 3}个)`)
  })

  it('edits LoRAs in the page only: weights, removal, the limit of three; "取消" stores nothing', async () => {
    const start = [{ ...LORAS[0], count: '0.5' }]
    localStorage.setItem('selectLora', JSON.stringify(start))
    const { page } = await open('lora')
    expect(page.find('.model-and-lora-page__caption').text()).toBe('已选模型：(最多3个)')
    expect(page.find('.model-and-lora-page__tiles').attributes('style')).toContain('max-height: 430px')
    expect(page.find('.selected-model--compact .selected-model__count').text()).toBe('0.5')
    await tile(page, 1).trigger('click')
    await tile(page, 2).trigger('click')
    expect(chosen(page)).toEqual(['L1', 'L2', 'L3'])
    await tile(page, 3).trigger('click')
    expect(toastTexts()).toEqual(['最多选择3个模型'])
    expect(chosen(page)).toEqual(['L1', 'L2', 'L3'])
    await page.findAll('.selected-model--compact .selected-model__left').at(1).trigger('click')
    await page.findAll('.selected-model--compact .selected-model__close').at(0).trigger('click')
    expect(page.vm.selectLoraList.map((record) => [record.modelCustomCode, record.count])).toEqual([
      ['L2', '0.9'],
      ['L3', 1],
    ])
    expect(page.findAll('.linear-block--selected')).toHaveLength(2)
    await page.find('.model-and-lora-page__cancel').trigger('click')
    await settle(page)
    expect(stored('selectLora')).toEqual(start)
    expect(window.__standin.window.closed).toBe(true)
  })

  it('shows stored weights on their steps and gives them back so on "确定"', async () => {
    localStorage.setItem(
      'selectLora',
      JSON.stringify([
        { ...LORAS[0], count: 99 },
        { ...LORAS[1], count: '0.4' },
      ]),
    )
    const { page } = await open('lora')
    const counts = page.findAll('.selected-model--compact .selected-model__count').wrappers.map((node) => node.text())
    expect(counts).toEqual(['1.0', '0.4'])
    await page.find('.model-and-lora-page__confirm').trigger('click')
    expect(stored('selectLora').map((lora) => lora.count)).toEqual(['1.0', '0.4'])
  })

  it('shows the stored choice when the list is refused, so "确定" gives it back', async () => {
    const start = [{ ...LORAS[2], count: '0.3' }]
    localStorage.setItem('selectLora', JSON.stringify(start))
    const { page } = await open('lora', { [LORA_PATH]: refused('服务繁忙') })
    expect(toastTexts()).toEqual(['服务繁忙'])
    expect(page.findAll('.linear-block')).toHaveLength(0)
    expect(page.findAll('.selected-model--compact')).toHaveLength(1)
    await page.find('.model-and-lora-page__confirm').trigger('click')
    expect(stored('selectLora')).toEqual(start)
  })
})
