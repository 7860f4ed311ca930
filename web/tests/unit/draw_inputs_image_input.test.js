// The picture inputs' work: the file dialog, "PS上传" from the editor's
// selection, drops and removal, with their size limits, texts, usage events
// and busy state, and the editor's export taken only while "PS上传" waits.
import { describe, expect, it } from 'vitest'
import {
  EDITOR_WAIT_MS,
  EditorRequest,
  ImageInput,
  MAX_UPLOAD_SIZE,
  UPLOAD_TEXTS,
  USAGE,
} from '@/components/inputs/image_input'
import { ErrorCode } from '@/utils/editor_codes'
import { flush, ManualClock, MemoryStorage } from './draw_run_support'

const EDITOR = 'C:\\PS\\Photoshop.exe'

// A data URL of `length` characters.
const urlOf = (length, type = 'png') => {
  const head = `data:image/${type};base64,`
  return head + 'A'.repeat(Math.max(0, length - head.length))
}
const SMALL = urlOf(200)

// A fake world. `files`: path -> data URL; `sizes`: data URL -> { width,
// height } (missing: does not decode whole); `dialog`: the paths the file
// dialog gives in turn; `commands`: name -> value | Error | fn; `editor`:
// what the export script posts (null: nothing); `request`: an EditorRequest
// shared with other inputs. `reads` lists every path whose bytes were read,
// `opened` every path the dialog's input opened.
function world({
  command = 'export_selection',
  message = 'exportSelection',
  files = {},
  sizes = {},
  dialog = [],
  commands = {},
  editor,
  storage = { photoshop_path: EDITOR },
  request,
} = {}) {
  const clock = new ManualClock()
  const calls = []
  const toasts = []
  const events = []
  const reports = []
  const reads = []
  const opened = []
  let dialogs = 0
  let keys = 0
  const state = { isUpload: false, randomKey: 0 }
  let input
  const scripted = {
    [command]: () => {
      if (editor !== null && editor !== undefined) clock.setTimeout(() => input.onMessage(message, editor), 5)
      return '200'
    },
    ...commands,
  }
  const answers = dialog.slice()
  input = new ImageInput({
    state,
    command,
    message,
    request,
    invoke: (name, args) => {
      calls.push({ name, args })
      const spec = scripted[name]
      if (spec === undefined) return Promise.reject(`command ${name} not found`)
      if (spec instanceof Error) return Promise.reject(spec.message)
      if (typeof spec === 'function') return Promise.resolve().then(() => spec(args))
      return Promise.resolve(spec)
    },
    openFile: async () => (answers.length ? answers.shift() : null),
    openPath: async (path) => {
      opened.push(path)
      if (!Object.prototype.hasOwnProperty.call(files, path)) return null
      return {
        length: files[path].length,
        read: async () => {
          reads.push(path)
          return files[path]
        },
      }
    },
    readPath: async (path) => {
      reads.push(path)
      return Object.prototype.hasOwnProperty.call(files, path) ? files[path] : null
    },
    readDropped: async (file) => file.url ?? null,
    imageSize: async (url) => sizes[url] || null,
    clock,
    toast: { error: (text) => toasts.push(text) },
    storage: new MemoryStorage(storage),
    report: (ui, element) => reports.push([ui, element]),
    emit: (event, ...args) => events.push([event, ...args]),
    random: () => {
      keys += 1
      return keys
    },
    openReopenDialog: () => {
      dialogs += 1
    },
  })
  return {
    input,
    clock,
    calls,
    toasts,
    events,
    reports,
    reads,
    opened,
    state,
    get dialogs() {
      return dialogs
    },
  }
}

const uploaded = (url) => [['uploadImg', url]]
const removed = [['uploadImg', '']]

