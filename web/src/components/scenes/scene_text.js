// Preset scenes as the scene select shows and copies them: the saved
// settings read from a record, the shortened option name, and the text the
// copy action puts on the clipboard.

export const SHOWN_NAME_LENGTH = 15
export const PUBLIC_MARK = '(公共)'

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value)
}

// A scene's saved settings: the service sends them as an object or as its
// JSON text. Null when neither gives an object.
export function parseSceneParameter(value) {
  if (isObject(value)) return value
  if (typeof value !== 'string') return null
  try {
    const parsed = JSON.parse(value)
    return isObject(parsed) ? parsed : null
  } catch {
    return null
  }
}

// The option's name: its first 15 characters and "..." when it is longer.
// Characters, not UTF-16 units, so a name is never cut inside a character.
export function shownSceneName(name) {
  const characters = Array.from(String(name ?? ''))
  if (characters.length <= SHOWN_NAME_LENGTH) return characters.join('')
  return `${characters.slice(0, SHOWN_NAME_LENGTH).join('')}...`
}

// The scene records of a list reply, each as one option keyed by its id (two
// scenes of the same name stay two options).
export function sceneOptions(records) {
  return (Array.isArray(records) ? records : []).filter(isObject).map((record, index) => ({
    key: record.id ?? `index-${index}`,
    label: String(record.sceneName ?? ''),
    value: record.id ?? `index-${index}`,
    isPublic: record.public === true,
    record,
  }))
}

function onOff(value, on, off) {
  if (value === undefined || value === null) return undefined
  return value === true || value === 'true' ? on : off
}

function loraText(loras) {
  if (!Array.isArray(loras)) return undefined
  return loras
    .filter(isObject)
    .map((lora) => `${lora.modelCustomName ?? ''}(${lora.count ?? ''})`)
    .join('、')
}

// "复制": the compact JSON text of the scene's settings under Chinese keys,
// in a fixed order. A key whose value the scene does not hold is left out.
export function sceneCopyText(parameter) {
  const scene = isObject(parameter) ? parameter : {}
  const shown = {
    模型: scene.baseModelCustomName,
    微调模型: loraText(scene.lora),
    提示词: scene.prompt,
  }
  const slots = Array.isArray(scene.cntPluginItemParameters) ? scene.cntPluginItemParameters : []
  for (let i = 0; i < 3; i += 1) {
    const slot = isObject(slots[i]) ? slots[i] : {}
    shown[`控制方式${i + 1}`] = onOff(slot.enabled, '启用', '停用')
    shown[`画面控制${i + 1}`] = slot.preprocessor
    shown[`控制强度${i + 1}`] = slot.controlWeight
  }
  shown['重绘幅度'] = scene.redrawStrength
  shown['SD放大'] = onOff(scene.isEnlarge, '开启', '关闭')
  shown['图像迭代'] = onOff(scene.isLoopback, '开启', '关闭')
  for (const key of Object.keys(shown)) if (shown[key] === undefined || shown[key] === null) delete shown[key]
  return JSON.stringify(shown)
}
