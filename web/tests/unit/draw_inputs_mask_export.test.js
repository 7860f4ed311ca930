// The redraw and erase areas' export: the layer check, the mask export, the
// two file reads, the all-black refusal and the hand-over, each way it can
// end, and acting on editor messages only while it waits for them.
import { describe, expect, it } from 'vitest'
import { AREA_TEXTS, EDITOR_WAIT_MS, MASK_TEXTS, MaskExport } from '@/components/inputs/mask_export'
import { ErrorCode } from '@/utils/editor_codes'
import { ManualClock, MemoryStorage } from './draw_run_support'

const EDITOR = 'C:\\Program Files\\Adobe\\Photoshop 2024\\Photoshop.exe'
const MASK_PATH = 'C:\\Temp\\mask.png'
const LAYER_PATH = 'C:\\Temp\\layer.png'
const MASK_URL = 'data:image/png;base64,TUFTSw=='
const LAYER_URL = 'data:image/png;base64,TEFZRVI='

// A fake editor and browser. `commands`: name -> value | Error | fn(args);
// `editor`: what the scripts post (kind -> data; null posts nothing);
// `files`: path -> data URL; `masks`: data URL -> { readable, allBlack };
// `pictures`: data URLs that decode. `delay` ms between a command and its
// message.
function world({
  area = 'redraw',
  commands = {},
  editor = {},
  files = { [MASK_PATH]: MASK_URL, [LAYER_PATH]: LAYER_URL },
  masks = { [MASK_URL]: { readable: true, allBlack: false } },
  pictures = [MASK_URL, LAYER_URL],
  storage = { photoshop_path: EDITOR },
} = {}) {
  const clock = new ManualClock()
  const calls = []
  const toasts = []
  const events = []
  const reads = []
  let dialogs = 0
  const posts = { layerInfo: 'Layer 1;512 px;512 px', exportMask: `${MASK_PATH};${LAYER_PATH}`, ...editor }
  const state = { get_mask_origin_start_time: 0, mask_origin_time: 0 }
  let exporter
  const post = (kind) => {
    if (posts[kind] === null) return
    clock.setTimeout(() => exporter.onMessage(kind, posts[kind]), 5)
  }
  const scripted = {
    get_layer_info: () => {
      post('layerInfo')
      return '200'
    },
    export_mask: () => {
      post('exportMask')
      return '200'
    },
    ...commands,
  }
  exporter = new MaskExport({
    state,
    texts: AREA_TEXTS[area],
    invoke: (name, args) => {
      calls.push({ name, args })
      const spec = scripted[name]
      if (spec === undefined) return Promise.reject(`command ${name} not found`)
      if (spec instanceof Error) return Promise.reject(spec.message)
      if (typeof spec === 'function') return Promise.resolve().then(() => spec(args))
      return Promise.resolve(spec)
    },
    readFile: async (path) => {
      reads.push(path)
      return Object.prototype.hasOwnProperty.call(files, path) ? files[path] : null
    },
    inspectMask: async (url) => masks[url] || { readable: false },
    canDecode: async (url) => pictures.includes(url),
    clock,
    toast: { error: (text) => toasts.push(text) },
    storage: new MemoryStorage(storage),
    emit: (event, ...args) => events.push([event, ...args]),
    openReopenDialog: () => {
      dialogs += 1
    },
  })
  return {
    exporter,
    clock,
    calls,
    toasts,
    events,
    reads,
    state,
    get dialogs() {
      return dialogs
    },
    commandNames: () => calls.map((call) => call.name),
    async run(ms = 100) {
      exporter.handleImage()
      await clock.advance(ms)
    },
  }
}

