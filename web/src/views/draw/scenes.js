// The drawing page's side of preset scenes: saving the current settings as
// a scene (SceneSave's `handleSave`) and applying a chosen scene to the
// page's sections (DefaultScene's `changeScene`). The functions take the
// sections, the request functions and the toasts as arguments, so tests can
// drive them with plain objects.
//
// Scene settings (`sceneParameter`): baseModelCustomName, baseModelCustomCode,
// lora (the stored LoRA list), prompt, cntPluginItemParameters (three control
// slots: enabled, preprocessor, cntModelCode, controlWeight; no images),
// isLoopback, redrawStrength, isEnlarge.
import { isSuccess } from '@/api/request'
import { refusalMessage } from '@/api/replies'
import { INPUT_RANGES, appliedOr, appliedValue, numberOf } from '@/components/common/input_ranges'
import { controlModelKey, fillControlModel, previewPictureKey } from '@/components/draw/control_slots'
import { readStoredList, withAppliedWeights, writeStoredList } from '@/components/models/model_selection'
import { parseSceneParameter } from '@/components/scenes/scene_text'
import { LatestRequests } from '@/utils/latest_request'
import { StorageKey } from '@/utils/storage_keys'

export const SCENE_SERVICE_TYPES = Object.freeze({ picture: 2, redraw: 3 })
const SCENE_USAGE_UI = Object.freeze({ picture: '图生图', redraw: '局部重绘' })
export const SCENE_USAGE_ELEMENT = '增加预设场景'
export const SAVE_SUCCESS_TEXT = '保存成功'
export const SAVE_FAILED_TEXT = '保存失败，请稍后重试'

export const CONTROL_SLOT_COUNT = 3
// The control models of applied slots are asked for this long after the
// slots were written, once the control section shows them.
export const CONTROL_MODEL_DELAY_MS = 100
// A control slot's strength before the user changes it.
const DEFAULT_CONTROL_WEIGHT = INPUT_RANGES.controlWeight.start

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value)
}

function isOn(value) {
  return value === true || value === 'true'
}

function text(value) {
  return value === undefined || value === null ? '' : String(value)
}

// The service type of a mode that offers scenes, or null.
export function serviceTypeOf(mode) {
  return SCENE_SERVICE_TYPES[mode] ?? null
}

// A slot as a scene without control slots leaves it: off and empty.
export function clearedSlot() {
  return {
    enabled: false,
    preprocessor: '',
    cntModelCode: '',
    controlImageUrl: '',
    previewImageUrl: '',
    controlWeight: 0,
  }
}

function weightOf(value, fallback) {
  return numberOf(value) ?? fallback
}

// ---- saving -------------------------------------------------------------

// One slot as a scene keeps it (no images).
function savedSlot(slot) {
  const given = isObject(slot) ? slot : {}
  return {
    enabled: isOn(given.enabled),
    preprocessor: text(given.preprocessor),
    cntModelCode: given.cntModelCode === null ? null : text(given.cntModelCode),
    controlWeight: weightOf(given.controlWeight, DEFAULT_CONTROL_WEIGHT),
  }
}

// The settings a new scene saves. `controlList` may be missing (the control
// section is not on the page): three slots off are saved then.
export function sceneParameterOf({ model, loras, promptValue, controlList, echoes, redrawWidth, enlarge }) {
  const chosen = isObject(model) ? model : null
  const slots = Array.isArray(controlList) ? controlList : []
  const strength = weightOf(redrawWidth, undefined)
  const parameter = {}
  if (chosen && chosen.modelCustomName !== undefined) parameter.baseModelCustomName = chosen.modelCustomName
  if (chosen && chosen.modelCustomCode !== undefined) parameter.baseModelCustomCode = chosen.modelCustomCode
  parameter.lora = Array.isArray(loras) ? loras : []
  parameter.prompt = text(promptValue)
  parameter.cntPluginItemParameters = Array.from({ length: CONTROL_SLOT_COUNT }, (_, i) => savedSlot(slots[i]))
  parameter.isLoopback = !!echoes
  if (strength !== undefined) parameter.redrawStrength = strength
  parameter.isEnlarge = !!enlarge
  return parameter
}

// What a new scene saves, read from the page's sections (each may be
// missing): the selected base model, the prompt, the control slots and the
// image-to-image settings.
export function sceneInputsOf({ modelContent, promptWordContent, controlLayer, basicSetting }) {
  const basic = basicSetting || {}
  return {
    model: modelContent ? modelContent.modelSelectInfo : null,
    promptValue: promptWordContent ? promptWordContent.promptValue : '',
    controlList: controlLayer ? controlLayer.controlList : undefined,
    echoes: basic.echoes,
    redrawWidth: basic.redrawWidth,
    enlarge: basic.enlarge,
  }
}

// SceneSave's `handleSave` with `name` in `mode`: posts the scene and tells
// the user how it went. Resolves with { saved: true, serviceType } when the
// service took it (the page then closes the dialog and reloads the list),
// else { saved: false } (the dialog stays open).
//
// deps: api.saveScene, toast ({ success, error }), report(ui, element),
// storage (the stored LoRA list is read from it).
export async function saveScene({ name, mode, inputs, api, toast, report, storage }) {
  const serviceType = serviceTypeOf(mode)
  if (!serviceType) return { saved: false }
  report(SCENE_USAGE_UI[mode], SCENE_USAGE_ELEMENT)
  const loras = readStoredList(storage, StorageKey.selectLora) || []
  const sceneParameter = sceneParameterOf({ ...inputs, loras })
  let reply
  try {
    reply = await api.saveScene({ serviceType, sceneName: name, sceneParameter })
  } catch (error) {
    console.error(error)
    toast.error(SAVE_FAILED_TEXT)
    return { saved: false }
  }
  if (isSuccess(reply)) {
    toast.success(SAVE_SUCCESS_TEXT)
    return { saved: true, serviceType }
  }
  const message = refusalMessage(reply)
  toast.error(message === null ? SAVE_FAILED_TEXT : message)
  return { saved: false }
}

