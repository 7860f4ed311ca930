// The redraw and erase areas in Chromium with the test bridge playing the
// editor: the page starts the export as a run would (the run's
// startMaskExport hook), the editor answers through the bridge, the mask and
// layer are real PNG files read through the shell's file read, decoded, and
// tested for black in the page worker. Each way the export ends is checked
// by what reaches the page's run, the toast and the path dialog.
import { describe, expect, it } from 'vitest'
import { animationsDone, pageSettled, pageWait } from './lib/browser.js'
import { chooseMode, errorToasts, pathDialogShown, png, useInputsFlows } from './draw_inputs_support.js'

const env = useInputsFlows()

const MASK = 'C:\\Temp\\vellara\\mask.png'
const LAYER = 'C:\\Temp\\vellara\\layer.png'
// The shell reads the paths with "/" for every "\".
const read = (path) => path.replace(/\\/g, '/')

// A selection mask: a white square on black.
const selectionMask = () =>
  png(256, 256, (x, y) => (x >= 64 && x < 192 && y >= 64 && y < 192 ? [255, 255, 255, 255] : [0, 0, 0, 255]))
const blackMask = (alpha, side = 256) => png(side, side, () => [0, 0, 0, alpha])
const layerPicture = () => png(256, 256, (x, y) => [x, y, 128, 255])

// The editor's side as the test bridge plays it, and a record of what the
// areas hand the page's run (window.__handed).
function playEditor({ layerInfo, exportMask, failures }) {
  const hooks = window.__standin
  const emit = (type_, data) => setTimeout(() => hooks.emit('new-data', { type_, data }), 10)
  const script = (name, kind, data) => () => {
    if (name in failures) return Promise.reject(failures[name])
    if (data !== null) emit(kind, data)
    return '200'
  }
  hooks.handle('get_layer_info', script('get_layer_info', 'layerInfo', layerInfo))
  hooks.handle('export_mask', script('export_mask', 'exportMask', exportMask))
  // Counts the page workers started and ended.
  window.__workers = { started: 0, ended: 0 }
  const PageWorker = window.Worker
  window.Worker = class extends PageWorker {
    constructor(...args) {
      super(...args)
      window.__workers.started += 1
    }
    terminate() {
      window.__workers.ended += 1
      super.terminate()
    }
  }
  const run = window.__draw().run
  window.__handed = []
  for (const name of ['getMask', 'cancelQueuing']) {
    const original = run[name].bind(run)
    run[name] = (...args) => {
      window.__handed.push([name, ...args])
      return original(...args)
    }
  }
}

// Opens the page in `mode`, puts the files in place, plays the editor and
// starts the export. Resolves with the page and what reached the run.
async function exportIn(
  mode,
  { files = {}, layerInfo = 'Layer 1;256 px;256 px', exportMask = `${MASK};${LAYER}`, failures = {} } = {},
) {
  const opened = await env.open()
  const { page } = opened
  await chooseMode(page, mode)
  await page.locator('.mask-area').waitFor()
  for (const [path, bytes] of Object.entries(files)) {
    const address = env.fixture(`${mode}-${Math.random().toString(16).slice(2)}.bin`, bytes)
    await page.evaluate(([path, address]) => window.__loadFile(path, address), [read(path), address])
  }
  await page.evaluate(playEditor, { layerInfo, exportMask, failures })
  const started = Date.now()
  await page.evaluate((mode) => window.__draw().run.hooks.startMaskExport(mode), mode)
  await pageWait(page, () => window.__handed.length > 0)
  await pageSettled(page)
  const handed = await page.evaluate(() => window.__handed)
  const workers = await page.evaluate(() => window.__workers)
  return { ...opened, handed, workers, elapsed: Date.now() - started }
}

const bothFiles = () => ({ [MASK]: selectionMask(), [LAYER]: layerPicture() })