describe('a successful export', () => {
  it('hands both pictures and the time it took to the page, then is idle', async () => {
    const w = world()
    w.exporter.handleImage()
    expect(w.state.get_mask_origin_start_time).toBe(w.clock.now())
    const started = w.clock.now()
    await w.clock.advance(100)
    expect(w.calls).toEqual([
      { name: 'get_layer_info', args: { pspath: EDITOR } },
      { name: 'export_mask', args: { pspath: EDITOR } },
    ])
    expect(w.reads).toEqual([MASK_PATH, LAYER_PATH])
    expect(w.events).toHaveLength(1)
    const [event, mask, layer, ms] = w.events[0]
    expect([event, mask, layer]).toEqual(['getMask', MASK_URL, LAYER_URL])
    expect(ms).toBe(10) // two messages, 5 ms each
    expect(ms).toBeGreaterThanOrEqual(0)
    expect(w.clock.now() - started).toBeGreaterThanOrEqual(ms)
    expect(w.state).toEqual({ get_mask_origin_start_time: 0, mask_origin_time: 0 })
    expect(w.toasts).toEqual([])
    expect(w.clock.pending()).toBe(0)
  })

  it('sends the stored editor path, or none', async () => {
    const w = world({ storage: {} })
    await w.run()
    expect(w.calls.map((call) => call.args)).toEqual([{ pspath: null }, { pspath: null }])
  })

  it('takes a layerInfo that comes before the command answers', async () => {
    const w = world({ commands: { get_layer_info: () => new Promise(() => {}) } })
    w.exporter.handleImage()
    w.exporter.onMessage('layerInfo', 'Layer 1;512 px;512 px')
    await w.clock.advance(100)
    expect(w.events.map(([event]) => event)).toEqual(['getMask'])
  })
})

