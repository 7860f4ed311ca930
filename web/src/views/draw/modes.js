// The drawing page's modes in one table: what each shows, what "立即生成"
// checks, how its run goes, how its request is built, what it does when its
// task is done, and what its log records say.
//
//   label         the name on the mode tabs and in the page
//   button        'generate' ("立即生成") or 'recognize' ("立即识别")
//   checks        inputs checked before anything is asked of the editor
//   flow          'selection'  ask the selection, then build and send the request
//                 'mask'       the mask area exports mask and layer, then the selection, then the request
//                 'task'       upload and submit first; ask the selection when the task is done
//                 'recognition' upload and submit; show the result tables
//   usage         the usage event of "立即生成" having passed its checks
//   buildRequest  (ctx) -> { body } | { refusal } | null, or a promise of one: the
//                 request's body, a failed check (its toast, no log record), or
//                 null when the uploads gave up (the run has ended already)
//   done          'coordinates' | 'mask': save and place the results there
//                 'keep': keep the results, then ask the selection
//                 'tables': show the recognition tables
//   results       the field of the finished task's data that holds the results, and
//   audited       whether they carry a content audit
//   logRefused    what a refused submit logs: 'reply' (its JSON text) or null (nothing)
//   logFailed     what a failed submit logs: 'failure' (its JSON text), a fixed text, or null
//   panels        the components the page shows in the mode (besides the bottom bar);
//                 the control slots follow the page's controlNetList instead
//   basic         what BasicSetting shows in the mode
import { buildFluxRequest } from './requests/flux'
import { buildImg2ImgRequest, buildRedrawRequest, buildText2ImgRequest } from './requests/models'
import { buildEraseRequest, buildExpansionRequest, buildResolutionRequest, buildStyleRequest } from './requests/tools'

const EXPANSION_FAILED = '网络异常无法获取task_id导致图片拓展失败'

export const MODES = Object.freeze({
  fluxVincentianPicture: {
    label: 'flux文生图',
    button: 'generate',
    checks: { prompt: true, source: false },
    flow: 'selection',
    buildRequest: buildFluxRequest,
    done: 'coordinates',
    results: 'result',
    audited: true,
    logRefused: 'reply',
    logFailed: 'failure',
    panels: ['PromptWordContent', 'BasicSetting', 'GenerateResults'],
    basic: { showMore: false, showLarge: false, showQuantity: true, showNumber: false },
  },
  vincentianPicture: {
    label: '文生图',
    button: 'generate',
    checks: { prompt: true, source: false },
    flow: 'selection',
    buildRequest: buildText2ImgRequest,
    done: 'coordinates',
    results: 'result',
    audited: true,
    logRefused: 'reply',
    logFailed: 'failure',
    panels: ['ModelContent', 'LoraContent', 'PromptWordContent', 'BasicSetting', 'GenerateResults'],
    basic: { showMore: false, showLarge: false, showQuantity: false, showNumber: true },
  },
  picture: {
    label: '图生图',
    button: 'generate',
    checks: { prompt: true, source: true },
    flow: 'selection',
    buildRequest: buildImg2ImgRequest,
    done: 'coordinates',
    results: 'result',
    audited: true,
    logRefused: 'reply',
    logFailed: 'failure',
    panels: [
      'DefaultScene',
      'OriginalImage',
      'ModelContent',
      'LoraContent',
      'PromptWordContent',
      'BasicSetting',
      'GenerateResults',
    ],
    basic: { showMore: true, showLarge: true, showQuantity: false, showNumber: true },
  },
  redraw: {
    label: '局部重绘',
    button: 'generate',
    checks: { prompt: true, source: false },
    flow: 'mask',
    usage: ['局部重绘', '局部重绘'],
    buildRequest: buildRedrawRequest,
    done: 'mask',
    results: 'result',
    audited: true,
    logRefused: null,
    logFailed: null,
    panels: [
      'DefaultScene',
      'RedrawArea',
      'ModelContent',
      'LoraContent',
      'PromptWordContent',
      'BasicSetting',
      'GenerateResults',
    ],
    basic: { showMore: true, showLarge: false, showQuantity: false, showNumber: true },
  },
  expansion: {
    label: '外扩图',
    button: 'generate',
    checks: { prompt: false, source: true },
    flow: 'task',
    usage: ['外扩', '外扩'],
    buildRequest: buildExpansionRequest,
    done: 'keep',
    results: 'result',
    audited: true,
    logRefused: 'reply',
    logFailed: EXPANSION_FAILED,
    panels: ['OriginalImage', 'PromptWordContent', 'ExpansionRatio', 'GenerateResults'],
  },
  erase: {
    label: '智能擦除',
    button: 'generate',
    checks: { prompt: false, source: false },
    flow: 'mask',
    usage: ['智能擦除', '智能擦除'],
    buildRequest: buildEraseRequest,
    done: 'mask',
    results: 'imageData',
    audited: false,
    logRefused: 'reply',
    logFailed: EXPANSION_FAILED,
    panels: ['EraseArea', 'GenerateResults'],
  },
  resolution: {
    label: '超分',
    button: 'generate',
    checks: { prompt: false, source: true },
    flow: 'task',
    usage: ['超分', '超分'],
    buildRequest: buildResolutionRequest,
    done: 'keep',
    results: 'imageData',
    audited: false,
    logRefused: 'reply',
    logFailed: EXPANSION_FAILED,
    panels: ['OriginalImage', 'GainContent', 'GenerateResults'],
  },
  style: {
    label: '风格识别',
    button: 'recognize',
    checks: { prompt: false, source: true },
    flow: 'recognition',
    buildRequest: buildStyleRequest,
    done: 'tables',
    results: 'styleIdentifyResult',
    audited: false,
    logRefused: null,
    logFailed: null,
    panels: ['OriginalImage', 'RecognitionResults'],
  },
})

export const MAIN_MODES = ['fluxVincentianPicture', 'vincentianPicture', 'picture', 'redraw']
export const TOOL_MODES = ['expansion', 'erase', 'resolution', 'style']
export const DEFAULT_MODE = 'fluxVincentianPicture'

// Modes whose page shows the scene save link under the button.
export const SCENE_MODES = ['picture', 'redraw']

export function modeOf(key) {
  return MODES[key] || MODES[DEFAULT_MODE]
}