describe('a picture from the file dialog', () => {
  // Each row: the file's data URL and size, then the toast, the events
  // and whether the dialog's usage event went out.
  const rows = [
    {
      name: 'a picture within the limits',
      url: SMALL,
      size: { width: 1024, height: 1024 },
      events: uploaded(SMALL),
      used: true,
    },
    { name: 'a small picture', url: SMALL, size: { width: 100, height: 100 }, events: uploaded(SMALL), used: true },
    {
      name: 'a picture 1025 wide',
      url: SMALL,
      size: { width: 1025, height: 512 },
      toast: UPLOAD_TEXTS.tooLarge,
      events: removed,
    },
    {
      name: 'a picture 1025 high',
      url: SMALL,
      size: { width: 512, height: 1025 },
      toast: UPLOAD_TEXTS.tooLarge,
      events: removed,
    },
    {
      name: 'a data URL of exactly 5 × 1024 × 1024 characters',
      url: urlOf(MAX_UPLOAD_SIZE),
      size: { width: 512, height: 512 },
      events: uploaded(urlOf(MAX_UPLOAD_SIZE)),
      used: true,
    },
    {
      name: 'a data URL one character longer (a file of about 4,000,000 bytes)',
      url: urlOf(MAX_UPLOAD_SIZE + 1),
      size: { width: 512, height: 512 },
      toast: UPLOAD_TEXTS.tooHeavy,
      events: removed,
    },
    { name: 'a file that is not a picture', url: SMALL, size: null, toast: UPLOAD_TEXTS.loadFailed, events: [] },
    {
      name: 'a picture cut after its header (does not decode whole)',
      url: SMALL,
      size: null,
      toast: UPLOAD_TEXTS.loadFailed,
      events: [],
    },
    { name: 'a file that cannot be read', url: null, size: null, events: [] },
  ]

  it.each(rows)('$name', async (row) => {
    const path = 'D:\\Pictures\\cat.png'
    const w = world({
      dialog: [path],
      files: row.url === null ? {} : { [path]: row.url },
      sizes: row.size ? { [row.url]: row.size } : {},
    })
    await w.input.handleFile()
    await flush()
    expect(w.opened).toEqual([path])
    // A file too large is refused from its size, before it is read.
    expect(w.reads).toEqual(row.url === null || row.toast === UPLOAD_TEXTS.tooHeavy ? [] : [path])
    expect(w.toasts).toEqual(row.toast ? [row.toast] : [])
    expect(w.events).toEqual(row.events)
    expect(w.reports).toEqual(row.used ? [USAGE.dialog] : [])
    expect(w.state.isUpload).toBe(false)
    // A removal gives the click target a new key.
    expect(w.state.randomKey).toBe(row.events === removed ? 1 : 0)
  })

  it('does nothing when the dialog is cancelled', async () => {
    const w = world({ dialog: [] })
    await w.input.handleFile()
    expect(w.reads).toEqual([])
    expect(w.events).toEqual([])
    expect(w.state.isUpload).toBe(false)
  })

  it('is busy while the file is read and ignores clicks meanwhile', async () => {
    const w = world({ dialog: ['/a.png', '/b.png'] })
    let finish
    w.input.openPath = async () => ({ length: 100, read: () => new Promise((resolve) => (finish = resolve)) })
    const first = w.input.handleFile()
    await flush()
    expect(w.state.isUpload).toBe(true)
    await w.input.handleFile()
    w.input.uploadImgByPs()
    expect(w.calls).toEqual([])
    finish(null)
    await first
    expect(w.state.isUpload).toBe(false)
  })

  it('refuses a file of any size above the limit at once, from its size alone', async () => {
    const w = world({ dialog: ['/huge.png'] })
    let reads = 0
    // A 70 MB picture: more than the program reads at all.
    w.input.openPath = async () => ({
      length: 'data:image/png;base64,'.length + Math.ceil(70_000_000 / 3) * 4,
      read: async () => {
        reads += 1
        return null
      },
    })
    await w.input.handleFile()
    expect(reads).toBe(0)
    expect(w.toasts).toEqual([UPLOAD_TEXTS.tooHeavy])
    expect(w.events).toEqual(removed)
    expect(w.state.isUpload).toBe(false)
  })
})