describe('every way the export ends without pictures', () => {
  // Each row: the world, the toast (null: none), the reason, the commands
  // asked, whether the path dialog opened.
  const rows = [
    {
      name: 'get_layer_info rejected with a path fragment',
      world: { commands: { get_layer_info: new Error('JSX execution failed: 系统找不到指定的文件。 (os error 2)') } },
      toast: MASK_TEXTS.wrongPath,
      reason: JSON.stringify('JSX execution failed: 系统找不到指定的文件。 (os error 2)'),
      commands: ['get_layer_info'],
      dialog: true,
    },
    {
      name: 'get_layer_info rejected for lack of elevation',
      world: { commands: { get_layer_info: new Error('请求的操作需要提升。 (os error 740)') } },
      toast: MASK_TEXTS.wrongPath,
      reason: '"请求的操作需要提升。 (os error 740)"',
      commands: ['get_layer_info'],
      dialog: true,
    },
    {
      name: 'get_layer_info rejected otherwise',
      world: { commands: { get_layer_info: new Error('invalid args `pspath` for command `get_layer_info`: "x"') } },
      toast: MASK_TEXTS.noArea,
      reason: JSON.stringify('invalid args `pspath` for command `get_layer_info`: "x"'),
      commands: ['get_layer_info'],
      dialog: false,
    },
    {
      name: 'a layer 1025 wide',
      world: { editor: { layerInfo: 'Layer 1;1025 px;512 px' } },
      toast: '当前图层宽高不得大于1024',
      reason: '当前图层宽高不得大于1024',
      commands: ['get_layer_info'],
    },
    {
      name: 'a layer 127 high',
      world: { editor: { layerInfo: 'Layer 1;512 px;127 px' } },
      toast: '当前图层宽高不得小于128',
      reason: '当前图层宽高不得小于128',
      commands: ['get_layer_info'],
    },
    {
      name: 'an empty size field',
      world: { editor: { layerInfo: 'Layer 1;;512 px' } },
      toast: '当前图层宽高不得小于128',
      reason: '当前图层宽高不得小于128',
      commands: ['get_layer_info'],
    },
    {
      name: 'export_mask rejected',
      world: { commands: { export_mask: new Error('JSX execution failed: Broken pipe (os error 32)') } },
      toast: null,
      reason: '执行脚本失败，获取mask失败',
      commands: ['get_layer_info', 'export_mask'],
    },
    {
      name: 'export_mask rejected with a path fragment',
      world: { commands: { export_mask: new Error('找不到文件') } },
      toast: null,
      reason: '执行脚本失败，获取mask失败',
      commands: ['get_layer_info', 'export_mask'],
      dialog: false,
    },
    {
      name: 'the code 1007',
      world: { editor: { exportMask: '1007' } },
      toast: '导出蒙层失败',
      reason: '导出蒙层失败',
      commands: ['get_layer_info', 'export_mask'],
    },
    {
      name: 'a mask file that cannot be read',
      world: { files: { [LAYER_PATH]: LAYER_URL } },
      toast: 'mask获取失败',
      reason: 'base64获取失败，导致获取mask失败',
      commands: ['get_layer_info', 'export_mask'],
    },
    {
      name: 'a mask that is not a picture',
      world: { masks: {} },
      toast: 'mask获取失败',
      reason: 'base64获取失败，导致获取mask失败',
      commands: ['get_layer_info', 'export_mask'],
    },
    {
      name: 'an all-black mask in redraw',
      world: { masks: { [MASK_URL]: { readable: true, allBlack: true } } },
      toast: '局部重绘不可全选，请重新选择',
      reason: '由于全选导致获取mask失败',
      commands: ['get_layer_info', 'export_mask'],
    },
    {
      name: 'an all-black mask in erase',
      world: { area: 'erase', masks: { [MASK_URL]: { readable: true, allBlack: true } } },
      toast: '智能擦除不可全选，请重新选择',
      reason: '由于全选导致获取mask失败',
      commands: ['get_layer_info', 'export_mask'],
    },
    {
      name: 'a layer file that cannot be read',
      world: { files: { [MASK_PATH]: MASK_URL } },
      toast: '原图获取失败',
      reason: '文件中文乱码，导致获取原图失败',
      commands: ['get_layer_info', 'export_mask'],
    },
    {
      name: 'a layer that is not a picture',
      world: { pictures: [MASK_URL] },
      toast: '原图获取失败',
      reason: '文件中文乱码，导致获取原图失败',
      commands: ['get_layer_info', 'export_mask'],
    },
    {
      name: 'exportMask data without ";"',
      world: { editor: { exportMask: MASK_PATH } },
      toast: '原图获取失败',
      reason: '文件中文乱码，导致获取原图失败',
      commands: ['get_layer_info', 'export_mask'],
    },
    {
      name: 'no layerInfo within the wait',
      world: { editor: { layerInfo: null } },
      wait: EDITOR_WAIT_MS,
      toast: MASK_TEXTS.editorSilent,
      reason: 'Photoshop未响应，未收到layerInfo消息',
      commands: ['get_layer_info'],
    },
    {
      name: 'a get_layer_info that never answers',
      world: { commands: { get_layer_info: () => new Promise(() => {}) } },
      wait: EDITOR_WAIT_MS,
      toast: MASK_TEXTS.editorSilent,
      reason: 'Photoshop未响应，未收到layerInfo消息',
      commands: ['get_layer_info'],
    },
    {
      name: 'no exportMask within the wait',
      world: { editor: { exportMask: null } },
      wait: EDITOR_WAIT_MS,
      toast: MASK_TEXTS.editorSilent,
      reason: 'Photoshop未响应，未收到exportMask消息',
      commands: ['get_layer_info', 'export_mask'],
    },
  ]

  it.each(rows)('$name', async (row) => {
    const w = world(row.world)
    w.exporter.handleImage()
    await w.clock.advance(row.wait ? row.wait - 100 : 100)
    if (row.wait) {
      expect(w.events).toEqual([])
      await w.clock.advance(200)
    }
    expect(w.events).toEqual([['cancelQueuing', row.reason]])
    expect(w.toasts).toEqual(row.toast === null ? [] : [row.toast])
    expect(w.commandNames()).toEqual(row.commands)
    expect(w.dialogs).toBe(row.dialog ? 1 : 0)
    expect(w.state).toEqual({ get_mask_origin_start_time: 0, mask_origin_time: 0 })
    expect(w.clock.pending()).toBe(0)
    // Nothing that comes later changes the outcome.
    w.exporter.onMessage('layerInfo', 'Layer 1;512 px;512 px')
    w.exporter.onMessage('exportMask', `${MASK_PATH};${LAYER_PATH}`)
    await w.clock.advance(EDITOR_WAIT_MS * 2)
    expect(w.events).toHaveLength(1)
  })

  it.each(Object.entries(ErrorCode))('the code %s shows and logs its text', async (code, text) => {
    const w = world({ editor: { exportMask: code } })
    await w.run()
    expect(w.toasts).toEqual([text])
    expect(w.events).toEqual([['cancelQueuing', text]])
    expect(w.reads).toEqual([])
  })

  it('reads the layer size as data, never as a code', async () => {
    const w = world({ editor: { layerInfo: '1007' } })
    await w.run()
    expect(w.commandNames()).toEqual(['get_layer_info', 'export_mask'])
    expect(w.events.map(([event]) => event)).toEqual(['getMask'])
  })
})

