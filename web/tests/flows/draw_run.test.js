// The drawing page's text-to-image run (flux) in Chromium against the
// stand-in service, with the test bridge playing the program and the editor:
// the main road and every way the run can end in this mode, each checked by
// the toast the user sees, the log record at the collector (or none) and the
// page after.
import { describe, expect, it } from 'vitest'
import { pageSettled, pageWait } from './lib/browser.js'
import { useFlowEnvironment } from './lib/environment.js'

const FLUX_PATH = '/PelmaronixServ/drawing/tool/v1/flux/txt2Img'
const EDITOR = '/opt/editor/Photoshop.app'

const env = useFlowEnvironment({
  service: true,
  serviceOptions: { waitMs: 100, runMs: 300 },
  build: (url) => ({
    VUE_APP_DOMAIN: url,
    VUE_APP_LOG_COLLECT_URL: `${url}/api/photoshop/log`,
    VUE_APP_LOG_RETRY_URL: `${url}/api/photoshop/collect`,
  }),
})

// The editor's side as the test bridge plays it: the selection script sends
// `selection`, the download announces the saved files, the placement script
// reports one index per saved file (or `placement` in their place).
function playEditor({ selection = '40,30,140,110,40,30,140,110', placement = null, status = false, failures = {} }) {
  const hooks = window.__standin
  const emit = (type_, data) => setTimeout(() => hooks.emit('new-data', { type_, data }), 10)
  const fail = (name) => (name in failures ? Promise.reject(failures[name]) : null)
  let saved = 0
  hooks.handle('get_ps_status', () => fail('get_ps_status') || status)
  hooks.handle('get_failed_requests', () => [])
  hooks.handle('set_config_warn', () => 'success')
  hooks.handle('save_failed_request', () => null)
  hooks.handle('execute_jsx', () => {
    const failed = fail('execute_jsx')
    if (failed) return failed
    emit('selectionBounds', selection)
    return '200'
  })
  hooks.handle('save_change_image', (args) => {
    const failed = fail('save_change_image')
    if (failed) return failed
    saved = args.urls.length
    emit('saveImagePath', args.urls.map((url, index) => `${args.savepath}/qmv_1_${1000 + index}.png`).join(';'))
    return '200'
  })
  hooks.handle('draw_image', () => {
    const failed = fail('draw_image')
    if (failed) return failed
    if (placement) emit('placeImageAtCoordinate', placement)
    else for (let index = 0; index < saved; index += 1) emit('placeImageAtCoordinate', String(index))
    return '200'
  })
}

async function openSignedIn(storage = {}) {
  const session = await (await fetch(`${env.service.url}/standin/sign-in`, { method: 'POST', body: '{}' })).json()
  const opened = await env.open({
    route: '/draw',
    storage: {
      token: session.token,
      userCode: session.userCode,
      username: session.userName || '',
      photoshop_path: EDITOR,
      serverAddress: '/home/user/results',
      ...storage,
    },
  })
  await opened.page.waitForSelector('.draw-page__generate')
  return opened
}

async function typePrompt(page, text) {
  if (text) await page.fill('.draw-page textarea', text)
}

const logs = () => env.service.collectors.kept.log
const fluxSubmits = () => env.service.journal.entries({ path: FLUX_PATH, method: 'POST' })

async function endOfRun(page) {
  await page.waitForSelector('.draw-page__generate')
}

async function errorToasts(page) {
  return page.$$eval('.el-message--error .el-message__content', (nodes) => nodes.map((node) => node.textContent))
}