describe('"PS上传"', () => {
  const rows = [
    { name: 'a selection of 128 × 128', size: { width: 128, height: 128 }, events: uploaded(SMALL), used: true },
    { name: 'a selection of 1024 × 1024', size: { width: 1024, height: 1024 }, events: uploaded(SMALL), used: true },
    {
      name: 'a selection of 100 × 100',
      size: { width: 100, height: 100 },
      toast: UPLOAD_TEXTS.tooSmall,
      events: removed,
    },
    { name: 'a selection 127 high', size: { width: 512, height: 127 }, toast: UPLOAD_TEXTS.tooSmall, events: removed },
    {
      name: 'a selection 1025 wide',
      size: { width: 1025, height: 512 },
      toast: UPLOAD_TEXTS.tooLarge,
      events: removed,
    },
    { name: 'a file that does not decode', size: null, toast: UPLOAD_TEXTS.loadFailed, events: [] },
  ]

  it.each(rows)('$name', async (row) => {
    const path = 'C:\\Users\\u\\AppData\\Local\\Temp\\selection.png'
    const w = world({ editor: path, files: { [path]: SMALL }, sizes: row.size ? { [SMALL]: row.size } : {} })
    w.input.uploadImgByPs()
    expect(w.state.isUpload).toBe(true)
    await w.clock.advance(100)
    expect(w.calls).toEqual([{ name: 'export_selection', args: { pspath: EDITOR } }])
    expect(w.reads).toEqual([path])
    expect(w.toasts).toEqual(row.toast ? [row.toast] : [])
    expect(w.events).toEqual(row.events)
    expect(w.reports).toEqual(row.used ? [USAGE.editor] : [])
    expect(w.state.isUpload).toBe(false)
    expect(w.clock.pending()).toBe(0)
  })

  it('has no size limit in bytes', async () => {
    const big = urlOf(MAX_UPLOAD_SIZE * 2)
    const w = world({
      editor: '/tmp/s.png',
      files: { '/tmp/s.png': big },
      sizes: { [big]: { width: 1024, height: 1024 } },
    })
    w.input.uploadImgByPs()
    await w.clock.advance(100)
    expect(w.events).toEqual(uploaded(big))
  })

  it('reads an unreadable export as a picture that failed to load', async () => {
    const w = world({ editor: '/tmp/gone.png' })
    w.input.uploadImgByPs()
    await w.clock.advance(100)
    expect(w.toasts).toEqual([UPLOAD_TEXTS.loadFailed])
    expect(w.events).toEqual([])
    expect(w.state.isUpload).toBe(false)
  })

  it.each(Object.entries(ErrorCode))('the code %s shows its text and keeps the picture', async (code, text) => {
    const w = world({ editor: code })
    w.input.uploadImgByPs()
    await w.clock.advance(100)
    expect(w.toasts).toEqual([text])
    expect(w.events).toEqual([])
    expect(w.reads).toEqual([])
    expect(w.state.isUpload).toBe(false)
  })

  it.each([
    ['a path fragment', 'JSX execution failed: 系统找不到指定的文件。', true],
    ['a missing program here', 'JSX execution failed: No such file or directory (os error 2)', true],
    ['any other text', 'invalid args `pspath` for command `export_selection`: expected a string', false],
  ])('a rejection with %s', async (_case, error, dialog) => {
    const w = world({ commands: { export_selection: new Error(error) } })
    w.input.uploadImgByPs()
    await w.clock.advance(100)
    expect(w.dialogs).toBe(dialog ? 1 : 0)
    expect(w.toasts).toEqual(dialog ? [] : [UPLOAD_TEXTS.uploadFailed])
    expect(w.state.isUpload).toBe(false)
    expect(w.clock.pending()).toBe(0)
  })

  it('ends the wait after the editor stayed silent', async () => {
    const w = world({ editor: null })
    w.input.uploadImgByPs()
    await w.clock.advance(EDITOR_WAIT_MS - 1)
    expect(w.state.isUpload).toBe(true)
    await w.clock.advance(1)
    expect(w.state.isUpload).toBe(false)
    expect(w.toasts).toEqual([UPLOAD_TEXTS.editorSilent])
    // A late answer changes nothing.
    w.input.onMessage('exportSelection', '/tmp/late.png')
    await w.clock.advance(100)
    expect(w.reads).toEqual([])
    expect(w.events).toEqual([])
  })

  it('ignores the button while busy', async () => {
    const w = world({ editor: null })
    w.input.uploadImgByPs()
    w.input.uploadImgByPs()
    await w.clock.advance(10)
    expect(w.calls).toHaveLength(1)
  })

  it('takes no export while it does not wait, nor the other input kind', async () => {
    const w = world({ files: { '/tmp/s.png': SMALL }, sizes: { [SMALL]: { width: 512, height: 512 } } })
    w.input.onMessage('exportSelection', '/tmp/s.png')
    w.input.onMessage('exportSelection', '1000')
    await w.clock.advance(100)
    expect(w.reads).toEqual([])
    expect(w.toasts).toEqual([])
    w.input.uploadImgByPs()
    w.input.onMessage('exportSelectionBak', '/tmp/s.png')
    await w.clock.advance(100)
    expect(w.reads).toEqual([])
    expect(w.state.isUpload).toBe(true)
  })

  it('uses its own command and message in the source-image input', async () => {
    const w = world({
      command: 'export_selection_bak',
      message: 'exportSelectionBak',
      editor: '/tmp/s.png',
      files: { '/tmp/s.png': SMALL },
      sizes: { [SMALL]: { width: 512, height: 512 } },
    })
    w.input.uploadImgByPs()
    w.input.onMessage('exportSelection', '/tmp/other.png')
    await w.clock.advance(100)
    expect(w.calls.map((call) => call.name)).toEqual(['export_selection_bak'])
    expect(w.reads).toEqual(['/tmp/s.png'])
    expect(w.events).toEqual(uploaded(SMALL))
  })

  it('ignores a rejection that comes after the export arrived', async () => {
    let reject
    const w = world({ commands: { export_selection: () => new Promise((_, no) => (reject = no)) } })
    w.input.uploadImgByPs()
    w.input.onMessage('exportSelection', '1000')
    await flush()
    reject('找不到')
    await flush()
    expect(w.dialogs).toBe(0)
    expect(w.toasts).toEqual([ErrorCode['1000']])
  })

  it('does nothing after it is destroyed', async () => {
    const w = world({
      editor: '/tmp/s.png',
      files: { '/tmp/s.png': SMALL },
      sizes: { [SMALL]: { width: 512, height: 512 } },
    })
    w.input.uploadImgByPs()
    w.input.destroy()
    await w.clock.advance(EDITOR_WAIT_MS * 2)
    expect(w.events).toEqual([])
    expect(w.toasts).toEqual([])
  })
})

