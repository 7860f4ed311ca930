// Preset scenes: the scene select and its dialog, the copied text, and the
// page's saving and applying of scenes (views/draw/scenes.js).
import { mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { checkFields } from '../../../standins/service/lib/validate.mjs'
import { SCENE_PARAMETER_FIELDS } from '../../../standins/service/lib/scenes.mjs'
import DefaultScene from '@/components/scenes/DefaultScene.vue'
import SceneSave from '@/components/scenes/SceneSave.vue'
import { parseSceneParameter, sceneCopyText, sceneOptions, shownSceneName } from '@/components/scenes/scene_text'
import {
  applyScene,
  clearedSlot,
  fillControlModels,
  saveScene,
  sceneInputsOf,
  sceneParameterOf,
} from '@/views/draw/scenes'
import { clearPage, fakeService, makeLocalVue, ok, refused, settle, toastTexts } from './draw_prompts_support'

const localVue = makeLocalVue()
const QUERY_PATH = '/PelmaronixServ/presetScene/info/v1/query'
const UPDATE_PATH = '/PelmaronixServ/presetScene/info/v1/update'
const DELETE_PATH = '/PelmaronixServ/presetScene/info/v1/delete'

const FULL = {
  baseModelCustomName: '写实摄影 V5',
  baseModelCustomCode: 'BM-REALISTIC-V5',
  lora: [
    { modelCustomCode: 'LORA-HANFU', modelCustomName: '汉服少女', keyword: 'hanfu', count: '0.7' },
    { modelCustomCode: 'LORA-CLAY', modelCustomName: '黏土质感', count: 1 },
  ],
  prompt: 'portrait, soft light',
  cntPluginItemParameters: [
    { enabled: true, preprocessor: 'canny', cntModelCode: 'control_canny', controlWeight: 0.8 },
    { enabled: false, preprocessor: 'depth_midas', cntModelCode: 'control_depth', controlWeight: 1.25 },
    { enabled: false, preprocessor: '', cntModelCode: '', controlWeight: 1 },
  ],
  isLoopback: false,
  redrawStrength: 0.45,
  isEnlarge: true,
}
const WITHOUT_SLOTS = { ...FULL }
delete WITHOUT_SLOTS.cntPluginItemParameters

function reset() {
  vi.restoreAllMocks()
  localStorage.clear()
  clearPage()
}

describe('scene texts', () => {
  it('copies a full scene as compact JSON with its keys in order', () => {
    expect(sceneCopyText(FULL)).toBe(
      JSON.stringify({
        模型: '写实摄影 V5',
        微调模型: '汉服少女(0.7)、黏土质感(1)',
        提示词: 'portrait, soft light',
        控制方式1: '启用',
        画面控制1: 'canny',
        控制强度1: 0.8,
        控制方式2: '停用',
        画面控制2: 'depth_midas',
        控制强度2: 1.25,
        控制方式3: '停用',
        画面控制3: '',
        控制强度3: 1,
        重绘幅度: 0.45,
        SD放大: '开启',
        图像迭代: '关闭',
      }),
    )
  })

  it('leaves out the keys a scene without slots or other values does not hold', () => {
    expect(JSON.parse(sceneCopyText(WITHOUT_SLOTS))).toEqual({
      模型: '写实摄影 V5',
      微调模型: '汉服少女(0.7)、黏土质感(1)',
      提示词: 'portrait, soft light',
      重绘幅度: 0.45,
      SD放大: '开启',
      图像迭代: '关闭',
    })
    expect(sceneCopyText({ prompt: 'x', lora: [], cntPluginItemParameters: [{ enabled: true }] })).toBe(
      '{"微调模型":"","提示词":"x","控制方式1":"启用"}',
    )
    expect(sceneCopyText(null)).toBe('{}')
  })

  it.each([
    ['十八个字的场景名称一二三四五六七八', '十八个字的场景名称一二三四五六...'],
    ['十五个字的场景名称一二三四五六', '十五个字的场景名称一二三四五六'],
    ['😀'.repeat(16), `${'😀'.repeat(15)}...`],
    [undefined, ''],
  ])('shows the name %j as %j', (name, shown) => {
    expect(shownSceneName(name)).toBe(shown)
  })

  it.each([
    ['an object', FULL, FULL],
    ['its JSON text', JSON.stringify(FULL), FULL],
    ['a text that is no JSON', '{oops', null],
    ['JSON of a list', '[1]', null],
    ['nothing', undefined, null],
  ])('reads the settings given as %s', (_name, value, expected) => {
    expect(parseSceneParameter(value)).toEqual(expected)
  })

  it('keys the options by id, so scenes of one name stay apart', () => {
    const options = sceneOptions([
      { id: 7, sceneName: '同名', public: false, sceneParameter: { prompt: 'a' } },
      { id: 8, sceneName: '同名', public: true, sceneParameter: { prompt: 'b' } },
      null,
    ])
    expect(options.map((option) => [option.value, option.label, option.isPublic])).toEqual([
      [7, '同名', false],
      [8, '同名', true],
    ])
  })
})

describe('applying a scene', () => {
  // The page's sections as plain objects, with a record of what was called.
  function sections({ withControl = true } = {}) {
    const called = []
    const slot = () => ({
      enabled: true,
      preprocessor: 'lineart',
      cntModelCode: 'old',
      controlImageUrl: 'data:image/png;base64,AA==',
      previewImageUrl: 'p',
      controlWeight: 2,
      extra: 'kept',
    })
    return {
      called,
      basicSetting: {
        redrawWidth: 0.3,
        redrawText: '0.9',
        echoes: false,
        enlarge: false,
        quantity: 3,
        setQuantity(count) {
          this.quantity = count
        },
      },
      loraContent: { updateList: () => called.push(['updateList', localStorage.getItem('selectLora')]) },
      modelContent: { handleSelect: (code) => called.push(['handleSelect', code]) },
      promptWordContent: { promptValue: 'old prompt' },
      controlLayer: withControl
        ? {
            controlList: [slot(), slot(), slot()],
            modalList: [
              { preprocessorId: 1, value: 'canny' },
              { preprocessorId: 2, value: 'depth_midas' },
            ],
          }
        : undefined,
    }
  }

  function deps(query = vi.fn(async () => ok(['control_first', 'control_second']))) {
    const timers = []
    const ticks = []
    return {
      timers,
      ticks,
      query,
      toast: { error: vi.fn(), success: vi.fn() },
      value: {
        storage: localStorage,
        nextTick: (fn) => ticks.push(fn),
        setTimeout: (fn, ms) => timers.push([fn, ms]),
        queryControlModels: query,
        toast: { error: vi.fn() },
      },
    }
  }

  beforeEach(reset)
  afterEach(reset)

  it('writes a full scene to every section, then asks for the control models 100 ms later', async () => {
    const page = sections()
    const d = deps()
    expect(applyScene(FULL, page, d.value)).toBe(true)
    expect(page.controlLayer.controlList).toEqual([
      {
        enabled: true,
        preprocessor: 'canny',
        cntModelCode: '',
        controlImageUrl: '',
        previewImageUrl: '',
        controlWeight: 0.8,
        extra: 'kept',
      },
      {
        enabled: false,
        preprocessor: 'depth_midas',
        cntModelCode: '',
        controlImageUrl: '',
        previewImageUrl: '',
        controlWeight: 1.25,
        extra: 'kept',
      },
      { ...clearedSlot(), controlWeight: 1, extra: 'kept' },
    ])
    expect(page.basicSetting).toMatchObject({ redrawWidth: 0.45, redrawText: null, echoes: false, enlarge: true })
    expect(JSON.parse(localStorage.getItem('selectLora'))).toEqual(FULL.lora)
    expect(page.called).toEqual([
      ['updateList', JSON.stringify(FULL.lora)],
      ['handleSelect', 'BM-REALISTIC-V5'],
    ])
    expect(page.promptWordContent.promptValue).toBe('portrait, soft light')
    expect(d.ticks).toHaveLength(0)

    expect(d.timers.map(([, ms]) => ms)).toEqual([100])
    expect(d.query).not.toHaveBeenCalled()
    await d.timers[0][0]()
    await settle()
    expect(d.query.mock.calls).toEqual([[1], [2]])
    expect(page.controlLayer.controlList.map((slot) => slot.cntModelCode)).toEqual([
      'control_first',
      'control_first',
      '',
    ])
  })

  it.each([
    ['without slots', WITHOUT_SLOTS, 0],
    ['with one slot', { ...WITHOUT_SLOTS, cntPluginItemParameters: [FULL.cntPluginItemParameters[0]] }, 1],
    ['with slots that are not objects', { ...WITHOUT_SLOTS, cntPluginItemParameters: [null, 'x'] }, 0],
  ])('applies a scene %s, clearing the slots it lacks', (_name, scene, kept) => {
    const page = sections()
    expect(applyScene(scene, page, deps().value)).toBe(true)
    const list = page.controlLayer.controlList
    for (let i = kept; i < 3; i += 1) expect(list[i]).toEqual({ ...clearedSlot(), extra: 'kept' })
    if (kept) expect(list[0].preprocessor).toBe('canny')
  })

  it('applies the JSON text of a scene without a control section or model and keeps a zero strength away', () => {
    const page = sections({ withControl: false })
    const d = deps()
    const scene = { prompt: 'x', redrawStrength: 0, isLoopback: 'true', isEnlarge: true }
    expect(applyScene(JSON.stringify(scene), page, d.value)).toBe(true)
    expect(d.timers).toHaveLength(0)
    expect(page.basicSetting).toMatchObject({ redrawWidth: 0.3, echoes: true, enlarge: true, quantity: 3 })
    expect(localStorage.getItem('selectLora')).toBe('[]')
    expect(page.called.map(([name]) => name)).toEqual(['updateList'])
    // Loopback: one image and no SD upscale once the view has updated.
    expect(d.ticks).toHaveLength(1)
    d.ticks[0]()
    expect(page.basicSetting).toMatchObject({ quantity: 1, enlarge: false })
  })

  it('applies nothing for no settings or settings that do not parse', () => {
    const page = sections()
    for (const value of [undefined, null, 'nope', '[]']) expect(applyScene(value, page, deps().value)).toBe(false)
    expect(page.promptWordContent.promptValue).toBe('old prompt')
    expect(localStorage.getItem('selectLora')).toBeNull()
  })

  it('takes the control models as the control section does, and keeps a slot the user changed meanwhile', async () => {
    const toast = { error: vi.fn() }
    const controlList = [
      { preprocessor: 'canny', cntModelCode: '' },
      { preprocessor: 'shuffle', cntModelCode: '' },
      { preprocessor: 'unknown', cntModelCode: '' },
    ]
    const modalList = [
      { preprocessorId: 1, value: 'canny' },
      { preprocessorId: 6, value: 'shuffle' },
    ]
    const answers = { 1: ok(['c1']), 6: ok([]), undefined: refused('预处理器不存在') }
    const query = vi.fn(async (id) => {
      if (id === 1) controlList.splice(0, 1, { preprocessor: 'lineart', cntModelCode: '' })
      return answers[id]
    })
    await fillControlModels({ controlList, modalList, query, toast })
    expect(query.mock.calls).toEqual([[1], [6], [undefined]])
    expect(controlList.map((slot) => slot.cntModelCode)).toEqual(['', null, ''])
    expect(toast.error).toHaveBeenCalledWith('预处理器不存在')

    const failing = vi.fn(async () => {
      throw 500
    })
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {})
    const list = [{ preprocessor: 'canny', cntModelCode: 'x' }]
    await fillControlModels({ controlList: list, modalList, query: failing, toast })
    expect(list[0].cntModelCode).toBe('x')
    expect(quiet).toHaveBeenCalledWith(500)
  })
})

