// The control slots' data: the three slot records, the preprocessor options
// the service offers, and the control model a preprocessor's reply names.
import { isSuccess } from '@/api/request'
import { listOf, refusalMessage } from '@/api/replies'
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

// Keys of what service replies write into the control slots (see
// latest_request.js): a slot's control model and its preview picture, and
// the preview under way (the loading state and its messages).
export const controlModelKey = (index) => `controlModel:${index}`
export const previewPictureKey = (index) => `previewPicture:${index}`
export const PREVIEW_RUN_KEY = 'previewRun'

// Asks for the control model of slot `index`'s preprocessor, as the control
// section does for its shown slot and a preset scene for each of its slots:
// by the id of the preprocessor option whose value is the slot's
// preprocessor (no id when none matches). On success the slot's control
// model becomes the first code of the reply, or null when it names none; a
// refusal shows the service's message; a failed request changes nothing.
// The reply is dropped when a later request or action for that slot's model
// came meanwhile, or the slot holds another preprocessor by then (the newer
// choice has its own request).
//
// controlList: the slots (a Vue array: the slot is replaced, so the change
// shows); options: the preprocessor options; query(preprocessorId) the
// request; replies: the owner's LatestRequests; toast: { error }.
export async function fillControlModel({ controlList, index, options, query, replies, toast }) {
  const slot = controlList[index]
  const preprocessor = slot && typeof slot === 'object' ? String(slot.preprocessor ?? '') : ''
  if (preprocessor === '') return
  const ticket = replies.begin(controlModelKey(index), () => {
    const now = controlList[index]
    return !!now && typeof now === 'object' && now.preprocessor === preprocessor
  })
  let reply
  try {
    reply = await query(preprocessorIdOf(options, preprocessor))
  } catch (error) {
    console.error(error)
    return
  }
  if (!ticket.current()) return
  if (isSuccess(reply)) {
    controlList.splice(index, 1, { ...controlList[index], cntModelCode: firstControlModel(reply.data) })
    return
  }
  const message = refusalMessage(reply)
  if (message !== null) toast.error(message)
}