describe('"PS上传" of an input built anew while it waits (the control slots)', () => {
  const path = '/tmp/selection.png'
  const fine = { files: { [path]: SMALL }, sizes: { [SMALL]: { width: 512, height: 512 } } }

  it('gives the answer to the input built since, which takes the picture', async () => {
    const request = new EditorRequest()
    const first = world({ request, ...fine })
    first.input.uploadImgByPs()
    await first.clock.advance(10)
    first.input.destroy()
    const second = world({ request, ...fine })
    // Built anew: not busy, but the user's request still waits.
    expect(second.state.isUpload).toBe(false)
    second.input.onMessage('exportSelection', path)
    await second.clock.advance(10)
    expect(second.events).toEqual(uploaded(SMALL))
    expect(second.reports).toEqual([USAGE.editor])
    expect(first.events).toEqual([])
    expect(first.clock.pending()).toBe(0)
  })

  it('gives it to the input built since when the switch comes while the export is read', async () => {
    const request = new EditorRequest()
    const first = world({ request, ...fine })
    let finish
    first.input.readPath = () => new Promise((resolve) => (finish = resolve))
    first.input.uploadImgByPs()
    first.input.onMessage('exportSelection', path)
    await flush()
    first.input.destroy()
    const second = world({ request, ...fine })
    finish(SMALL)
    await flush()
    expect(second.events).toEqual(uploaded(SMALL))
    expect(first.events).toEqual([])
  })

  it('shows the refusal and the silence in the input built since', async () => {
    const request = new EditorRequest()
    const first = world({ request, ...fine })
    first.input.uploadImgByPs()
    first.input.destroy()
    const second = world({ request, ...fine })
    await first.clock.advance(EDITOR_WAIT_MS)
    expect(second.toasts).toEqual([UPLOAD_TEXTS.editorSilent])
    expect(first.toasts).toEqual([])
    // The wait is over: a late answer is nobody's.
    second.input.onMessage('exportSelection', path)
    await second.clock.advance(10)
    expect(second.events).toEqual([])
  })

  it('still ignores answers that nobody asked for', async () => {
    const request = new EditorRequest()
    world({ request, ...fine }).input.destroy()
    const second = world({ request, ...fine })
    second.input.onMessage('exportSelection', path)
    await second.clock.advance(10)
    expect(second.reads).toEqual([])
    expect(second.events).toEqual([])
  })

  it('ends the wait when the owner goes', async () => {
    const request = new EditorRequest()
    const first = world({ request, ...fine })
    first.input.uploadImgByPs()
    first.input.destroy()
    request.cancel()
    expect(first.clock.pending()).toBe(0)
    const second = world({ request, ...fine })
    second.input.onMessage('exportSelection', path)
    await second.clock.advance(EDITOR_WAIT_MS)
    expect(second.events).toEqual([])
    expect(second.toasts).toEqual([])
  })
})