describe('saving a scene', () => {
  beforeEach(reset)
  afterEach(reset)

  const page = {
    modelContent: { modelSelectInfo: { modelCustomCode: 'BM-A', modelCustomName: '写实 A', positiveWord: 'p' } },
    promptWordContent: { promptValue: 'a cat' },
    basicSetting: { echoes: true, redrawWidth: 0.35, enlarge: false },
    controlLayer: {
      controlList: [
        { enabled: true, preprocessor: 'canny', cntModelCode: 'c', controlImageUrl: 'data:x', controlWeight: 1.5 },
        { enabled: false, preprocessor: '', cntModelCode: null, controlWeight: 1 },
        { enabled: false, preprocessor: '', cntModelCode: '', controlWeight: 1 },
      ],
    },
  }

  it('saves the model, the stored LoRAs, the prompt, the slots without images and the settings', () => {
    const loras = [{ modelCustomCode: 'L1', count: '0.4' }]
    const parameter = sceneParameterOf({ ...sceneInputsOf(page), loras })
    expect(parameter).toEqual({
      baseModelCustomName: '写实 A',
      baseModelCustomCode: 'BM-A',
      lora: loras,
      prompt: 'a cat',
      cntPluginItemParameters: [
        { enabled: true, preprocessor: 'canny', cntModelCode: 'c', controlWeight: 1.5 },
        { enabled: false, preprocessor: '', cntModelCode: null, controlWeight: 1 },
        { enabled: false, preprocessor: '', cntModelCode: '', controlWeight: 1 },
      ],
      isLoopback: true,
      redrawStrength: 0.35,
      isEnlarge: false,
    })
    expect(checkFields(parameter, SCENE_PARAMETER_FIELDS)).toBeNull()
  })

  it('saves three slots off, and no model fields, when the page has neither', () => {
    const parameter = sceneParameterOf(sceneInputsOf({ basicSetting: page.basicSetting }))
    expect(parameter.cntPluginItemParameters).toEqual(
      Array(3).fill({ enabled: false, preprocessor: '', cntModelCode: '', controlWeight: 1 }),
    )
    expect('baseModelCustomCode' in parameter).toBe(false)
    expect(checkFields(parameter, SCENE_PARAMETER_FIELDS)).toBeNull()
  })

  it.each([
    ['accepted', async () => ok(null), { saved: true, serviceType: 3 }, ['success', '保存成功']],
    ['refused', async () => refused('名称重复'), { saved: false }, ['error', '名称重复']],
    ['no envelope', async () => '<html>', { saved: false }, ['error', '保存失败，请稍后重试']],
    [
      'failed',
      async () => {
        throw 502
      },
      { saved: false },
      ['error', '保存失败，请稍后重试'],
    ],
  ])('reports a save that is %s', async (_name, answer, outcome, [kind, text]) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    localStorage.setItem('selectLora', 'unreadable')
    const toast = { success: vi.fn(), error: vi.fn() }
    const report = vi.fn()
    const api = { saveScene: vi.fn(answer) }
    const result = await saveScene({
      name: '我的场景',
      mode: 'redraw',
      inputs: sceneInputsOf(page),
      api,
      toast,
      report,
      storage: localStorage,
    })
    expect(result).toEqual(outcome)
    expect(toast[kind]).toHaveBeenCalledWith(text)
    expect(report).toHaveBeenCalledWith('局部重绘', '增加预设场景')
    const [body] = api.saveScene.mock.calls[0]
    expect([body.serviceType, body.sceneName, body.sceneParameter.lora]).toEqual([3, '我的场景', []])
  })

  it('saves nothing outside image to image and partial redraw', async () => {
    const api = { saveScene: vi.fn() }
    const outcome = await saveScene({ name: 'x', mode: 'vincentianPicture', inputs: {}, api, report: vi.fn() })
    expect(outcome).toEqual({ saved: false })
    expect(api.saveScene).not.toHaveBeenCalled()
  })
})

