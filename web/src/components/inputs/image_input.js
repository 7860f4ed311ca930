// The work of a picture input (`ImageUpload`, and `OriginImageUpload` with
// its own editor command): a picture from the file dialog, from a drop, or
// from the editor's current selection ("PS上传"), each checked against its
// size limits; and the removal of the picture. The input emits `uploadImg`
// with the accepted data URL, or with the empty text when its picture goes.
// A picture counts only once it has decoded whole.
//
// The editor's answer to "PS上传" carries no request identity, so the input
// acts on its message kind only while a "PS上传" waits: a stray export (one
// posted by anyone to the socket, a late one) changes nothing. A wait
// without an answer ends after EDITOR_WAIT_MS with the busy state cleared.
// The wait lives in an EditorRequest that an owner may share among the
// inputs it builds one after another (the control slots build theirs anew
// for each slot shown): the answer to the user's request then goes to the
// input shown when it arrives.
//
// The owner hands in its reactive state (isUpload, randomKey) and:
//   command, message  the editor command of "PS上传" and its message kind
//   request     an EditorRequest shared with the inputs built before and
//               after this one (optional; by default the input's own)
//   invoke      the command bridge: (name, args) -> promise
//   openFile    () -> promise of a chosen path, or null
//   openPath    (path) -> promise of { length, read() } for a file the dialog
//               chose: the length of its data URL, known before reading, and
//               read() -> promise of the data URL or null; null when the file
//               cannot be opened
//   readPath    (path) -> promise of a data URL, or null when unreadable
//   readDropped (file) -> promise of a data URL, or null when unreadable
//   imageSize   (data URL) -> promise of { width, height }, or null when it does not decode whole
//   clock       { setTimeout(fn, ms), clearTimeout(id) }
//   toast       { error }
//   storage     local storage (the editor's path)
//   report      (ui_name, element_name): one usage event
//   emit        (event, ...args): the input's events
//   random      () -> a new key for the click target
//   openReopenDialog()  the stored editor path is wrong
import { errorCodeText } from '@/utils/editor_codes'
import { isEditorPathError } from '@/utils/editor_path'
import { StorageKey } from '@/utils/storage_keys'

export const EDITOR_WAIT_MS = 60000
// 5 × 1024 × 1024: characters of a data URL from the dialog, bytes of a
// dropped file.
export const MAX_UPLOAD_SIZE = 5 * 1024 * 1024
export const MAX_SIDE = 1024
export const MIN_SIDE = 128

export const UPLOAD_TEXTS = Object.freeze({
  tooHeavy: '图片大小不得超过5M',
  tooLarge: '图片尺寸不得超过1024*1024',
  tooSmall: '图片尺寸不得小于128*128',
  notImage: '请上传图片',
  loadFailed: '图片加载失败',
  uploadFailed: '上传失败',
  editorSilent: 'Photoshop未响应，请重试',
})

export const USAGE = Object.freeze({
  dialog: ['图片上传', '本地上传'],
  editor: ['图片上传', 'PS上传'],
})

const tooLarge = (size) => size.width > MAX_SIDE || size.height > MAX_SIDE
const tooSmall = (size) => size.width < MIN_SIDE || size.height < MIN_SIDE

// The "PS上传" under way and the input that takes its answer.
export class EditorRequest {
  constructor() {
    this.token = null // the request under way
    this.waiting = null // { token, cancel() }: waiting for the editor's message
    this.input = null // the input the answer goes to
  }

  // Ends the wait for good, without a word (its owner went away).
  cancel() {
    if (this.waiting) this.waiting.cancel()
    this.waiting = null
    this.token = null
    this.input = null
  }
}

export class ImageInput {
  constructor(options) {
    Object.assign(this, options)
    this.shared = !!options.request
    this.request = options.request || new EditorRequest()
    // The newest input takes the answers of a shared request.
    this.request.input = this
    this.destroyed = false
  }

  // A click on the area: a picture from the file dialog. A file too large
  // is refused from its size, before it is read.
  async handleFile() {
    if (this.destroyed || this.state.isUpload) return
    let path = null
    try {
      path = await this.openFile()
    } catch (error) {
      console.error(error)
    }
    if (this.destroyed || typeof path !== 'string' || path === '' || this.state.isUpload) return
    this.state.isUpload = true
    const file = await this.openPath(path)
    if (this.destroyed) return
    // A file that cannot be read changes nothing and shows nothing.
    if (!file) {
      this.state.isUpload = false
      return
    }
    if (file.length > MAX_UPLOAD_SIZE) {
      this.state.isUpload = false
      this.deleteImg()
      this.toast.error(UPLOAD_TEXTS.tooHeavy)
      return
    }
    const url = await file.read()
    if (this.destroyed) return
    this.state.isUpload = false
    if (!url) return
    const size = await this.imageSize(url)
    if (this.destroyed) return
    if (!size) {
      this.toast.error(UPLOAD_TEXTS.loadFailed)
      return
    }
    if (tooLarge(size)) {
      this.deleteImg()
      this.toast.error(UPLOAD_TEXTS.tooLarge)
      return
    }
    this.report(...USAGE.dialog)
    this.emit('uploadImg', url)
  }

