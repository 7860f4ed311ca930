// The model choice as the drawing page and the chooser window keep it: the
// stored lists, LoRA weights and the chooser's selection rules. Plain
// functions, so the sections and the chooser page share one reading of them.
//
// Stored forms (local storage, shared by every window of the program):
//   selectModel  JSON text of an array holding the chosen base-model record
//   selectLora   JSON text of an array of 0 to 3 LoRA records, each with its
//                weight `count`: the number 1 when chosen, a text with one
//                decimal ("0.1" to "1.0") after a change of weight
import { INPUT_RANGES, appliedLoraWeight, appliedOr } from '@/components/common/input_ranges'

export const MAX_LORAS = 3
export const LORA_LIMIT_TEXT = '最多选择3个模型'

// The chooser window's titles, one per kind. The title travels with the
// window: the program builds the chooser on its route with the title as the
// query `title`, so the chooser's page knows its kind from its own address
// and never from `isModelOrLora`, which a later click may have rewritten
// before the page loaded.
export const BASE_MODEL_CHOOSER_TITLE = '基础模型'
export const LORA_CHOOSER_TITLE = 'Lora模型'

// Whether a chooser of this title offers base models; any other title
// offers LoRAs.
export function chooserOffersBaseModels(title) {
  return title === BASE_MODEL_CHOOSER_TITLE
}

// Weights run from 0.1 to 1 in steps of 0.1 (the input ranges' table); they
// are counted in tenths so that stepping never meets floating-point
// remainders or text joining.
const WEIGHT = INPUT_RANGES.loraWeight
const TENTHS = 10 ** WEIGHT.decimals
const MIN_TENTHS = Math.round(WEIGHT.min * TENTHS)
const MAX_TENTHS = Math.round(WEIGHT.max * TENTHS)

// The records of a stored list, or null when the text is absent or is not
// the JSON text of an array. Entries that are not objects are dropped: a
// list written by an older or foreign page must not break the sections.
export function parseStoredList(text) {
  if (typeof text !== 'string') return null
  let value
  try {
    value = JSON.parse(text)
  } catch {
    return null
  }
  if (!Array.isArray(value)) return null
  return value.filter((entry) => entry !== null && typeof entry === 'object' && !Array.isArray(entry))
}

// The stored list under `key`, or null when none is stored or it does not
// parse (both read as "nothing chosen").
export function readStoredList(storage, key) {
  let text = null
  try {
    text = storage.getItem(key)
  } catch {
    return null
  }
  return parseStoredList(text)
}

export function writeStoredList(storage, key, list) {
  storage.setItem(key, JSON.stringify(list))
}

// A weight that is no number reads as the weight of a fresh choice.
function tenthsOf(count) {
  return Math.round(appliedOr(count, WEIGHT, WEIGHT.start) * TENTHS)
}

// The weight after an arrow press (direction -1: left, +1: right) as a text
// with one decimal, or null when the arrow does nothing (left at 0.1, right
// at 1).
export function steppedWeight(count, direction) {
  const tenths = tenthsOf(count)
  const next = tenths + (direction < 0 ? -1 : 1)
  if (next < MIN_TENTHS || next > MAX_TENTHS) return null
  return (next / TENTHS).toFixed(WEIGHT.decimals)
}

// True when the arrow in `direction` would change the weight.
export function canStepWeight(count, direction) {
  return steppedWeight(count, direction) !== null
}

// The list with LoRA `index` stepped, or null when nothing changes.
export function withSteppedWeight(list, index, direction) {
  const record = list[index]
  if (!record) return null
  const count = steppedWeight(record.count, direction)
  if (count === null) return null
  return list.map((entry, i) => (i === index ? { ...entry, count } : entry))
}

// The list with every weight as the page writes weights (appliedLoraWeight):
// a list that comes from a scene or from storage shows and sends the same
// weights. The list itself when nothing changes.
export function withAppliedWeights(list) {
  let changed = false
  const applied = list.map((record) => {
    const count = appliedLoraWeight(record.count)
    if (count === record.count) return record
    changed = true
    return { ...record, count }
  })
  return changed ? applied : list
}

export function withoutIndex(list, index) {
  return list.filter((_entry, i) => i !== index)
}

// The records of `list` with the code `code` (an empty list when none has it).
export function recordsWithCode(list, code) {
  return (Array.isArray(list) ? list : []).filter((record) => record && record.modelCustomCode === code)
}

// The LoRAs a recognition jump selects: the list's records with that code,
// each at the weight 1.
export function chosenLoras(list, code) {
  return recordsWithCode(list, code).map((record) => ({ ...record, count: 1 }))
}

export function isChosen(selection, code) {
  return selection.some((record) => record.modelCustomCode === code)
}

// A LoRA tile clicked in the chooser: a chosen code leaves the selection;
// else a fourth one is refused; else the record joins at the end with the
// weight 1. Returns { selection } or { refusal }.
export function toggledLora(selection, record) {
  if (isChosen(selection, record.modelCustomCode)) {
    return { selection: selection.filter((entry) => entry.modelCustomCode !== record.modelCustomCode) }
  }
  if (selection.length >= MAX_LORAS) return { refusal: LORA_LIMIT_TEXT }
  return { selection: [...selection, { ...record, count: 1 }] }
}

// How a weight is shown under its tile.
export function shownWeight(count) {
  return (tenthsOf(count) / TENTHS).toFixed(WEIGHT.decimals)
}