describe('SceneSave', () => {
  beforeEach(reset)
  afterEach(reset)

  async function make() {
    const dialog = mount(SceneSave, { localVue, propsData: { visible: true }, attachTo: document.body })
    await dialog.vm.$nextTick()
    return dialog
  }

  it('asks for a name, hands it over and stays open', async () => {
    const dialog = await make()
    expect(dialog.find('.el-dialog__title').text()).toBe('保存预设场景')
    expect(dialog.find('.el-dialog').attributes('style')).toContain('width: 350px')
    const input = dialog.find('input')
    expect([input.attributes('maxlength'), input.attributes('placeholder')]).toEqual(['20', '20字以内'])
    await dialog.find('.scene-save__confirm').trigger('click')
    await dialog.setData({ sceneName: '   ' })
    await dialog.find('.scene-save__confirm').trigger('click')
    expect(toastTexts()).toEqual(['请输入场景名称'])
    expect(dialog.emitted('handleSave')).toBeUndefined()
    await input.setValue('人像')
    await dialog.find('.scene-save__confirm').trigger('click')
    expect(dialog.emitted('handleSave')).toEqual([['人像']])
    expect(dialog.emitted('update:visible')).toBeUndefined()
  })

  it('"取消" and a close by the owner empty the name', async () => {
    const dialog = await make()
    await dialog.find('input').setValue('人像')
    await dialog.find('.scene-save__cancel').trigger('click')
    expect(dialog.emitted('update:visible')).toEqual([[false]])
    expect(dialog.vm.sceneName).toBe('')
    await dialog.find('input').setValue('风景')
    await dialog.setProps({ visible: false })
    expect(dialog.vm.sceneName).toBe('')
  })
})

