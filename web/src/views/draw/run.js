// The generation run of the drawing page, from "立即生成" to the last image
// placed in the editor's document. It moves on only by continuations (a
// command reply, a service reply, an editor message or a timer) and acts on
// an editor message only while it waits for that kind of message.
//
// The page hands in its reactive state (the fields its template shows) and
// everything the run talks to, so tests drive it with plain objects:
//   state     selectedFun, isDraw, isRecognizing, progress, drawStatus, position,
//             taskId, successResult, resolutionData, expansionData,
//             maskImageUrl, sourceImageUrl, styleIdentifyResult
//   invoke    the command bridge: (name, args) -> promise
//   api       { submitTask(mode, body), queryTaskStatus(taskCode), postLogRecord(text) }
//   clock     { now(), setTimeout(fn, ms), clearTimeout(id) }
//   toast     { error, success, info, closeAll }
//   storage   local storage
//   report    (ui_name, element_name): one usage event
//   inputs    () -> what the mode's request reads from the page's components
//   hooks     { openReopenDialog(), startMaskExport(mode), openRecognitionPanel() }
//   uploader  the page's Uploader (./upload.js): its credentials and failure
//             count outlive single runs
//   uuid      (optional) the file-name maker of the uploads, for tests
//   productId the product's identifier at the log collector
import { isSuccess } from '@/api/request'
import { isEditorPathError } from '@/utils/editor_path'
import { errorCodeText } from '@/utils/editor_codes'
import { StorageKey } from '@/utils/storage_keys'
import { buildLogRecord, sendLogRecord } from './log_record'
import { modeOf } from './modes'
import { addressesOf, auditResults, placedIndex, savedFileCount } from './placement'
import { pollingPlan, TaskPoller } from './polling'
import { safeJson } from './safe_json'
import { EMPTY_POSITION, parseSelection, placementBox } from './selection'

// How long the run waits for the editor's selection and for each placed
// image before it gives up on the editor.
export const EDITOR_WAIT_MS = 60000
export const RESET_AFTER_LAST_IMAGE_MS = 100

export const TEXTS = Object.freeze({
  editorNotRunning: '请先打开Photoshop',
  editorNotRunningLog: '未开启Photoshop',
  emptyPrompt: '请填写提示词',
  noSource: '请上传原图或从ps中选图',
  noSourceToRecognize: '请先上传图片',
  uploadFailed: '图片上传失败',
  selectionFailed: '生成失败',
  selectionFailedLog: '保存位置失败',
  networkFailure: '网络异常，请稍后重试',
  taskFailed: (code) => `任务失败！任务Id：${code}`,
  auditDropped: '部分图片违规，无法展示',
  auditEmptyLog: '图片违规，没有可展示的图片',
  downloadFailed: '当前网络较差，请稍后再试',
  downloadFailedLog: '图片下载失败---',
  downloadFailedAtMaskLog: '图片下载失败',
  noSelectionLog: '没有选区,不用绘图,结果存放在生成结果中',
  noSelection: '由于您未在PS中选择图像生成区域，请在“生成结果”中查看结果',
  editorSilent: 'Photoshop未响应，请重试',
  editorSilentLog: (kind) => `Photoshop未响应，未收到${kind}消息`,
  badSelectionLog: (data) => `选区数据无效：${safeJson(data)}`,
  refusedWithoutTask: '任务提交失败，请稍后重试',
  modeNotReady: '该功能暂未开放',
  drawing: '绘图中...',
  idle: '获取PS数据中',
  placing: (n) => `正在绘制第${n}张图片...`,
})

const TIMING_FIELDS = [
  'totalStartTime',
  'get_position_start_time',
  'requestStartTime',
  'pollingStartTime',
  'drawStartTime',
  'ps_status_time',
  'position_time',
  'picture_upload_time',
  'request_time',
  'polling_time',
  'picture_download_time',
  'picture_paint_time',
  'total_time',
  'mask_origin_time',
]

function zeroTimings() {
  return Object.fromEntries(TIMING_FIELDS.map((field) => [field, 0]))
}

export class DrawRun {
  constructor(options) {
    Object.assign(this, options)
    this.timings = zeroTimings()
    this.current = null // the token of the run under way; null when none is
    this.waiting = null // { kind, token, timer }: the editor message the run waits for
    this.poller = null
    this.destroyed = false
  }

