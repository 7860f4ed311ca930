// The preprocessor preview of one control slot: the control image is
// uploaded, a preview task is started, and a timer asks for the task's
// status every period until the picture is there, the task ended otherwise,
// or the ticks ran out.
//
// Several previews can overlap in time: once a preview's ticks ran out its
// loading state ends and the user may start another, while a status reply of
// the first one is still on its way. So each preview owns its timer, and what
// one reply may do depends on two facts the owner tells it:
//   current       it is still the latest preview started (only then does it
//                 end the loading state or show a message)
//   latestOfSlot  no newer preview was started for its slot (only then does
//                 its picture land there)
import { isSuccess } from '@/api/request'
import { listOf, refusalMessage } from '@/api/replies'
import { periodMs, roundCount } from '@/utils/service_schedule'

export const PREVIEW_TEXTS = Object.freeze({
  noImage: '请上传图片',
  noPreprocessor: '请选择预处理器',
  // The upload's reply named no address.
  noAddress: '图片上传失败',
  // The preview's reply gave no task or no usable schedule.
  badTask: '预览失败，请稍后重试',
})

// The name the control image is uploaded under.
export const CONTROL_IMAGE_NAME = 'originImage.jpg'

// Why a slot cannot be previewed, or null when it can.
export function previewRefusal(slot) {
  if (!slot || !slot.controlImageUrl) return PREVIEW_TEXTS.noImage
  if (!slot.preprocessor) return PREVIEW_TEXTS.noPreprocessor
  return null
}

// The timer a preview reply asks for: a tick every `roundPeriod` seconds,
// at most `roundCount` ticks. A count that is not a positive number, or a
// period a page timer cannot keep, cannot be followed: null (the preview
// fails). Both numbers are read as every schedule reads them
// (service_schedule).
export function previewSchedule(count, roundPeriod) {
  const ticks = roundCount(count)
  if (ticks === null || ticks <= 0) return null
  const ms = periodMs(roundPeriod)
  if (ms === null) return null
  return { ticks: Math.ceil(ticks), periodMs: ms }
}

// The text of a failed request: the HTTP status number, or the request
// layer's error text.
export function failureText(failure) {
  if (typeof failure === 'number' || typeof failure === 'string') return String(failure)
  if (failure && typeof failure.message === 'string' && failure.message) return failure.message
  return String(failure)
}

// How one status reply reads:
//   { kind: 'running' }              1, 3 and 5: ask again at the next tick
//   { kind: 'done', imageUrl }       2: the picture (null when the reply names none)
//   { kind: 'failed' }               any other status
//   { kind: 'refused', message }     not "200": the service's text (null: no envelope)
export function readPreviewStatus(reply) {
  if (!isSuccess(reply)) return { kind: 'refused', message: refusalMessage(reply) }
  const data = reply.data && typeof reply.data === 'object' ? reply.data : {}
  const status = Number(data.taskStatus)
  if (status === 1 || status === 3 || status === 5) return { kind: 'running' }
  if (status === 2) {
    const first = listOf(data.imageData)[0]
    return { kind: 'done', imageUrl: typeof first === 'string' && first !== '' ? first : null }
  }
  return { kind: 'failed' }
}

// What a status outcome (readPreviewStatus's, or { kind: 'unanswered' } for
// a failed request) does to the preview and the slot:
//   goOn        keep ticking
//   image       the address to set as the slot's preview picture, or null
//   endLoading  end the owner's loading state
//   toast       an error text to show, or null
export function statusActions(outcome, { current, latestOfSlot }) {
  if (outcome.kind === 'running') return { goOn: true, image: null, endLoading: false, toast: null }
  const ended = { goOn: false, image: null, endLoading: !!current, toast: null }
  if (outcome.kind === 'done') return { ...ended, image: latestOfSlot ? outcome.imageUrl : null }
  if (outcome.kind === 'refused' && current && outcome.message !== null) return { ...ended, toast: outcome.message }
  return ended
}

// One preview of one slot.
//
//   slotIndex      the slot that asked (0, 1 or 2)
//   file           the control image as a file
//   preprocessor   the slot's preprocessor name at the press
//   api            { uploadImages(files), startControlPreview(body), queryTaskStatus(taskCode) }
//   clock          { setInterval(fn, ms), clearInterval(id) }
//   standing()     -> { current, latestOfSlot } for this preview, asked at each step
//   onImage(slotIndex, url), onEnd(): the owner sets the picture / ends its loading state
//   toast          { error(text) }
export class ControlPreview {
  constructor(options) {
    Object.assign(this, options)
    this.timer = null
    this.ticks = 0
    this.settled = false // a reply or a failure ended it; later replies are ignored
  }

  start() {
    const failed = (failure) => this.fail(failureText(failure))
    this.api.uploadImages([this.file]).then((reply) => this.afterUpload(reply), failed)
  }

  // The owner goes away: nothing of this preview happens any more.
  stop() {
    this.settled = true
    this.stopTimer()
  }

  afterUpload(reply) {
    if (this.settled) return
    if (!isSuccess(reply)) return this.refused(reply, PREVIEW_TEXTS.noAddress)
    const address = listOf(reply.data)[0]
    if (typeof address !== 'string' || address === '') return this.fail(PREVIEW_TEXTS.noAddress)
    this.api.startControlPreview({ preprocessor: this.preprocessor, controlImage: address }).then(
      (answer) => this.afterStart(answer),
      (failure) => this.fail(failureText(failure)),
    )
  }

  afterStart(reply) {
    if (this.settled) return
    if (!isSuccess(reply)) return this.refused(reply, PREVIEW_TEXTS.badTask)
    const data = reply.data && typeof reply.data === 'object' ? reply.data : {}
    const schedule = previewSchedule(data.roundCount, data.roundPeriod)
    if (!data.taskCode || !schedule) return this.fail(PREVIEW_TEXTS.badTask)
    this.taskCode = String(data.taskCode)
    this.schedule = schedule
    this.timer = this.clock.setInterval(() => this.tick(), schedule.periodMs)
  }

  tick() {
    if (this.settled || this.timer === null) return
    this.ticks += 1
    this.api.queryTaskStatus(this.taskCode).then(
      (reply) => this.onStatus(readPreviewStatus(reply)),
      () => this.onStatus({ kind: 'unanswered' }),
    )
    if (this.ticks >= this.schedule.ticks) {
      // Out of ticks: the loading state ends now; the reply of this last
      // tick is still handled when it comes.
      this.stopTimer()
      if (this.standing().current) this.onEnd()
    }
  }

  onStatus(outcome) {
    if (this.settled) return
    const actions = statusActions(outcome, this.standing())
    if (actions.goOn) return
    this.settled = true
    this.stopTimer()
    if (actions.image) this.onImage(this.slotIndex, actions.image)
    if (actions.endLoading) this.onEnd()
    if (actions.toast !== null) this.toast.error(actions.toast)
  }

  // An upload or preview reply that is not "200": the service's text. A
  // reply that is no envelope (a proxy's page, say) has none; its body is
  // not shown, `fallback` is.
  refused(reply, fallback) {
    const message = refusalMessage(reply)
    this.fail(message === null ? fallback : message)
  }

  fail(text) {
    if (this.settled) return
    this.settled = true
    this.stopTimer()
    if (!this.standing().current) return
    this.onEnd()
    this.toast.error(text)
  }

  stopTimer() {
    if (this.timer !== null) this.clock.clearInterval(this.timer)
    this.timer = null
  }
}
