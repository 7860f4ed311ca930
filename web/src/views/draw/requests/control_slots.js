// The control slots a request carries: the check that every enabled slot
// has a picture, the batch upload of those pictures and the records the
// body takes (one per enabled slot, in slot order).
import { pictureFile } from './files'

export const MISSING_CONTROL_IMAGE = '在控制方式中上传图片'

export function enabledSlots(controlList) {
  return (Array.isArray(controlList) ? controlList : []).filter((slot) => slot && slot.enabled)
}

// The records of the enabled slots with their uploaded addresses (matched
// by position).
export function slotRecords(slots, addresses) {
  return slots.map((slot, index) => ({
    enabled: true,
    preprocessor: slot.preprocessor ?? '',
    cntModelCode: slot.cntModelCode === undefined || slot.cntModelCode === '' ? null : slot.cntModelCode,
    controlImageUrl: addresses[index],
    previewImageUrl: slot.previewImageUrl || '',
    controlWeight: Number(slot.controlWeight),
  }))
}

// Adds the control slots to `body` when they are used: the usage event, the
// check, the upload. -> { body } | { refusal } | null (the upload gave up).
export async function withControlSlots(ctx, body, used, uiName) {
  const slots = enabledSlots(ctx.inputs.controlList)
  if (!used || slots.length === 0) return { body }
  ctx.report(uiName, '使用controlnet')
  if (slots.some((slot) => !slot.controlImageUrl)) return { refusal: MISSING_CONTROL_IMAGE }
  const files = slots.map((slot, index) => pictureFile(slot.controlImageUrl, `${index}.jpg`, ctx.uuid))
  const addresses = await ctx.upload(files)
  if (!addresses) return null
  return { body: { ...body, cntPluginItemParameterDTOS: slotRecords(slots, addresses) } }
}