  // ---- entry points ---------------------------------------------------

  // "立即生成".
  generate() {
    if (this.destroyed || this.state.isDraw || this.state.isRecognizing) return
    const state = this.state
    const mode = modeOf(state.selectedFun)
    const token = {}
    this.current = token
    this.timings = zeroTimings()
    state.taskId = ''
    this.timings.totalStartTime = this.clock.now()
    this.toast.closeAll()
    state.isDraw = true

    const asked = this.clock.now()
    this.invoke('get_ps_status').then(
      (notRunning) => this.afterStatus(token, mode, asked, notRunning === false),
      () => this.afterStatus(token, mode, asked, false, true),
    )
  }

  // "立即识别": the recognition asks nothing of the editor.
  recognize() {
    if (this.destroyed || this.state.isDraw || this.state.isRecognizing) return
    const mode = modeOf('style')
    const token = {}
    this.current = token
    this.timings = zeroTimings()
    this.state.isRecognizing = true
    if (!this.inputs().originImageUrl) return this.refuse(TEXTS.noSourceToRecognize)
    if (!mode.buildRequest) return this.refuse(TEXTS.modeNotReady)
    this.submit(token)
  }

  // An editor message (the page's DataReceiver hands over every one).
  onMessage(type, data) {
    const waiting = this.waiting
    if (!waiting || waiting.token !== this.current) return
    if (type === 'saveImagePath' && waiting.saves) {
      this.onSaved(data)
      return
    }
    if (type !== waiting.kind) return
    if (type === 'selectionBounds') this.onSelection(data)
    else this.onPlaced(data)
  }

  // The mask area's hand-over in partial redraw and smart erase.
  getMask(maskUrl, layerUrl, milliseconds) {
    if (!this.current || !this.state.isDraw) return
    this.timings.mask_origin_time = milliseconds
    this.state.maskImageUrl = maskUrl
    this.state.sourceImageUrl = layerUrl
    this.askSelection(this.current)
  }

  // The mask area gave up with a reason (it showed its own toast).
  cancelQueuing(reason) {
    if (!this.current) return
    this.log(reason)
    this.endFlag()
  }

  // The page goes away: nothing of the run goes on, not even the reset that
  // follows the last picture.
  destroy() {
    this.destroyed = true
    this.stopWaiting()
    if (this.poller) this.poller.stop()
    this.poller = null
    if (this.resetTimer) this.clock.clearTimeout(this.resetTimer)
    this.resetTimer = null
    this.current = null
  }

  // ---- A: status and input checks ---------------------------------------

  afterStatus(token, mode, asked, running, rejected = false) {
    if (token !== this.current) return
    this.timings.ps_status_time = this.clock.now() - asked
    if (!running || rejected) {
      this.log(TEXTS.editorNotRunningLog)
      this.endFlag()
      this.toast.error(TEXTS.editorNotRunning)
      return
    }
    const inputs = this.inputs()
    if (mode.checks.prompt && !inputs.promptValue) return this.refuse(TEXTS.emptyPrompt)
    if (mode.checks.source && !inputs.originImageUrl) return this.refuse(TEXTS.noSource)

    if (mode.flow === 'selection') {
      if (!mode.buildRequest) return this.refuse(TEXTS.modeNotReady)
      this.timings.get_position_start_time = this.clock.now()
      this.askSelection(token)
    } else if (mode.flow === 'mask') {
      if (!mode.buildRequest || !this.hooks.startMaskExport) return this.refuse(TEXTS.modeNotReady)
      if (mode.usage) this.report(...mode.usage)
      this.state.taskId = ''
      this.hooks.startMaskExport(this.state.selectedFun)
    } else {
      // Upload-first tools and the recognition come with their own requests.
      if (!mode.buildRequest) return this.refuse(TEXTS.modeNotReady)
      if (mode.usage) this.report(...mode.usage)
      this.submit(token)
    }
  }

  // An input check failed: its toast, no log record.
  refuse(text) {
    this.endFlag()
    this.toast.error(text)
  }

  // ---- C: the selection -------------------------------------------------

