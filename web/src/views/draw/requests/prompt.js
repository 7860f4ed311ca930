// The prompt texts of the requests that use models (text to image, image to
// image, partial redraw): the user's prompt, the base model's words and one
// tag per selected LoRA.
//
//   prompt          promptValue "," positiveWord <tags joined by a blank>
//   negativePrompt  negativeCueWord "," negativeWord
//
// A LoRA's tag is "<lora:{code}:{count}>" followed by its trigger words
// (nothing when it has none); its weight goes in as stored (the number 1, or
// a text such as "0.8"). A word that is missing counts as the empty text.
import { readStoredList } from '@/components/models/model_selection'
import { StorageKey } from '@/utils/storage_keys'

function text(value) {
  return value === undefined || value === null ? '' : String(value)
}

export function loraTag(lora) {
  return `<lora:${text(lora.modelCustomCode)}:${text(lora.count)}>${text(lora.keyword)}`
}

export function loraTags(loras) {
  return (Array.isArray(loras) ? loras : []).map(loraTag).join(' ')
}

// `model`: the selected base-model record (or nothing); `loras`: the
// selected LoRA records.
export function composePrompts({ promptValue, negativeCueWord, model, loras }) {
  const chosen = model && typeof model === 'object' ? model : {}
  return {
    prompt: `${text(promptValue)},${text(chosen.positiveWord)}${loraTags(loras)}`,
    negativePrompt: `${text(negativeCueWord)},${text(chosen.negativeWord)}`,
  }
}

// The selected LoRAs as the requests read them: the stored `selectLora`
// (none when it is absent or does not parse).
export function storedLoras(storage) {
  return readStoredList(storage, StorageKey.selectLora) || []
}
