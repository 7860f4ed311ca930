// Inserting a saved result as a layer: reading the editor's selection, the
// editor's answer, and the insertion acting only on the messages it waits for.
import { describe, expect, it } from 'vitest'
import {
  addImageOutcome,
  EMPTY_POSITION,
  INSERT_TEXTS,
  INSERT_WAIT_MS,
  insertUrl,
  parseInsertBounds,
  ResultInsertion,
} from '@/components/results/insertion'
import { ErrorCode } from '@/utils/editor_codes'
import { flush, ManualClock, MemoryStorage } from './draw_run_support'

const EDITOR = 'C:\\Program Files\\Adobe\\Photoshop.exe'

describe('selection data of an insertion', () => {
  it.each([
    ['100,50,612,562,100,50,612,562', { x: 100, y: 50, width: 512, height: 512, pxWidth: 512, pxHeight: 512 }],
    ['10,20,110,70,0,0,200,100', { x: 10, y: 20, width: 100, height: 50, pxWidth: 200, pxHeight: 100 }],
    ['-5,-10,5,10,0,0,10,20', { x: -5, y: -10, width: 10, height: 20, pxWidth: 10, pxHeight: 20 }],
    ['0,0,0,0,0,0,0,0', { x: 0, y: 0, width: 0, height: 0, pxWidth: 0, pxHeight: 0 }],
  ])('%s gives its place', (data, position) => {
    expect(parseInsertBounds(data)).toEqual({ position })
  })

  it.each(Object.entries(ErrorCode))('code %s gives its text', (code, text) => {
    expect(parseInsertBounds(code)).toEqual({ code, text })
  })

  it.each([
    ['fractions', '10.5,20,110,70,0,0,200,100'],
    ['seven numbers', '10,20,110,70,0,0,200'],
    ['nine numbers', '10,20,110,70,0,0,200,100,1'],
    ['a word', '10,20,abc,70,0,0,200,100'],
    ['an empty field', '10,,110,70,0,0,200,100'],
    ['blanks', '10, 20,110,70,0,0,200,100'],
    ['an exponent', '1e2,20,110,70,0,0,200,100'],
    ['a size beyond 32 bits', '-2147483648,0,2147483647,10,0,0,1,1'],
    ['a number beyond 32 bits', '0,0,10,10,0,0,10,99999999999'],
    ['the success code', '2000'],
    ['1009, which is no code', '1009'],
    ['the empty text', ''],
    ['no text', null],
    ['a number', 1000],
  ])('%s is invalid', (_case, data) => {
    expect(parseInsertBounds(data)).toEqual({ invalid: true })
  })
})

describe('the editor answer to add_image', () => {
  it.each([
    ['2000', { ok: true, text: '图片插入成功' }],
    ['1010', { ok: false, text: '绘图失败，请检查Photoshop是否打开' }],
    ['1005', { ok: false, text: '图片已存在' }],
    ['2001', { ok: false, text: INSERT_TEXTS.scriptFailed }],
    ['', { ok: false, text: INSERT_TEXTS.scriptFailed }],
    [2000, { ok: false, text: INSERT_TEXTS.scriptFailed }],
  ])('%j means %j', (data, outcome) => {
    expect(addImageOutcome(data)).toEqual(outcome)
  })

  // "\\" separates folders on Windows only; elsewhere it belongs to a name.
  it.each([
    ['windows', 'D:\\out\\qmv_1_1234.png', 'D:/out/qmv_1_1234.png'],
    ['windows', '/home/u/Downloads/qmv_1_2.png', '/home/u/Downloads/qmv_1_2.png'],
    ['linux', '/home/u/a\\b/qmv_1_2.png', '/home/u/a\\b/qmv_1_2.png'],
    ['linux', '/home/u/Downloads/qmv_1_2.png', '/home/u/Downloads/qmv_1_2.png'],
    ['darwin', '/Users/u/a\\b/qmv_1_2.png', '/Users/u/a\\b/qmv_1_2.png'],
    [null, '/home/u/a\\b/qmv_1_2.png', '/home/u/a\\b/qmv_1_2.png'],
    ['windows', '', ''],
    ['linux', '', ''],
  ])('on %s the address of %s is %s', (os, path, url) => {
    expect(insertUrl(path, os)).toBe(url)
  })
})