describe('the export ends without pictures', () => {
  // Each row: the mode, the editor and files, the toast (null: none), the
  // reason handed to the run, whether the path dialog shows.
  const rows = [
    {
      name: 'get_layer_info rejected with a path fragment',
      failures: { get_layer_info: 'JSX execution failed: 系统找不到指定的文件。' },
      toast: '请设置正确的Photoshop可执行路径',
      reason: '"JSX execution failed: 系统找不到指定的文件。"',
      dialog: true,
    },
    {
      name: 'get_layer_info rejected without a path fragment',
      failures: { get_layer_info: 'JSX execution failed: Broken pipe (os error 32)' },
      toast: '请先选择区域',
      reason: '"JSX execution failed: Broken pipe (os error 32)"',
    },
    {
      name: 'a layer 1025 px wide',
      layerInfo: 'Layer 1;1025 px;512 px',
      toast: '当前图层宽高不得大于1024',
      reason: '当前图层宽高不得大于1024',
    },
    {
      name: 'a layer 127 px high',
      layerInfo: 'Layer 1;512 px;127 px',
      toast: '当前图层宽高不得小于128',
      reason: '当前图层宽高不得小于128',
    },
    {
      name: 'an empty size field',
      layerInfo: 'Layer 1;;512 px',
      toast: '当前图层宽高不得小于128',
      reason: '当前图层宽高不得小于128',
    },
    {
      name: 'export_mask rejected',
      failures: { export_mask: 'JSX execution failed: Broken pipe (os error 32)' },
      toast: null,
      reason: '执行脚本失败，获取mask失败',
    },
    { name: 'the code 1007', exportMask: '1007', toast: '导出蒙层失败', reason: '导出蒙层失败' },
    {
      name: 'a mask file that is missing',
      files: { [LAYER]: layerPicture() },
      toast: 'mask获取失败',
      reason: 'base64获取失败，导致获取mask失败',
    },
    {
      name: 'a mask file that is not a picture',
      files: { [MASK]: Buffer.from('not a picture'), [LAYER]: layerPicture() },
      toast: 'mask获取失败',
      reason: 'base64获取失败，导致获取mask失败',
    },
    ...[255, 128, 0].map((alpha) => ({
      name: `an all-black mask at alpha ${alpha}`,
      files: { [MASK]: blackMask(alpha), [LAYER]: layerPicture() },
      toast: '局部重绘不可全选，请重新选择',
      reason: '由于全选导致获取mask失败',
    })),
    {
      name: 'an all-black mask of 1024 × 1024',
      files: { [MASK]: blackMask(255, 1024), [LAYER]: layerPicture() },
      toast: '局部重绘不可全选，请重新选择',
      reason: '由于全选导致获取mask失败',
    },
    {
      name: 'an all-black mask in erase',
      mode: 'erase',
      files: { [MASK]: blackMask(255), [LAYER]: layerPicture() },
      toast: '智能擦除不可全选，请重新选择',
      reason: '由于全选导致获取mask失败',
    },
    {
      name: 'a layer file that is missing',
      files: { [MASK]: selectionMask() },
      toast: '原图获取失败',
      reason: '文件中文乱码，导致获取原图失败',
    },
    {
      name: 'a layer file that is not a picture',
      files: { [MASK]: selectionMask(), [LAYER]: Buffer.from('GIF89a broken') },
      toast: '原图获取失败',
      reason: '文件中文乱码，导致获取原图失败',
    },
    {
      name: 'exportMask data without ";"',
      exportMask: MASK,
      files: { [MASK]: selectionMask() },
      toast: '原图获取失败',
      reason: '文件中文乱码，导致获取原图失败',
    },
  ]

  it.each(rows)('$name', async (row) => {
    const { context, page, handed, workers, consoleLines, pageErrors } = await exportIn(row.mode || 'redraw', {
      files: row.files || bothFiles(),
      ...(row.layerInfo ? { layerInfo: row.layerInfo } : {}),
      ...(row.exportMask ? { exportMask: row.exportMask } : {}),
      failures: row.failures || {},
    })
    try {
      expect(handed).toEqual([['cancelQueuing', row.reason]])
      expect(await errorToasts(page)).toEqual(row.toast === null ? [] : [row.toast])
      expect(await pathDialogShown(page)).toBe(!!row.dialog)
      // The black test ran in a worker of its own, ended after its answer.
      const tested = row.reason === '由于全选导致获取mask失败' || row.reason === '文件中文乱码，导致获取原图失败'
      expect(workers).toEqual(tested ? { started: 1, ended: 1 } : { started: 0, ended: 0 })
      expect(consoleLines.filter((line) => /worker/i.test(line.text))).toEqual([])
      if (row.dialog) {
        await animationsDone(page)
        await env.screenshot(page, 'draw-inputs-redraw-path-dialog')
      }
      expect(pageErrors).toEqual([])
    } finally {
      await context.close()
    }
  })
})