describe('editor messages outside a wait', () => {
  it('starts nothing on a stray layerInfo or exportMask', async () => {
    const w = world()
    w.exporter.onMessage('layerInfo', 'Layer 1;512 px;512 px')
    w.exporter.onMessage('exportMask', `${MASK_PATH};${LAYER_PATH}`)
    await w.clock.advance(100)
    expect(w.calls).toEqual([])
    expect(w.reads).toEqual([])
    expect(w.events).toEqual([])
  })

  it('ignores an exportMask while it waits for layerInfo, and other kinds', async () => {
    const w = world({ editor: { layerInfo: null } })
    w.exporter.handleImage()
    await w.clock.advance(10)
    w.exporter.onMessage('exportMask', `${MASK_PATH};${LAYER_PATH}`)
    w.exporter.onMessage('selectionBounds', '0,0,10,10,0,0,10,10')
    w.exporter.onMessage('exportSelection', '/tmp/selection.png')
    await w.clock.advance(10)
    expect(w.reads).toEqual([])
    expect(w.commandNames()).toEqual(['get_layer_info'])
    w.exporter.onMessage('layerInfo', 'Layer 1;512 px;512 px')
    await w.clock.advance(100)
    expect(w.events.map(([event]) => event)).toEqual(['getMask'])
  })

  it('acts on one exportMask only', async () => {
    const w = world()
    w.exporter.handleImage()
    await w.clock.advance(100)
    w.exporter.onMessage('exportMask', `${MASK_PATH};${LAYER_PATH}`)
    await w.clock.advance(100)
    expect(w.events).toHaveLength(1)
  })

  it('ignores a rejection that comes after the layer size arrived', async () => {
    let reject
    const w = world({ commands: { get_layer_info: () => new Promise((_, no) => (reject = no)) } })
    w.exporter.handleImage()
    w.exporter.onMessage('layerInfo', 'Layer 1;512 px;512 px')
    await w.clock.advance(2)
    reject('找不到 the program')
    await w.clock.advance(100)
    expect(w.dialogs).toBe(0)
    expect(w.events.map(([event]) => event)).toEqual(['getMask'])
  })

  it('does nothing more once destroyed', async () => {
    const w = world()
    w.exporter.handleImage()
    await w.clock.advance(6)
    w.exporter.destroy()
    await w.clock.advance(EDITOR_WAIT_MS * 2)
    expect(w.events).toEqual([])
    expect(w.toasts).toEqual([])
    expect(w.clock.pending()).toBe(0)
    const asked = w.calls.length
    w.exporter.handleImage()
    expect(w.calls).toHaveLength(asked)
  })

  it('drops an earlier export when a new run starts', async () => {
    const w = world({ editor: { exportMask: null } })
    w.exporter.handleImage()
    await w.clock.advance(100)
    w.exporter.handleImage()
    await w.clock.advance(EDITOR_WAIT_MS + 100)
    expect(w.events).toEqual([['cancelQueuing', 'Photoshop未响应，未收到exportMask消息']])
  })
})

describe('area texts', () => {
  it('differ only in the words of each area', () => {
    expect(AREA_TEXTS).toEqual({
      redraw: { title: '重绘区域', hintEnd: '中选取需要局部重绘的区域', allBlack: '局部重绘不可全选，请重新选择' },
      erase: { title: '擦除区域', hintEnd: '中选取需要擦除的区域', allBlack: '智能擦除不可全选，请重新选择' },
    })
  })
})