  askSelection(token) {
    this.timings.get_position_start_time = this.clock.now()
    this.waitFor(token, 'selectionBounds')
    this.invoke('execute_jsx', { pspath: this.storage.getItem(StorageKey.photoshopPath) }).catch((error) => {
      if (token !== this.current) return
      const text = String(error)
      this.log(TEXTS.selectionFailedLog + text)
      this.endFlag()
      this.toast.error(TEXTS.selectionFailed)
      if (isEditorPathError(text)) this.hooks.openReopenDialog()
    })
  }

  onSelection(data) {
    const token = this.current
    this.stopWaiting()
    const mode = modeOf(this.state.selectedFun)
    this.timings.position_time = this.clock.now() - this.timings.get_position_start_time
    const parsed = parseSelection(data)
    if (parsed.code) {
      this.state.position = { ...EMPTY_POSITION }
      if (parsed.code === '1000' && mode.done === 'keep') {
        this.saveAndPlace(token, this.keptResults(), mode.audited, 'coordinates')
        return
      }
      this.toast.error(parsed.text)
      this.log(parsed.text)
      this.endFlag()
      return
    }
    if (parsed.invalid) {
      this.log(TEXTS.badSelectionLog(data))
      this.endFlag()
      this.toast.error(TEXTS.selectionFailed)
      return
    }
    this.state.position = parsed.position
    if (mode.done === 'keep') this.saveAndPlace(token, this.keptResults(), mode.audited, 'coordinates')
    else if (mode.flow === 'selection' || mode.flow === 'mask') this.submit(token)
  }

  keptResults() {
    return this.state.selectedFun === 'resolution' ? this.state.resolutionData : this.state.expansionData
  }

  // ---- F: request and submit --------------------------------------------

  submit(token) {
    const key = this.state.selectedFun
    const mode = modeOf(key)
    const context = {
      mode: key,
      inputs: this.inputs(),
      position: this.state.position,
      state: this.state,
      storage: this.storage,
      upload: (files) => this.uploadFiles(token, files),
      report: (ui, element) => this.report(ui, element),
      uuid: this.uuid,
    }
    Promise.resolve()
      .then(() => mode.buildRequest(context))
      .then(
        (request) => this.send(token, key, mode, request),
        (error) => {
          if (token !== this.current) return
          console.error(error)
          this.log(safeJson(String(error)))
          this.endFlag()
          this.toast.error(TEXTS.selectionFailed)
        },
      )
  }

  send(token, key, mode, request) {
    if (token !== this.current) return
    if (!request) {
      // The uploads gave up; they ended the run themselves.
      return
    }
    if (request.refusal) return this.refuse(request.refusal)
    if (key !== 'style') this.timings.requestStartTime = this.clock.now()
    this.api.submitTask(key, request.body).then(
      (reply) => this.onSubmitReply(token, key, mode, reply),
      (failure) => this.onSubmitFailure(token, mode, failure),
    )
  }

  onSubmitReply(token, key, mode, reply) {
    if (token !== this.current) return
    const data = isSuccess(reply) ? reply.data || {} : null
    if (!data || !data.taskCode) {
      if (mode.logRefused === 'reply') this.log(safeJson(reply))
      this.endFlag()
      const message = !data && reply && typeof reply.msg === 'string' && reply.msg ? reply.msg : null
      this.toast.error(message || TEXTS.refusedWithoutTask)
      return
    }
    this.state.taskId = data.taskCode
    if (key !== 'style') this.timings.pollingStartTime = this.clock.now()
    const plan = pollingPlan(data.roundCount, data.roundPeriod)
    if (!plan) {
      this.taskFailed(data.taskCode, reply)
      return
    }
    this.poll(token, data.taskCode, plan)
  }

  onSubmitFailure(token, mode, failure) {
    if (token !== this.current) return
    if (mode.logFailed === 'failure') this.log(safeJson(failure))
    else if (mode.logFailed) this.log(mode.logFailed)
    this.endFlag()
    this.toast.error(TEXTS.networkFailure)
  }

  // ---- E: uploads --------------------------------------------------------

  // Resolves with the addresses of the batch, or null when the uploads gave
  // up (the run then ends here) or the run is over.
  uploadFiles(token, files) {
    return this.uploader.upload(files).then((outcome) => {
      if (token !== this.current) return null
      if (outcome.addresses) {
        this.timings.picture_upload_time = outcome.milliseconds
        return outcome.addresses
      }
      this.log(TEXTS.uploadFailed + outcome.failure)
      this.endFlag()
      this.toast.error(TEXTS.uploadFailed)
      return null
    })
  }