describe('the export hands both pictures to the run', () => {
  it.each([
    ['redraw', 'a selection mask', selectionMask()],
    ['erase', 'a selection mask', selectionMask()],
    [
      'redraw',
      'a black mask with one pixel of red 1',
      png(256, 256, (x, y) => (x === 200 && y === 17 ? [1, 0, 0, 255] : [0, 0, 0, 255])),
    ],
  ])('%s with %s', async (mode, _case, mask) => {
    const { context, page, handed, workers, elapsed, pageErrors } = await exportIn(mode, {
      files: { [MASK]: mask, [LAYER]: layerPicture() },
    })
    try {
      expect(handed).toHaveLength(1)
      const [event, maskUrl, layerUrl, milliseconds] = handed[0]
      expect(event).toBe('getMask')
      expect(maskUrl).toBe(`data:image/png;base64,${mask.toString('base64')}`)
      expect(layerUrl).toBe(`data:image/png;base64,${layerPicture().toString('base64')}`)
      expect(milliseconds).toBeGreaterThanOrEqual(0)
      expect(milliseconds).toBeLessThanOrEqual(elapsed)
      expect(workers).toEqual({ started: 1, ended: 1 })
      // The area is idle again: both of its times are back to 0.
      const times = await page.evaluate((mode) => {
        const area = window.__draw().$refs[mode === 'erase' ? 'eraseArea' : 'redrawArea']
        return [area.get_mask_origin_start_time, area.mask_origin_time]
      }, mode)
      expect(times).toEqual([0, 0])
      const calls = await page.evaluate(() => [
        window.__standin.callsOf('get_layer_info'),
        window.__standin.callsOf('export_mask'),
        window.__standin.callsOf('shell|fs.fileUrl').map((args) => args.path),
      ])
      expect(calls).toEqual([
        [{ pspath: 'C:\\PS\\Photoshop.exe' }],
        [{ pspath: 'C:\\PS\\Photoshop.exe' }],
        [read(MASK), read(LAYER)],
      ])
      expect(await errorToasts(page)).toEqual([])
      await env.screenshot(page, `draw-inputs-${mode}-area`)
      expect(pageErrors).toEqual([])
    } finally {
      await context.close()
    }
  })
})

describe('editor messages while no export waits', () => {
  it('start nothing', async () => {
    const { context, page, pageErrors } = await env.open()
    try {
      await chooseMode(page, 'redraw')
      await page.locator('.mask-area').waitFor()
      await page.evaluate(playEditor, { layerInfo: 'L;256 px;256 px', exportMask: `${MASK};${LAYER}`, failures: {} })
      await page.evaluate(
        ([mask, layer]) => {
          window.__standin.emit('new-data', { type_: 'layerInfo', data: 'L;256 px;256 px' })
          window.__standin.emit('new-data', { type_: 'exportMask', data: `${mask};${layer}` })
          window.__standin.emit('new-data', { type_: 'exportMask', data: '1007' })
        },
        [MASK, LAYER],
      )
      await pageSettled(page)
      const seen = await page.evaluate(() => ({
        handed: window.__handed,
        exports: window.__standin.callsOf('export_mask').length,
        reads: window.__standin.callsOf('shell|fs.fileUrl').length,
      }))
      expect(seen).toEqual({ handed: [], exports: 0, reads: 0 })
      expect(await errorToasts(page)).toEqual([])
      expect(pageErrors).toEqual([])
    } finally {
      await context.close()
    }
  })
})