describe('DefaultScene', () => {
  beforeEach(reset)
  afterEach(reset)

  const SCENES = [
    { id: 1, serviceType: 2, sceneName: '电商主图-干净背景', public: true, sceneParameter: { prompt: 'public' } },
    { id: 101, serviceType: 2, sceneName: '同名场景', public: false, sceneParameter: { prompt: 'first' } },
    {
      id: 102,
      serviceType: 2,
      sceneName: '同名场景',
      public: false,
      sceneParameter: JSON.stringify({ prompt: 'second' }),
    },
    { id: 103, serviceType: 2, sceneName: '<img src=x>十八个字的名称一二三四五', public: false, sceneParameter: {} },
  ]

  async function make(answers = {}, selectedFun = 'picture') {
    const service = fakeService({ [QUERY_PATH]: ok(SCENES), ...answers })
    const scenes = mount(DefaultScene, { localVue, propsData: { selectedFun }, attachTo: document.body })
    await scenes.vm.getScenesList(2)
    await settle(scenes)
    return { scenes, service }
  }
  const options = () => Array.from(document.querySelectorAll('.default-scene__option'))
  const iconOf = (index, kind) => options()[index].querySelector(`.default-scene__${kind}`)

  it('lists the scenes of a type, public ones marked and without icons, names as text and shortened', async () => {
    const { scenes, service } = await make()
    expect(service.requestsTo(QUERY_PATH)).toEqual([{ path: QUERY_PATH, body: { serviceType: 2 } }])
    expect(scenes.find('.info-title__text').text()).toBe('预设场景(选填)')
    expect(scenes.find('input').attributes('placeholder')).toBe(' ')
    const rows = options().map((node) => [
      node.querySelector('.default-scene__name').textContent,
      node.querySelector('.default-scene__public')?.textContent ?? null,
      node.querySelectorAll('.default-scene__icon').length,
    ])
    expect(rows).toEqual([
      ['电商主图-干净背景', '(公共)', 0],
      ['同名场景', null, 3],
      ['同名场景', null, 3],
      ['<img src=x>十八个字...', null, 3],
    ])
    expect(options()[3].querySelector('img')).toBeNull()
    expect(options()[3].querySelector('.default-scene__name').getAttribute('title')).toBe(SCENES[3].sceneName)
    expect(
      ['重命名', '复制', '删除'].map((hint, i) => options()[1].querySelectorAll('.default-scene__icon')[i].title),
    ).toEqual(['重命名', '复制', '删除'])
  })

  it('applies each of two same-named scenes with its own settings; clearing hands over nothing', async () => {
    const { scenes } = await make()
    options()[2].click()
    await settle(scenes)
    options()[1].click()
    await settle(scenes)
    expect(scenes.emitted('changeScene')).toEqual([[{ prompt: 'second' }], [{ prompt: 'first' }]])
    scenes.vm.choose('')
    expect(scenes.emitted('changeScene')[2]).toEqual([])
  })

  it('an icon click does not choose the scene; a new list clears the choice without applying', async () => {
    document.execCommand = vi.fn(() => true)
    const { scenes } = await make()
    iconOf(1, 'copy').click()
    await settle(scenes)
    expect(document.execCommand).toHaveBeenCalledWith('copy')
    expect(scenes.emitted('changeScene')).toBeUndefined()
    options()[1].click()
    await settle(scenes)
    expect(scenes.vm.scene).toBe(101)
    await scenes.vm.getScenesList(2)
    expect(scenes.vm.scene).toBe('')
    expect(scenes.emitted('changeScene')).toHaveLength(1)
  })

  it('keeps its list when a later list request is refused or fails', async () => {
    const { scenes, service } = await make()
    service.route(QUERY_PATH, refused('忙'))
    await scenes.vm.getScenesList(3)
    service.route(QUERY_PATH, { fail: true })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await scenes.vm.getScenesList(3)
    expect(scenes.vm.sceneList).toHaveLength(4)
    expect(toastTexts()).toEqual([])
  })

  it.each([
    ['accepted', ok(null), '保存成功', false, 2],
    ['refused', refused('公共预设场景不可修改', '403'), '公共预设场景不可修改', true, 1],
    ['failed', { fail: true }, '保存失败，请稍后重试', true, 1],
  ])('renames a scene; a rename that is %s', async (_name, answer, toast, staysOpen, lists) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const { scenes, service } = await make({ [UPDATE_PATH]: answer }, 'picture')
    iconOf(2, 'rename').click()
    await settle(scenes)
    expect(scenes.vm.sceneSaveVisible).toBe(true)
    const dialog = scenes.findComponent(SceneSave)
    await dialog.find('input').setValue('新名字')
    await dialog.find('.scene-save__confirm').trigger('click')
    await settle(scenes)
    expect(service.requestsTo(UPDATE_PATH)).toEqual([
      { path: UPDATE_PATH, body: { id: 102, sceneName: '新名字', serviceType: 2 } },
    ])
    expect(toastTexts()).toEqual([toast])
    expect(scenes.vm.sceneSaveVisible).toBe(staysOpen)
    expect(service.requestsTo(QUERY_PATH)).toHaveLength(lists)
  })

  it.each([
    ['confirmed and accepted', true, ok(null), ['删除成功'], 2],
    ['confirmed and refused', true, refused('预设场景不存在', '404'), ['预设场景不存在'], 1],
    ['confirmed and failed', true, { status: 500 }, ['删除失败，请稍后重试'], 1],
    ['cancelled', false, ok(null), [], 1],
  ])('deletes a scene when %s', async (_name, confirmed, answer, toasts, lists) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const { scenes, service } = await make({ [DELETE_PATH]: answer }, 'picture')
    const confirm = vi.fn(() => (confirmed ? Promise.resolve('confirm') : Promise.reject('cancel')))
    scenes.vm.$confirm = confirm
    iconOf(1, 'delete').click()
    await settle(scenes)
    expect(confirm).toHaveBeenCalledWith('是否删除该预设场景？', '提示', {
      confirmButtonText: '确定',
      cancelButtonText: '取消',
      type: 'warning',
      center: true,
    })
    expect(service.requestsTo(DELETE_PATH)).toEqual(
      confirmed ? [{ path: DELETE_PATH, body: { id: 101, serviceType: 2 } }] : [],
    )
    expect(toastTexts()).toEqual(toasts)
    expect(service.requestsTo(QUERY_PATH)).toHaveLength(lists)
  })
})
