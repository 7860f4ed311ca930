// The work of a picture input (`ImageUpload`, and `OriginImageUpload` with
// its own editor command): a picture from the file dialog, from a drop, or
// from the editor's current selection ("PS上传"), each checked against its
// size limits; and the removal of the picture. The input emits `uploadImg`
// with the accepted data URL, or with the empty text when its picture goes.
//
// The editor's answer to "PS上传" carries no request identity, so the input
// acts on its message kind only while its own "PS上传" waits: a stray export
// (one posted by anyone to the socket, a late one) changes nothing. A wait
// without an answer ends after EDITOR_WAIT_MS with the busy state cleared.
//
// The owner hands in its reactive state (isUpload, randomKey) and:
//   command, message  the editor command of "PS上传" and its message kind
//   invoke      the command bridge: (name, args) -> promise
//   openFile    () -> promise of a chosen path, or null
//   readPath    (path) -> promise of a data URL, or null when unreadable
//   readDropped (file) -> promise of a data URL, or null when unreadable
//   imageSize   (data URL) -> promise of { width, height }, or null when it does not decode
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

export class ImageInput {
  constructor(options) {
    Object.assign(this, options)
    this.current = null // the token of the "PS上传" under way
    this.waiting = null // { token, timer }: waiting for the editor's message
    this.destroyed = false
  }

  // A click on the area: a picture from the file dialog.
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
    const url = await this.readPath(path)
    if (this.destroyed) return
    this.state.isUpload = false
    // A file that cannot be read changes nothing and shows nothing.
    if (!url) return
    if (url.length > MAX_UPLOAD_SIZE) {
      this.deleteImg()
      this.toast.error(UPLOAD_TEXTS.tooHeavy)
      return
    }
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
    this.current = token
    this.state.isUpload = true
    // The message can come before the command's reply: wait first, then ask.
    this.waitFor(token)
    this.invoke(this.command, { pspath: this.storage.getItem(StorageKey.photoshopPath) }).catch((error) => {
      if (!this.waiting || this.waiting.token !== token || token !== this.current) return
      const text = typeof error === 'string' ? error : String(error)
      this.end()
      if (isEditorPathError(text)) this.openReopenDialog()
      else this.toast.error(UPLOAD_TEXTS.uploadFailed)
    })
  }

  // Every editor message; only the input's own kind, while it waits, counts.
  onMessage(type, data) {
    const waiting = this.waiting
    if (type !== this.message || !waiting || waiting.token !== this.current) return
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
    const url = await this.readPath(typeof path === 'string' ? path : '')
    if (token !== this.current) return
    // A file that cannot be read fails to load.
    const size = url ? await this.imageSize(url) : null
    if (token !== this.current) return
    this.end()
    if (!size) {
      this.toast.error(UPLOAD_TEXTS.loadFailed)
      return
    }
    if (tooLarge(size) || tooSmall(size)) {
      this.deleteImg()
      this.toast.error(tooLarge(size) ? UPLOAD_TEXTS.tooLarge : UPLOAD_TEXTS.tooSmall)
      return
    }
    this.report(...USAGE.editor)
    this.emit('uploadImg', url)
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

  destroy() {
    this.destroyed = true
    this.stopWaiting()
    this.current = null
  }

  end() {
    this.stopWaiting()
    this.current = null
    this.state.isUpload = false
  }

  waitFor(token) {
    this.stopWaiting()
    const waiting = { token, timer: null }
    waiting.timer = this.clock.setTimeout(() => {
      if (this.waiting !== waiting || token !== this.current) return
      this.waiting = null
      this.end()
      this.toast.error(UPLOAD_TEXTS.editorSilent)
    }, EDITOR_WAIT_MS)
    this.waiting = waiting
  }

  stopWaiting() {
    if (this.waiting && this.waiting.timer !== null) this.clock.clearTimeout(this.waiting.timer)
    this.waiting = null
  }
}
