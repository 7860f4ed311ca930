// Inserting a saved result as a layer of the editor's document. It takes two
// script runs: `execute_add_image_jsx` makes the editor report its selection
// (message `selectionBoundsByResult`), then `add_image` hands the file and
// the place to `addImage.jsx`, which answers with the message `addImage`.
//
// The messages carry no request identity, so an insertion acts on one only
// while it waits for that kind: a stray `selectionBoundsByResult` (another
// page's, a late one, one posted by anyone to the socket) inserts nothing.
// One insertion runs at a time; it ends at the editor's answer, at a
// rejected command, or when no answer came within INSERT_WAIT_MS.
//
// The owner hands in its reactive state (insertLoading, insertPath,
// position) and everything the insertion talks to, so tests drive it with
// plain objects:
//   invoke    the command bridge: (name, args) -> promise
//   osType    () -> promise of the shell's system name, which decides
//             whether "\" separates folders in the file's path
//   clock     { setTimeout(fn, ms), clearTimeout(id) }
//   toast     { error, success }
//   storage   local storage (the editor's path)
//   onEditorPathError()  the stored editor path is wrong: the page shows its dialog
import { isEditorPathError } from '@/utils/editor_path'
import { ErrorCode, errorCodeText, SuccessCode } from '@/utils/editor_codes'
import { systemName, withForwardSlashes } from '@/utils/local_paths'
import { StorageKey } from '@/utils/storage_keys'

export const INSERT_WAIT_MS = 60000

export const INSERT_TEXTS = Object.freeze({
  // The editor's own text for a script that went wrong; also shown for
  // answers that are neither a code nor a result.
  scriptFailed: ErrorCode['1011'],
  editorSilent: 'Photoshop未响应，请重试',
})

export const EMPTY_POSITION = Object.freeze({ x: 0, y: 0, width: 0, height: 0, pxWidth: 0, pxHeight: 0 })

const INT32_MIN = -2147483648
const INT32_MAX = 2147483647
const WHOLE = /^-?\d+$/

const isInt32 = (value) => Number.isSafeInteger(value) && value >= INT32_MIN && value <= INT32_MAX

// Reads the selection message of an insertion:
//   { code, text }  one of the editor's error codes
//   { position }    eight whole numbers: left, top, right, bottom in the
//                   ruler unit, then the same in pixels
//   { invalid: true } anything else, also sizes `add_image` cannot take
//                   (it takes 32-bit whole numbers)
export function parseInsertBounds(data) {
  const text = errorCodeText(data)
  if (text !== null) return { code: data, text }
  if (typeof data !== 'string') return { invalid: true }
  const parts = data.split(',')
  if (parts.length !== 8 || !parts.every((part) => WHOLE.test(part))) return { invalid: true }
  const [l, t, r, b, pl, pt, pr, pb] = parts.map(Number)
  const position = { x: l, y: t, width: r - l, height: b - t, pxWidth: pr - pl, pxHeight: pb - pt }
  if (!Object.values(position).every(isInt32)) return { invalid: true }
  return { position }
}

// What the `addImage` answer means: { ok, text } with the text to show.
// Only "2000" is a success; a code shows its text; anything else counts as
// a failed script.
export function addImageOutcome(data) {
  if (data === '2000') return { ok: true, text: SuccessCode['2000'] }
  const text = errorCodeText(data)
  return { ok: false, text: text !== null ? text : INSERT_TEXTS.scriptFailed }
}

// The file address `add_image` takes: on Windows the path with "/" for
// every "\"; elsewhere, where "\" belongs to a name, the path as it is.
export function insertUrl(path, os) {
  return withForwardSlashes(path || '', os)
}

export class ResultInsertion {
  constructor(options) {
    Object.assign(this, options)
    this.current = null // the token of the insertion under way
    this.waiting = null // { kind, token, timer }
    this.destroyed = false
  }

  // A click on a tile. Ignored while an insertion waits; returns whether
  // one started.
  start(path) {
    if (this.destroyed || this.current || this.state.insertLoading) return false
    const token = {}
    this.current = token
    this.state.insertLoading = true
    this.state.insertPath = path
    // The message can come before the command's reply: wait first, then ask.
    this.waitFor(token, 'selectionBoundsByResult')
    this.invoke('execute_add_image_jsx', { pspath: this.editorPath() }).catch((error) => this.rejected(token, error))
    return true
  }

  // Every editor message; only the one the insertion waits for counts.
  onMessage(type, data) {
    const waiting = this.waiting
    if (!waiting || waiting.token !== this.current || type !== waiting.kind) return
    this.stopWaiting()
    if (type === 'selectionBoundsByResult') this.onBounds(waiting.token, data)
    else this.onAdded(data)
  }

  destroy() {
    this.destroyed = true
    this.stopWaiting()
    this.current = null
  }

  // ---- steps ----------------------------------------------------------------

  onBounds(token, data) {
    const parsed = parseInsertBounds(data)
    if (parsed.code) {
      this.state.position = { ...EMPTY_POSITION }
      this.end()
      this.toast.error(parsed.text)
      return
    }
    if (parsed.invalid) {
      this.end()
      this.toast.error(INSERT_TEXTS.scriptFailed)
      return
    }
    const position = parsed.position
    this.state.position = position
    // The message can come before the command's reply: wait first, then ask.
    this.waitFor(token, 'addImage')
    systemName(this.osType).then((os) => {
      if (this.destroyed || token !== this.current) return
      this.invoke('add_image', {
        url: insertUrl(this.state.insertPath, os),
        x: position.x,
        y: position.y,
        width: position.width,
        height: position.height,
        pspath: this.editorPath(),
      }).catch((error) => this.rejected(token, error))
    })
  }

  onAdded(data) {
    const outcome = addImageOutcome(data)
    this.end()
    if (outcome.ok) this.toast.success(outcome.text)
    else this.toast.error(outcome.text)
  }

  // A script command was refused (the editor could not be started, an
  // argument was refused): the insertion ends without a toast; a wrong
  // editor path opens the path dialog.
  rejected(token, error) {
    if (token !== this.current) return
    this.end()
    if (isEditorPathError(String(error))) this.onEditorPathError()
  }

  end() {
    this.stopWaiting()
    this.current = null
    this.state.insertLoading = false
  }

  editorPath() {
    return this.storage.getItem(StorageKey.photoshopPath)
  }

  // ---- waiting for the editor ----------------------------------------------

  waitFor(token, kind) {
    this.stopWaiting()
    const waiting = { token, kind, timer: null }
    waiting.timer = this.clock.setTimeout(() => {
      if (this.waiting !== waiting || token !== this.current) return
      this.waiting = null
      this.end()
      this.toast.error(INSERT_TEXTS.editorSilent)
    }, INSERT_WAIT_MS)
    this.waiting = waiting
  }

  stopWaiting() {
    if (this.waiting && this.waiting.timer !== null) this.clock.clearTimeout(this.waiting.timer)
    this.waiting = null
  }
}