  // "PS上传": the editor exports its current selection to a file.
  uploadImgByPs() {
    if (this.destroyed || this.state.isUpload) return
    const token = {}
    const request = this.request
    request.token = token
    request.input = this
    this.state.isUpload = true
    // The message can come before the command's reply: wait first, then ask.
    this.waitFor(token)
    this.invoke(this.command, { pspath: this.storage.getItem(StorageKey.photoshopPath) }).catch((error) => {
      if (!request.waiting || request.waiting.token !== token || token !== request.token) return
      const input = request.input
      const text = typeof error === 'string' ? error : String(error)
      this.endRequest()
      if (!input) return
      input.state.isUpload = false
      if (isEditorPathError(text)) input.openReopenDialog()
      else input.toast.error(UPLOAD_TEXTS.uploadFailed)
    })
  }

  // Every editor message; only the input's own kind, while a request waits,
  // counts, and only in the input the answer goes to.
  onMessage(type, data) {
    const request = this.request
    const waiting = request.waiting
    if (type !== this.message || !waiting || waiting.token !== request.token || request.input !== this) return
    this.stopWaiting()
    const text = errorCodeText(data)
    if (text !== null) {
      this.end()
      this.toast.error(text)
      return
    }
    this.processResponse(waiting.token, data)
  }

  async processResponse(token, path) {
    const request = this.request
    const url = await this.readPath(typeof path === 'string' ? path : '')
    if (token !== request.token) return
    // A file that cannot be read fails to load.
    const size = url ? await this.imageSize(url) : null
    if (token !== request.token) return
    // The input shown now: the one built since, if the owner built another.
    const input = request.input
    if (!input) return
    input.end()
    if (!size) {
      input.toast.error(UPLOAD_TEXTS.loadFailed)
      return
    }
    if (tooLarge(size) || tooSmall(size)) {
      input.deleteImg()
      input.toast.error(tooLarge(size) ? UPLOAD_TEXTS.tooLarge : UPLOAD_TEXTS.tooSmall)
      return
    }
    input.report(...USAGE.editor)
    input.emit('uploadImg', url)
  }

  // A drop on the area: only the first file counts. It ignores the busy
  // state, has no lower size limit and sends no usage event; a refused drop
  // keeps the picture shown.
  async drop(files) {
    if (this.destroyed || !files || !files.length) return
    const file = files[0]
    if (!String(file.type || '').includes('image')) {
      this.toast.error(UPLOAD_TEXTS.notImage)
      return
    }
    if (file.size > MAX_UPLOAD_SIZE) {
      this.toast.error(UPLOAD_TEXTS.tooHeavy)
      return
    }
    const url = await this.readDropped(file)
    const size = url ? await this.imageSize(url) : null
    if (this.destroyed) return
    if (!size) {
      this.toast.error(UPLOAD_TEXTS.loadFailed)
      return
    }
    if (tooLarge(size)) {
      this.toast.error(UPLOAD_TEXTS.tooLarge)
      return
    }
    this.emit('uploadImg', url)
  }

  // The close icon, and every removal of the picture: a new click target.
  deleteImg() {
    this.state.randomKey = this.random()
    this.emit('uploadImg', '')
  }

  // The input goes. Its own request ends with it; a shared one waits on for
  // the input built next (its owner cancels it when it goes itself).
  destroy() {
    this.destroyed = true
    if (this.request.input !== this) return
    if (this.shared) this.request.input = null
    else this.request.cancel()
  }

  end() {
    this.endRequest()
    this.state.isUpload = false
  }

  endRequest() {
    this.stopWaiting()
    this.request.token = null
  }

  waitFor(token) {
    this.stopWaiting()
    const request = this.request
    const clock = this.clock
    const waiting = { token, cancel: () => clock.clearTimeout(timer) }
    const timer = clock.setTimeout(() => {
      if (request.waiting !== waiting || token !== request.token) return
      request.waiting = null
      request.token = null
      const input = request.input
      if (!input) return
      input.state.isUpload = false
      input.toast.error(UPLOAD_TEXTS.editorSilent)
    }, EDITOR_WAIT_MS)
    request.waiting = waiting
  }

  stopWaiting() {
    if (this.request.waiting) this.request.waiting.cancel()
    this.request.waiting = null
  }
}
