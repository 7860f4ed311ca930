// The style recognition's result tables: rows from the recognition's two
// groups (base models, then LoRAs), the similarity as a percentage, the
// tick rules, and the jump's arguments.
import { listOf } from '@/api/replies'

export const NO_MODEL_TEXT = '请先选择基础模型'
export const JUMP_MODES = Object.freeze(['vincentianPicture', 'picture'])

function rowsOf(group) {
  if (!group || typeof group !== 'object') return []
  return listOf(group.styleIdentifyResultItemBOS)
    .filter((item) => item !== null && typeof item === 'object')
    .map((item) => ({ ...item, checked: false }))
}

// Both tables, every row unticked: `modalData` from the first group and
// `loraData` from the second (none for a missing or empty group).
export function resultRows(styleIdentifyResult) {
  const groups = listOf(styleIdentifyResult)
  return { modalData: rowsOf(groups[0]), loraData: rowsOf(groups[1]) }
}

// The similarity (0 to 1, a number or its text) times 100 without decimals,
// then "%"; "-" when it is no number.
export function similarityText(similarity) {
  if (similarity === null || similarity === undefined || similarity === '' || typeof similarity === 'boolean')
    return '-'
  const number = Number(similarity)
  if (!Number.isFinite(number)) return '-'
  // Rounded from the hundredths' own digits, so 0.565 gives 57 and not the
  // 56 of 56.49999… that a multiplication gives.
  return `${Math.round(Number((number * 100).toFixed(6)))}%`
}

// Ticking a base model unticks every other; a ticked base model stays
// ticked when clicked again (the column is one of radio buttons).
export function tickModel(rows, index) {
  return rows.map((row, i) => ({ ...row, checked: i === index }))
}

// A LoRA's box set to `checked`: ticking it unticks every other LoRA,
// unticking leaves none ticked; at most one is ticked.
export function tickLora(rows, index, checked) {
  return rows.map((row, i) => ({ ...row, checked: i === index ? !!checked : checked ? false : row.checked }))
}

// What "文生图" or "图生图" hands the page: { refusal } without a ticked
// base model, else { modelCode, loraCode (undefined when no LoRA is
// ticked), mode }.
export function jumpArguments(modalData, loraData, mode) {
  const model = listOf(modalData).find((row) => row.checked)
  if (!model) return { refusal: NO_MODEL_TEXT }
  const lora = listOf(loraData).find((row) => row.checked)
  return { modelCode: model.modelCustomCode, loraCode: lora ? lora.modelCustomCode : undefined, mode }
}