describe('a drop', () => {
  const file = (type, size, url = SMALL) => ({ type, size, url })
  const rows = [
    {
      name: 'a PNG within the limits',
      files: [file('image/png', 3000)],
      size: { width: 800, height: 600 },
      events: uploaded(SMALL),
    },
    {
      name: 'a picture of 100 × 100',
      files: [file('image/jpeg', 3000)],
      size: { width: 100, height: 100 },
      events: uploaded(SMALL),
    },
    {
      name: 'a file of 4,000,000 bytes',
      files: [file('image/png', 4_000_000)],
      size: { width: 1024, height: 1024 },
      events: uploaded(SMALL),
    },
    {
      name: 'a file of 5 × 1024 × 1024 bytes',
      files: [file('image/png', MAX_UPLOAD_SIZE)],
      size: { width: 10, height: 10 },
      events: uploaded(SMALL),
    },
    {
      name: 'one byte more',
      files: [file('image/png', MAX_UPLOAD_SIZE + 1)],
      toast: UPLOAD_TEXTS.tooHeavy,
      events: [],
    },
    { name: 'a text file', files: [file('text/plain', 10)], toast: UPLOAD_TEXTS.notImage, events: [] },
    { name: 'a file without a type', files: [file('', 10)], toast: UPLOAD_TEXTS.notImage, events: [] },
    {
      name: 'a picture 1025 wide',
      files: [file('image/png', 10)],
      size: { width: 1025, height: 10 },
      toast: UPLOAD_TEXTS.tooLarge,
      events: [],
    },
    {
      name: 'a picture that does not decode',
      files: [file('image/png', 10)],
      toast: UPLOAD_TEXTS.loadFailed,
      events: [],
    },
    {
      name: 'a file that cannot be read',
      files: [file('image/png', 10, null)],
      toast: UPLOAD_TEXTS.loadFailed,
      events: [],
    },
    {
      name: 'two files: only the first counts',
      files: [file('text/plain', 10), file('image/png', 10)],
      size: { width: 10, height: 10 },
      toast: UPLOAD_TEXTS.notImage,
      events: [],
    },
    { name: 'no file', files: [], events: [] },
    { name: 'no file list', files: null, events: [] },
  ]

  it.each(rows)('$name', async (row) => {
    const w = world({ sizes: row.size ? { [SMALL]: row.size } : {} })
    await w.input.drop(row.files)
    expect(w.toasts).toEqual(row.toast ? [row.toast] : [])
    expect(w.events).toEqual(row.events)
    // Drops send no usage event and never remove the picture shown.
    expect(w.reports).toEqual([])
    expect(w.state.randomKey).toBe(0)
  })

  it('is taken while an upload is busy', async () => {
    const w = world({ editor: null, sizes: { [SMALL]: { width: 10, height: 10 } } })
    w.input.uploadImgByPs()
    await w.input.drop([file('image/png', 10)])
    expect(w.events).toEqual(uploaded(SMALL))
    expect(w.state.isUpload).toBe(true)
  })
})

describe('removal', () => {
  it('gives the click target a new key each time and empties the picture', () => {
    const w = world()
    w.input.deleteImg()
    w.input.deleteImg()
    expect(w.state.randomKey).toBe(2)
    expect(w.events).toEqual([...removed, ...removed])
  })
})

describe('texts', () => {
  it('are the inputs’ own', () => {
    expect(UPLOAD_TEXTS).toMatchObject({
      tooHeavy: '图片大小不得超过5M',
      tooLarge: '图片尺寸不得超过1024*1024',
      tooSmall: '图片尺寸不得小于128*128',
      notImage: '请上传图片',
      loadFailed: '图片加载失败',
      uploadFailed: '上传失败',
    })
    expect(USAGE).toEqual({ dialog: ['图片上传', '本地上传'], editor: ['图片上传', 'PS上传'] })
  })
})