  // ---- G: polling -------------------------------------------------------

  poll(token, taskCode, plan) {
    this.poller = new TaskPoller({
      taskCode,
      limit: plan.limit,
      intervalMs: plan.intervalMs,
      clock: this.clock,
      query: (code) => this.api.queryTaskStatus(code),
      onReply: (decision) => (token === this.current ? this.onStatus(token, taskCode, decision) : false),
      onLimit: () => {
        if (token !== this.current) return
        this.reset()
        this.toast.error(TEXTS.taskFailed(taskCode))
      },
    })
    this.poller.start()
  }

  onStatus(token, taskCode, decision) {
    const state = this.state
    if (decision.kind === 'running' || decision.kind === 'waiting') {
      if (decision.description !== undefined && decision.description !== null)
        state.drawStatus = String(decision.description)
      if (decision.progress !== undefined) state.progress = decision.progress
      return true
    }
    const now = this.clock.now()
    if (decision.kind === 'done') {
      state.drawStatus = TEXTS.drawing
      state.progress = 99
      this.timings.polling_time = now - this.timings.pollingStartTime
      this.timings.request_time = now - this.timings.requestStartTime
      this.taskDone(token, decision.reply.data || {})
      return false
    }
    this.timings.polling_time = now - this.timings.pollingStartTime
    this.taskFailed(taskCode, decision.reply)
    return false
  }

  taskFailed(taskCode, reply) {
    this.log(safeJson(reply))
    this.state.drawStatus = TEXTS.idle
    this.endFlag()
    this.toast.error(TEXTS.taskFailed(taskCode))
    this.state.progress = 1
  }

  // ---- H: the task is done -----------------------------------------------

  taskDone(token, data) {
    const key = this.state.selectedFun
    const mode = modeOf(key)
    const results = data[mode.results]
    if (mode.done === 'coordinates' || mode.done === 'mask') {
      this.saveAndPlace(token, results, mode.audited, mode.done)
    } else if (mode.done === 'keep') {
      if (key === 'resolution') this.state.resolutionData = Array.isArray(results) ? results : []
      else this.state.expansionData = Array.isArray(results) ? results : []
      this.askSelection(token)
    } else {
      this.state.isRecognizing = false
      this.state.styleIdentifyResult = Array.isArray(results) ? results : []
      this.toast.success('识别成功')
      if (this.hooks.openRecognitionPanel) this.hooks.openRecognitionPanel()
      this.reset()
    }
  }

  // ---- I: save and place ------------------------------------------------

  saveAndPlace(token, list, audited, at) {
    let items
    if (audited) {
      const { kept, dropped } = auditResults(list)
      if (dropped > 0) this.toast.error(TEXTS.auditDropped)
      items = kept
    } else {
      items = Array.isArray(list) ? list : []
    }
    if (items.length === 0) {
      this.log(TEXTS.auditEmptyLog)
      this.reset()
      return
    }
    const started = this.clock.now()
    this.savedCount = null
    // The back end announces the files it saved; the run counts them so
    // that it does not wait for images that were never saved.
    this.waitFor(token, null, { saves: true, timeout: false })
    this.invoke('save_change_image', {
      urls: addressesOf(items, audited),
      savepath: this.storage.getItem(StorageKey.serverAddress),
    }).then(
      () => {
        if (token !== this.current) return
        this.timings.picture_download_time = this.clock.now() - started
        this.place(token, items, at)
      },
      (error) => {
        if (token !== this.current) return
        this.timings.picture_download_time = this.clock.now() - started
        this.log(at === 'mask' ? TEXTS.downloadFailedAtMaskLog : TEXTS.downloadFailedLog + String(error))
        this.toast.error(TEXTS.downloadFailed)
        this.reset()
      },
    )
  }