// ---- applying -----------------------------------------------------------

// The three control slots a scene sets. A slot that the scene holds takes
// its switch, preprocessor, strength (within the strength's range and
// decimals), image and preview; its control model is cleared until the
// service names the preprocessor's model again. Slots the scene lacks (no
// list, or fewer than three) are cleared.
export function sceneSlots(parameter) {
  const items = isObject(parameter) && Array.isArray(parameter.cntPluginItemParameters)
  const list = items ? parameter.cntPluginItemParameters : []
  return Array.from({ length: CONTROL_SLOT_COUNT }, (_, i) => {
    const item = list[i]
    if (!isObject(item)) return clearedSlot()
    return {
      enabled: isOn(item.enabled),
      preprocessor: text(item.preprocessor),
      cntModelCode: '',
      controlImageUrl: text(item.controlImageUrl),
      previewImageUrl: text(item.previewImageUrl),
      controlWeight: appliedOr(item.controlWeight, INPUT_RANGES.controlWeight, DEFAULT_CONTROL_WEIGHT),
    }
  })
}

// Writes `slots` into the control section's slot list, slot by slot,
// keeping fields of the section's own that a scene does not set. A scene
// is a later action than any control model or preview picture still on its
// way for those slots: `replies` (the section's LatestRequests) drops them.
export function writeSlots(controlList, slots, replies = null) {
  slots.forEach((slot, i) => {
    if (i >= controlList.length) return
    if (replies) replies.supersede(controlModelKey(i), previewPictureKey(i))
    controlList.splice(i, 1, { ...(isObject(controlList[i]) ? controlList[i] : {}), ...slot })
  })
}

// Asks the service for the control model of every slot that has a
// preprocessor, as the control section does for its shown slot
// (fillControlModel): a reply is dropped when the slot's model was asked
// for again or written meanwhile, or the slot holds another preprocessor by
// then, so a slot the user changed keeps what the user chose.
//
// replies: the control section's LatestRequests (a fresh one when the
// section has none).
export function fillControlModels({ controlList, modalList, query, toast, replies = new LatestRequests() }) {
  const asked = []
  for (let index = 0; index < Math.min(CONTROL_SLOT_COUNT, controlList.length); index += 1) {
    asked.push(fillControlModel({ controlList, index, options: modalList, query, replies, toast }))
  }
  return Promise.all(asked)
}

// What a scene sets outside the control slots; the redraw strength and the
// LoRA weights within their ranges and steps, as their inputs hold them.
export function sceneSettings(parameter) {
  const scene = isObject(parameter) ? parameter : {}
  const strength = weightOf(scene.redrawStrength, undefined)
  const code = scene.baseModelCustomCode
  return {
    // Kept when the scene has none or 0.
    redrawWidth:
      strength === undefined || strength === 0 ? undefined : appliedValue(strength, INPUT_RANGES.redrawStrength),
    echoes: isOn(scene.isLoopback),
    enlarge: isOn(scene.isEnlarge),
    loras: withAppliedWeights(Array.isArray(scene.lora) ? scene.lora.filter(isObject) : []),
    promptValue: typeof scene.prompt === 'string' || typeof scene.prompt === 'number' ? String(scene.prompt) : '',
    baseModelCustomCode: typeof code === 'string' && code !== '' ? code : null,
  }
}

// DefaultScene's `changeScene`: applies the scene's settings (an object, or
// its JSON text) to the page's sections. Sections missing from the page are
// left out. Returns false when there is nothing to apply.
//
// sections: basicSetting, loraContent, modelContent, promptWordContent,
//           controlLayer (each may be missing)
// deps:     storage, nextTick(fn), setTimeout(fn, ms), queryControlModels(id), toast
export function applyScene(value, sections, deps) {
  const parameter = parseSceneParameter(value)
  if (!parameter) return false
  const { basicSetting, loraContent, modelContent, promptWordContent, controlLayer } = sections
  const settings = sceneSettings(parameter)

  if (controlLayer && Array.isArray(controlLayer.controlList)) {
    const replies = controlLayer.replies || new LatestRequests()
    writeSlots(controlLayer.controlList, sceneSlots(parameter), replies)
    deps.setTimeout(() => {
      fillControlModels({
        controlList: controlLayer.controlList,
        modalList: controlLayer.modalList,
        query: deps.queryControlModels,
        toast: deps.toast,
        replies,
      })
    }, CONTROL_MODEL_DELAY_MS)
  }

  if (basicSetting) {
    if (settings.redrawWidth !== undefined) {
      basicSetting.redrawWidth = settings.redrawWidth
      basicSetting.redrawText = null
    }
    basicSetting.echoes = settings.echoes
    basicSetting.enlarge = settings.enlarge
  }

  writeStoredList(deps.storage, StorageKey.selectLora, settings.loras)
  if (loraContent && typeof loraContent.updateList === 'function') loraContent.updateList()

  if (promptWordContent) promptWordContent.promptValue = settings.promptValue

  if (settings.baseModelCustomCode && modelContent && typeof modelContent.handleSelect === 'function') {
    modelContent.handleSelect(settings.baseModelCustomCode)
  }

  // Loopback makes one run of four pictures: one image, no SD upscale.
  if (settings.echoes) {
    deps.nextTick(() => {
      if (!basicSetting) return
      if (typeof basicSetting.setQuantity === 'function') basicSetting.setQuantity(1)
      basicSetting.enlarge = false
    })
  }
  return true
}