describe('text to image with flux', () => {
  it('runs from the button to the last placed image and logs once', async () => {
    const { context, page, pageErrors } = await openSignedIn()
    const before = logs().length
    await page.evaluate(playEditor, {})
    await typePrompt(page, 'a red fox')
    await page.click('.draw-page__generate')
    await page.waitForSelector('.draw-page__running')
    await env.screenshot(page, 'draw-flux-running')
    await endOfRun(page)
    await env.screenshot(page, 'draw-flux-done')

    expect(JSON.parse(fluxSubmits().at(-1).body)).toEqual({
      prompt: 'a red fox',
      targetImgHigh: 512,
      targetImgWidth: 512,
      quality: '1',
    })
    const calls = await page.evaluate(() => window.__standin.callsOf('draw_image'))
    expect(calls).toEqual([{ x: 40, y: 30, width: 100, height: 80, pspath: EDITOR }])
    await expect.poll(() => logs().length).toBe(before + 1)
    const record = logs().at(-1).record
    expect(record).toMatchObject({ draw_type: 'fluxVincentianPicture', input_str: 'a red fox', photoshop_path: EDITOR })
    expect(JSON.parse(record.response_str)).toHaveLength(1)
    expect(await page.evaluate(() => localStorage.getItem('taskId'))).toBe(record.task_id)
    expect(await errorToasts(page)).toEqual([])
    expect(pageErrors).toEqual([])
    await context.close()
  })

  // Each row: how the editor and the service behave, the error toast, the
  // log record's response_str (null: no record).
  const rows = [
    { name: 'editor not running', editor: { status: true }, toast: '请先打开Photoshop', log: '未开启Photoshop' },
    {
      name: 'status check rejected',
      editor: { failures: { get_ps_status: 'tasklist failed' } },
      toast: '请先打开Photoshop',
      log: '未开启Photoshop',
    },
    { name: 'empty prompt', prompt: '', toast: '请填写提示词', log: null },
    {
      name: 'selection script rejected',
      editor: { failures: { execute_jsx: 'JSX execution failed: Broken pipe (os error 32)' } },
      toast: '生成失败',
      log: '保存位置失败JSX execution failed: Broken pipe (os error 32)',
    },
    {
      name: 'editor path names no file',
      editor: { failures: { execute_jsx: 'JSX execution failed: No such file or directory (os error 2)' } },
      toast: '生成失败',
      log: '保存位置失败JSX execution failed: No such file or directory (os error 2)',
      dialog: true,
    },
    {
      name: 'no selection in the editor',
      editor: { selection: '1000' },
      toast: '请在Photoshop中选择区域！',
      log: '请在Photoshop中选择区域！',
    },
    {
      name: 'selection data that is not eight numbers',
      editor: { selection: '1,2' },
      toast: '生成失败',
      log: '选区数据无效："1,2"',
    },
    {
      name: 'followed selection too wide',
      editor: { selection: '0,0,2048,100,0,0,2048,100' },
      follow: true,
      toast: '宽高不得大于1024',
      log: null,
    },
    {
      name: 'submit refused',
      scenario: { routes: { [FLUX_PATH]: { code: '1001', msg: '余额不足', times: 1 } } },
      toast: '余额不足',
      log: (text) => JSON.parse(text).msg === '余额不足',
    },
    {
      name: 'submit failed',
      scenario: { routes: { [FLUX_PATH]: { status: 502, times: 1 } } },
      toast: '网络异常，请稍后重试',
      log: '502',
    },
    {
      name: 'task failed',
      scenario: { task: { statuses: [4], times: 1 } },
      toast: (text) => text.startsWith('任务失败！任务Id：'),
      log: (text) => JSON.parse(text).data.taskStatus === 4,
    },
    {
      name: 'polling limit reached',
      scenario: { task: { statuses: [1], roundCount: 2, roundPeriod: 1, times: 1 } },
      toast: (text) => text.startsWith('任务失败！任务Id：'),
      log: null,
    },
    {
      name: 'every result fails the audit',
      scenario: { task: { auditFail: true, times: 1 } },
      toast: '部分图片违规，无法展示',
      log: '图片违规，没有可展示的图片',
    },
    {
      name: 'download failed',
      editor: { failures: { save_change_image: '所有图片下载失败' } },
      toast: '当前网络较差，请稍后再试',
      log: '图片下载失败---所有图片下载失败',
    },
    {
      name: 'placement command rejected',
      editor: { failures: { draw_image: 'JSX execution failed: Permission denied (os error 13)' } },
      toast: null,
      log: JSON.stringify('JSX execution failed: Permission denied (os error 13)'),
    },
    {
      name: 'placement message with a code',
      editor: { placement: '1010' },
      toast: '绘图失败，请检查Photoshop是否打开',
      log: '绘图失败，请检查Photoshop是否打开',
    },
  ]

  it.each(rows)('$name', async (row) => {
    const { context, page, pageErrors, network } = await openSignedIn()
    const before = logs().length
    if (row.scenario) env.service.scenario.apply(row.scenario)
    try {
      await page.evaluate(playEditor, row.editor || {})
      await typePrompt(page, row.prompt ?? 'a grey cat')
      if (row.follow) await page.click('.draw-page .el-checkbox')
      const asked = await page.evaluate(() => window.__standin.callsOf('get_ps_status').length)
      await page.click('.draw-page__generate')
      // The run has begun (its first step asks for the editor) before its end is awaited.
      await pageWait(page, (count) => window.__standin.callsOf('get_ps_status').length > count, asked)
      await endOfRun(page)
      // A record is posted without waiting: the one expected has arrived, and
      // every post the page started has ended before the records are looked at.
      if (row.log !== null) await expect.poll(() => logs().length).toBeGreaterThan(before)
      await pageSettled(page)
      await network.idle((url) => url.endsWith('/api/photoshop/log'))

      const errors = await errorToasts(page)
      if (row.toast === null) expect(errors).toEqual([])
      else if (typeof row.toast === 'function') expect(errors.some(row.toast), errors.join()).toBe(true)
      else expect(errors).toContain(row.toast)

      const records = logs().slice(before)
      if (row.log === null) expect(records).toEqual([])
      else {
        expect(records).toHaveLength(1)
        const text = records[0].record.response_str
        if (typeof row.log === 'function') expect(row.log(text), text).toBe(true)
        else expect(text).toBe(row.log)
      }
      // The frame and the page each hold an editor-path dialog; any one shown counts.
      const dialogShown = await page.$$eval('.reopen-dialog .el-dialog', (nodes) =>
        nodes.some((node) => node.offsetParent !== null && getComputedStyle(node).visibility !== 'hidden'),
      )
      expect(dialogShown).toBe(!!row.dialog)
      expect(await page.isVisible('.draw-page__generate')).toBe(true)
      expect(pageErrors).toEqual([])
    } finally {
      env.service.scenario.reset()
      await context.close()
    }
  })

  it('sends the record to the journal when the collector fails', async () => {
    const { context, page } = await openSignedIn()
    env.service.scenario.apply({ routes: { '/api/photoshop/log': { status: 500, times: 1 } } })
    try {
      await page.evaluate(playEditor, { status: true })
      await page.click('.draw-page__generate')
      await expect.poll(() => page.evaluate(() => window.__standin.callsOf('save_failed_request').length)).toBe(1)
      const [{ params }] = await page.evaluate(() => window.__standin.callsOf('save_failed_request'))
      expect(JSON.parse(params).response_str).toBe('未开启Photoshop')
    } finally {
      env.service.scenario.reset()
      await context.close()
    }
  })

  it('copies the task id of the run', async () => {
    const { context, page } = await openSignedIn()
    env.service.scenario.apply({ task: { statuses: [1], times: 1 } })
    try {
      await page.evaluate(playEditor, {})
      await typePrompt(page, 'a boat')
      await page.click('.draw-page__generate')
      await page.waitForSelector('.draw-page__copy')
      await expect.poll(() => page.evaluate(() => localStorage.getItem('taskId'))).toBeTruthy()
      await page.click('.draw-page__copy')
      await expect.poll(() => page.textContent('.el-message--success .el-message__content')).toBe('复制成功')
      await env.screenshot(page, 'draw-flux-polling')
    } finally {
      env.service.scenario.reset()
      await context.close()
    }
  })
})