// A fake world: commands answer as scripted, toasts and calls are recorded;
// the shell runs on `os`.
function world({ commands = {}, storage = { photoshop_path: EDITOR }, os = 'windows' } = {}) {
  const calls = []
  const toasts = []
  const clock = new ManualClock()
  const state = { insertLoading: false, insertPath: '', position: { ...EMPTY_POSITION } }
  let pathErrors = 0
  const insertion = new ResultInsertion({
    state,
    clock,
    storage: new MemoryStorage(storage),
    toast: {
      error: (text) => toasts.push(['error', text]),
      success: (text) => toasts.push(['success', text]),
    },
    invoke(name, args) {
      calls.push([name, args])
      const answer = commands[name]
      if (answer instanceof Error) return Promise.reject(answer.message)
      return Promise.resolve(answer === undefined ? '200' : answer)
    },
    osType: async () => os,
    onEditorPathError: () => {
      pathErrors += 1
    },
  })
  return { insertion, state, calls, toasts, clock, pathErrors: () => pathErrors }
}

describe('an insertion', () => {
  it.each([
    ['on Windows with "\\" between folders', 'windows', 'D:\\out\\qmv_1_1234.png', 'D:/out/qmv_1_1234.png'],
    ['here from a folder named with "\\"', 'linux', '/home/u/a\\b/qmv_1_1.png', '/home/u/a\\b/qmv_1_1.png'],
  ])('hands the editor the file’s own path %s', async (_case, os, path, url) => {
    const w = world({ os })
    w.insertion.start(path)
    w.insertion.onMessage('selectionBoundsByResult', '100,50,612,562,100,50,612,562')
    await flush()
    expect(w.calls[1]).toEqual(['add_image', { url, x: 100, y: 50, width: 512, height: 512, pspath: EDITOR }])
  })

  it('asks the selection, places the file there, and shows the success', async () => {
    const w = world()
    expect(w.insertion.start('D:\\out\\qmv_1_1234.png')).toBe(true)
    expect(w.state).toMatchObject({ insertLoading: true, insertPath: 'D:\\out\\qmv_1_1234.png' })
    await flush()
    expect(w.calls).toEqual([['execute_add_image_jsx', { pspath: EDITOR }]])

    w.insertion.onMessage('selectionBoundsByResult', '100,50,612,562,100,50,612,562')
    await flush()
    expect(w.calls[1]).toEqual([
      'add_image',
      { url: 'D:/out/qmv_1_1234.png', x: 100, y: 50, width: 512, height: 512, pspath: EDITOR },
    ])
    expect(w.state.position).toEqual({ x: 100, y: 50, width: 512, height: 512, pxWidth: 512, pxHeight: 512 })
    expect(w.state.insertLoading).toBe(true)

    w.insertion.onMessage('addImage', '2000')
    expect(w.state.insertLoading).toBe(false)
    expect(w.toasts).toEqual([['success', '图片插入成功']])
    // The path of the last click stays.
    expect(w.state.insertPath).toBe('D:\\out\\qmv_1_1234.png')
    expect(w.clock.pending()).toBe(0)
  })

  it('ignores a second click while one waits', async () => {
    const w = world()
    w.insertion.start('/a/qmv_1_1.png')
    expect(w.insertion.start('/a/qmv_2_2.png')).toBe(false)
    await flush()
    expect(w.calls).toHaveLength(1)
    expect(w.state.insertPath).toBe('/a/qmv_1_1.png')
  })

  it('inserts nothing on messages nobody waits for', async () => {
    const w = world()
    w.insertion.onMessage('selectionBoundsByResult', '100,50,612,562,100,50,612,562')
    w.insertion.onMessage('addImage', '2000')
    await flush()
    expect(w.calls).toEqual([])
    expect(w.toasts).toEqual([])

    // While the selection is awaited, an answer of the other kind, the
    // back end's own post and other pages' kinds count for nothing.
    w.insertion.start('/a/qmv_1_1.png')
    for (const [type, data] of [
      ['addImage', '2000'],
      ['addimage', '/a/qmv_1_1.png,1,2,3,4'],
      ['selectionBounds', '1,2,3,4,1,2,3,4'],
    ])
      w.insertion.onMessage(type, data)
    await flush()
    expect(w.calls.map(([name]) => name)).toEqual(['execute_add_image_jsx'])
    expect(w.state.insertLoading).toBe(true)

    // Once it ends, a late selection message starts nothing.
    w.insertion.onMessage('selectionBoundsByResult', '1000')
    w.insertion.onMessage('selectionBoundsByResult', '1,2,3,4,1,2,3,4')
    await flush()
    expect(w.calls.map(([name]) => name)).toEqual(['execute_add_image_jsx'])
  })

  it.each([
    ['selection code 1000', [['selectionBoundsByResult', '1000']], [['error', '请在Photoshop中选择区域！']]],
    ['fractional selection', [['selectionBoundsByResult', '1.5,2,3,4,1,2,3,4']], [['error', '脚本执行失败']]],
    [
      'editor answer 1010',
      [
        ['selectionBoundsByResult', '1,2,3,4,1,2,3,4'],
        ['addImage', '1010'],
      ],
      [['error', '绘图失败，请检查Photoshop是否打开']],
    ],
    [
      'editor answer that is no code',
      [
        ['selectionBoundsByResult', '1,2,3,4,1,2,3,4'],
        ['addImage', 'done'],
      ],
      [['error', '脚本执行失败']],
    ],
  ])('ends at %s with its toast, and the next click works', async (_case, messages, toasts) => {
    const w = world()
    w.insertion.start('/a/qmv_1_1.png')
    for (const [type, data] of messages) {
      await flush()
      w.insertion.onMessage(type, data)
    }
    expect(w.state.insertLoading).toBe(false)
    expect(w.toasts).toEqual(toasts)
    expect(w.clock.pending()).toBe(0)
    expect(w.insertion.start('/a/qmv_2_2.png')).toBe(true)
  })

  it('zeroes the place when the editor reports a code', async () => {
    const w = world()
    w.state.position = { x: 1, y: 2, width: 3, height: 4, pxWidth: 5, pxHeight: 6 }
    w.insertion.start('/a/qmv_1_1.png')
    w.insertion.onMessage('selectionBoundsByResult', '1006')
    expect(w.state.position).toEqual(EMPTY_POSITION)
    expect(w.toasts).toEqual([['error', '没有找到活动文档']])
  })

  it('gives up with an error toast when the editor stays silent for a minute, at either step', async () => {
    const w = world()
    w.insertion.start('/a/qmv_1_1.png')
    await w.clock.advance(INSERT_WAIT_MS - 1)
    expect(w.state.insertLoading).toBe(true)
    await w.clock.advance(1)
    expect(w.state.insertLoading).toBe(false)
    expect(w.toasts).toEqual([['error', INSERT_TEXTS.editorSilent]])
    // A message after the give-up is not an answer any more.
    w.insertion.onMessage('selectionBoundsByResult', '1,2,3,4,1,2,3,4')
    await flush()
    expect(w.calls.map(([name]) => name)).toEqual(['execute_add_image_jsx'])

    w.insertion.start('/a/qmv_2_2.png')
    await w.clock.advance(INSERT_WAIT_MS - 10)
    w.insertion.onMessage('selectionBoundsByResult', '1,2,3,4,1,2,3,4')
    // The second step gets a minute of its own.
    await w.clock.advance(INSERT_WAIT_MS - 1)
    expect(w.state.insertLoading).toBe(true)
    await w.clock.advance(1)
    expect(w.state.insertLoading).toBe(false)
    expect(w.toasts.at(-1)).toEqual(['error', INSERT_TEXTS.editorSilent])
  })

  it.each([
    [
      'execute_add_image_jsx, wrong path',
      {
        execute_add_image_jsx: new Error(
          "Error executing JSX file '/x/resources/getLayerByResult.jsx': JSX execution failed: No such file or directory (os error 2)",
        ),
      },
      [],
      1,
    ],
    [
      'execute_add_image_jsx, Windows text',
      { execute_add_image_jsx: new Error('JSX execution failed: 系统找不到指定的文件。 (os error 2)') },
      [],
      1,
    ],
    [
      'add_image, refused argument',
      { add_image: new Error('invalid args `x` for command `add_image`: expected an integer') },
      [['selectionBoundsByResult', '1,2,3,4,1,2,3,4']],
      0,
    ],
    [
      'add_image, wrong path',
      { add_image: new Error('JSX execution failed: Permission denied (os error 13)') },
      [['selectionBoundsByResult', '1,2,3,4,1,2,3,4']],
      1,
    ],
  ])('ends without a toast when %s is rejected', async (_case, commands, messages, pathErrors) => {
    const w = world({ commands })
    w.insertion.start('/a/qmv_1_1.png')
    for (const [type, data] of messages) {
      await flush()
      w.insertion.onMessage(type, data)
    }
    await flush()
    expect(w.state.insertLoading).toBe(false)
    expect(w.toasts).toEqual([])
    expect(w.pathErrors()).toBe(pathErrors)
    expect(w.clock.pending()).toBe(0)
  })

  it('sends no editor path when none is stored, and the refusal ends it', async () => {
    const w = world({ storage: {}, commands: { execute_add_image_jsx: new Error('invalid args `pspath`') } })
    w.insertion.start('/a/qmv_1_1.png')
    await flush()
    expect(w.calls).toEqual([['execute_add_image_jsx', { pspath: null }]])
    expect(w.state.insertLoading).toBe(false)
  })

  it('does nothing more once destroyed', async () => {
    const w = world()
    w.insertion.start('/a/qmv_1_1.png')
    w.insertion.destroy()
    expect(w.clock.pending()).toBe(0)
    w.insertion.onMessage('selectionBoundsByResult', '1,2,3,4,1,2,3,4')
    await flush()
    expect(w.calls).toHaveLength(1)
    expect(w.insertion.start('/a/qmv_2_2.png')).toBe(false)
  })
})
