// The control slots' data: the three slot records, the preprocessor options
// the service offers, and the control model a preprocessor's reply names.
import { listOf } from '@/api/replies'
import { INPUT_RANGES } from '@/components/common/input_ranges'

export const SLOT_COUNT = 3

// A slot before the user touches it.
export function emptySlot() {
  return {
    enabled: false,
    preprocessor: '',
    cntModelCode: '',
    controlImageUrl: '',
    previewImageUrl: '',
    controlWeight: INPUT_RANGES.controlWeight.start,
  }
}

export function emptySlots() {
  return Array.from({ length: SLOT_COUNT }, emptySlot)
}

function text(value) {
  return value === undefined || value === null ? '' : String(value)
}

// The select's options from the preprocessor list, in reply order. The label
// is the description with the name in brackets; the value is the name.
export function preprocessorOptions(data) {
  return listOf(data)
    .filter((record) => record !== null && typeof record === 'object')
    .map((record) => ({
      preprocessorId: record.preprocessorId,
      value: text(record.preprocessorName),
      label: `${text(record.descriptionInfo)}(${text(record.preprocessorName)})`,
      descriptionInfo: text(record.descriptionInfo),
    }))
}

// The id to ask the control models with: that of the option whose value is
// the preprocessor; undefined when none matches (the request then leaves the
// field out).
export function preprocessorIdOf(options, preprocessor) {
  const option = listOf(options).find((entry) => entry && entry.value === preprocessor)
  return option ? option.preprocessorId : undefined
}

// The control model of a control-model reply's data: its first code, or null
// when it names none.
export function firstControlModel(data) {
  const codes = listOf(data)
  return codes.length > 0 ? codes[0] : null
}