  place(token, items, at) {
    const state = this.state
    this.timings.drawStartTime = this.clock.now()
    if (!state.position || !state.position.width) {
      this.stopWaiting()
      this.finishTimings()
      this.log(TEXTS.noSelectionLog)
      this.toast.success({ message: TEXTS.noSelection, duration: 5000 })
      this.reset()
      return
    }
    state.successResult = items
    this.lastPlaced = -1
    const kind = at === 'mask' ? 'placeImageAtMask' : 'placeImageAtCoordinate'
    this.waitFor(token, kind, { saves: true })
    const command = at === 'mask' ? 'dram_image_mask' : 'draw_image'
    const pspath = this.storage.getItem(StorageKey.photoshopPath)
    this.invoke(command, { ...placementBox(state.position), pspath }).catch((error) => {
      if (token !== this.current) return
      this.timings.picture_paint_time = this.clock.now() - this.timings.drawStartTime
      this.log(safeJson(String(error)))
      this.reset()
    })
  }

  // The index of the last image the editor will place: one per saved file.
  lastIndex() {
    const expected = this.state.successResult.length
    const saved = this.savedCount === null ? expected : Math.min(expected, this.savedCount)
    return saved - 1
  }

  onSaved(data) {
    this.savedCount = savedFileCount(data)
    // The announcement can come after the editor reported its images.
    if (this.waiting && this.waiting.kind && this.lastPlaced >= 0 && this.lastPlaced >= this.lastIndex()) {
      this.finishPlacement()
    }
  }

  // ---- J: placement messages ----------------------------------------------

  onPlaced(data) {
    const text = errorCodeText(data)
    if (text !== null) {
      this.stopWaiting()
      this.toast.error(text)
      this.log(text)
      this.reset()
      return
    }
    const index = placedIndex(data)
    if (index === null) return
    this.lastPlaced = index
    this.state.drawStatus = TEXTS.placing(index + 1)
    if (index >= this.lastIndex()) this.finishPlacement()
    else this.waitFor(this.current, this.waiting.kind, { saves: true })
  }

  finishPlacement() {
    const token = this.current
    this.stopWaiting()
    this.finishTimings()
    this.log(safeJson(this.state.successResult))
    this.resetTimer = this.clock.setTimeout(() => {
      this.resetTimer = null
      if (token === this.current) this.reset()
    }, RESET_AFTER_LAST_IMAGE_MS)
  }

  finishTimings() {
    const now = this.clock.now()
    this.timings.picture_paint_time = now - this.timings.drawStartTime
    this.timings.total_time = now - this.timings.totalStartTime
  }

  // ---- waiting for the editor -----------------------------------------------

  // Waits for one kind of editor message (kind null: only the saved-files
  // announcement). Without an answer in EDITOR_WAIT_MS the run ends.
  waitFor(token, kind, { saves = false, timeout = true } = {}) {
    this.stopWaiting()
    const waiting = { token, kind, saves, timer: null }
    if (timeout && kind) {
      waiting.timer = this.clock.setTimeout(() => {
        if (this.waiting !== waiting || token !== this.current) return
        this.waiting = null
        this.log(TEXTS.editorSilentLog(kind))
        this.toast.error(TEXTS.editorSilent)
        this.reset()
      }, EDITOR_WAIT_MS)
    }
    this.waiting = waiting
  }

  stopWaiting() {
    if (this.waiting && this.waiting.timer !== null) this.clock.clearTimeout(this.waiting.timer)
    this.waiting = null
  }

  // ---- K and the flag-only end ----------------------------------------------

  reset() {
    const state = this.state
    this.stopWaiting()
    if (this.poller) this.poller.stop()
    this.poller = null
    state.drawStatus = TEXTS.idle
    state.progress = 1
    state.isDraw = false
    state.isRecognizing = false
    state.taskId = ''
    state.successResult = []
    this.current = null
  }

  // The run ends with its flags cleared; the status line and the progress
  // keep their values until the next reset.
  endFlag() {
    this.stopWaiting()
    if (this.poller) this.poller.stop()
    this.poller = null
    this.state.isDraw = false
    this.state.isRecognizing = false
    this.current = null
  }

  // ---- L: the log record ---------------------------------------------------

  log(responseText) {
    const record = buildLogRecord({
      mode: this.state.selectedFun,
      prompt: this.inputs().promptValue,
      responseText,
      taskId: this.state.taskId,
      timings: this.timings,
      storage: this.storage,
      productId: this.productId,
    })
    sendLogRecord(safeJson(record), { post: (text) => this.api.postLogRecord(text), invoke: this.invoke })
  }
}
