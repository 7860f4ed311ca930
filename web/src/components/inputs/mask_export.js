// The work of the redraw and erase areas when a run starts (`handleImage`):
// check the size of the editor's current layer (`get_layer_info`, message
// `layerInfo`), have the editor export the selection mask and the layer
// (`export_mask`, message `exportMask`), read both files, refuse a mask that
// is black everywhere, and hand both pictures to the page. It ends with one
// `getMask` (mask data URL, layer data URL, milliseconds) or one
// `cancelQueuing` (the reason the run's log record carries).
//
// The editor's messages carry no request identity, so the export acts on
// `layerInfo` and `exportMask` only while it waits for that kind: a stray
// message (another page's, a late one, one posted by anyone to the socket)
// starts nothing. A wait without an answer ends after EDITOR_WAIT_MS.
//
// The owner hands in its reactive state (get_mask_origin_start_time,
// mask_origin_time) and everything the export talks to:
//   texts       the area's own texts (AREA_TEXTS.redraw or .erase)
//   invoke      the command bridge: (name, args) -> promise
//   readFile    (path) -> promise of a data URL, or null when unreadable
//   inspectMask (data URL) -> promise of { readable, allBlack }
//   canDecode   (data URL) -> promise of whether it decodes as a picture
//   clock       { now(), setTimeout(fn, ms), clearTimeout(id) }
//   toast       { error }
//   storage     local storage (the editor's path)
//   emit        (event, ...args): the area's events
//   openReopenDialog()  the stored editor path is wrong
import { isEditorPathError } from '@/utils/editor_path'
import { StorageKey } from '@/utils/storage_keys'
import { layerSizeRefusal } from './layer_info'
import { splitExportMask } from './mask_data'

export const EDITOR_WAIT_MS = 60000

export const AREA_TEXTS = Object.freeze({
  redraw: Object.freeze({
    title: '重绘区域',
    hintEnd: '中选取需要局部重绘的区域',
    allBlack: '局部重绘不可全选，请重新选择',
  }),
  erase: Object.freeze({
    title: '擦除区域',
    hintEnd: '中选取需要擦除的区域',
    allBlack: '智能擦除不可全选，请重新选择',
  }),
})

export const MASK_TEXTS = Object.freeze({
  wrongPath: '请设置正确的Photoshop可执行路径',
  noArea: '请先选择区域',
  exportFailedLog: '执行脚本失败，获取mask失败',
  maskUnread: 'mask获取失败',
  maskUnreadLog: 'base64获取失败，导致获取mask失败',
  allBlackLog: '由于全选导致获取mask失败',
  layerUnread: '原图获取失败',
  layerUnreadLog: '文件中文乱码，导致获取原图失败',
  editorSilent: 'Photoshop未响应，请重试',
  editorSilentLog: (kind) => `Photoshop未响应，未收到${kind}消息`,
})

export class MaskExport {
  constructor(options) {
    Object.assign(this, options)
    this.current = null // the token of the export under way
    this.waiting = null // { kind, token, timer }
    this.destroyed = false
  }

  // Starts the export for a new run; an export still under way is dropped.
  handleImage() {
    if (this.destroyed) return
    const token = {}
    this.stopWaiting()
    this.current = token
    this.state.get_mask_origin_start_time = this.clock.now()
    this.state.mask_origin_time = 0
    // The message can come before the command's reply: wait first, then ask.
    this.waitFor(token, 'layerInfo')
    this.invoke('get_layer_info', { pspath: this.editorPath() }).catch((error) =>
      this.onLayerInfoRejected(token, error),
    )
  }

  // Every editor message; only the kind the export waits for counts.
  onMessage(type, data) {
    const waiting = this.waiting
    if (!waiting || waiting.token !== this.current || type !== waiting.kind) return
    this.stopWaiting()
    if (type === 'layerInfo') this.onLayerInfo(waiting.token, data)
    else this.onExportMask(waiting.token, data)
  }

  destroy() {
    this.destroyed = true
    this.stopWaiting()
    this.current = null
  }

  // ---- steps ----------------------------------------------------------------

  onLayerInfoRejected(token, error) {
    if (!this.waits(token, 'layerInfo')) return
    const text = typeof error === 'string' ? error : String(error)
    const reason = JSON.stringify(text)
    if (isEditorPathError(text)) {
      this.openReopenDialog()
      this.cancel(reason, MASK_TEXTS.wrongPath)
    } else {
      this.cancel(reason, MASK_TEXTS.noArea)
    }
  }

  onLayerInfo(token, data) {
    const refusal = layerSizeRefusal(data)
    if (refusal) {
      this.cancel(refusal, refusal)
      return
    }
    this.waitFor(token, 'exportMask')
    this.invoke('export_mask', { pspath: this.editorPath() }).catch((error) => {
      if (!this.waits(token, 'exportMask')) return
      console.error(error)
      this.cancel(MASK_TEXTS.exportFailedLog, null)
    })
  }

  async onExportMask(token, data) {
    const parts = splitExportMask(data)
    if (parts.code) {
      this.cancel(parts.text, parts.text)
      return
    }
    const mask = await this.readFile(parts.maskPath)
    if (token !== this.current) return
    const inspected = mask ? await this.inspectMask(mask) : { readable: false }
    if (token !== this.current) return
    if (!inspected.readable) {
      this.cancel(MASK_TEXTS.maskUnreadLog, MASK_TEXTS.maskUnread)
      return
    }
    if (inspected.allBlack) {
      this.cancel(MASK_TEXTS.allBlackLog, this.texts.allBlack)
      return
    }
    const layer = await this.readFile(parts.layerPath)
    if (token !== this.current) return
    const decodes = layer ? await this.canDecode(layer) : false
    if (token !== this.current) return
    if (!decodes) {
      this.cancel(MASK_TEXTS.layerUnreadLog, MASK_TEXTS.layerUnread)
      return
    }
    const milliseconds = this.clock.now() - this.state.get_mask_origin_start_time
    this.state.mask_origin_time = milliseconds
    this.current = null
    this.emit('getMask', mask, layer, milliseconds)
    this.state.get_mask_origin_start_time = 0
    this.state.mask_origin_time = 0
  }

  // The export ends without pictures: its toast (none for null), then the
  // reason to the page.
  cancel(reason, shown) {
    this.end()
    if (shown) this.toast.error(shown)
    this.emit('cancelQueuing', reason)
  }

  end() {
    this.stopWaiting()
    this.current = null
    this.state.get_mask_origin_start_time = 0
    this.state.mask_origin_time = 0
  }

  editorPath() {
    return this.storage.getItem(StorageKey.photoshopPath)
  }

  // ---- waiting for the editor ----------------------------------------------

  waits(token, kind) {
    return !!this.waiting && this.waiting.token === token && this.waiting.kind === kind && token === this.current
  }

  waitFor(token, kind) {
    this.stopWaiting()
    const waiting = { token, kind, timer: null }
    waiting.timer = this.clock.setTimeout(() => {
      if (this.waiting !== waiting || token !== this.current) return
      this.waiting = null
      this.cancel(MASK_TEXTS.editorSilentLog(kind), MASK_TEXTS.editorSilent)
    }, EDITOR_WAIT_MS)
    this.waiting = waiting
  }

  stopWaiting() {
    if (this.waiting && this.waiting.timer !== null) this.clock.clearTimeout(this.waiting.timer)
    this.waiting = null
  }
}
