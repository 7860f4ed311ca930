// The settings tab and the account page in Chromium with the test bridge: the
// save folder (its Downloads default, "选择" and its refusals), the
// control-slot switch, copying the task id, the links and sign-out.
import { describe, expect, it } from 'vitest'
import { sendJson } from './lib/server.js'
import {
  callsOf,
  EDITOR_PATH,
  openToasts,
  pageSettled,
  pageWait,
  SAVE_FOLDER,
  useResultsFlows,
  waitForToast,
} from './draw_results_support.js'

const env = useResultsFlows()
const SIGN_OUT_PATH = '/PelmaronixServ/user/logout/v1'
const SIGNED_IN = {
  token: 'tok-1',
  userCode: 'U1',
  username: '周岚',
  accountPhone: '13800138000',
  selectModel: '[{"modelCode":"m1"}]',
  selectLora: '[]',
}
const FORGOTTEN = Object.keys(SIGNED_IN)

async function openSettings(options = {}) {
  const opened = await env.open(options)
  await opened.page.locator('.draw-page__tab[data-tab="setting"]').click()
  await opened.page.locator('.setting-tab__folder-row').waitFor()
  return opened
}

const stored = (page, keys) =>
  page.evaluate((keys) => Object.fromEntries(keys.map((key) => [key, localStorage.getItem(key)])), keys)
const shownFolder = (page) => page.locator('.setting-tab__folder-path').textContent()

describe('settings tab', () => {
  it('starts with the Downloads folder when none is stored, and lists the samplers', async () => {
    const { context, page, pageErrors } = await openSettings({
      storage: { serverAddress: '' },
      standin: { downloadDir: '/home/standin/下载' },
    })
    await pageWait(page, () => localStorage.getItem('serverAddress') === '/home/standin/下载')
    expect(await shownFolder(page)).toBe('/home/standin/下载')
    await page.locator('.advanced-parameters__sampler .el-select').click()
    await page.locator('.advanced-parameters__popper .el-select-dropdown__item', { hasText: 'Euler a' }).waitFor()
    await env.screenshot(page, 'draw-setting-tab')
    await page.keyboard.press('Escape')
    expect(await stored(page, ['frequency', 'correlation', 'seed', 'sampler'])).toEqual({
      frequency: '20',
      correlation: '7',
      seed: '-1',
      sampler: 'DPM++ 2M Karras',
    })
    expect(pageErrors).toEqual([])
    await context.close()
  })

  it('"选择" stores a chosen folder, keeps it when cancelled and refuses "," and ";"', async () => {
    const { context, page } = await openSettings({ standin: { dialogAnswers: ['/data/结果'] } })
    await page.locator('.setting-tab__choose').click()
    await pageWait(page, () => localStorage.getItem('serverAddress') === '/data/结果')
    expect(await shownFolder(page)).toBe('/data/结果')
    expect(await callsOf(page, 'shell|dialog.openFolder')).toEqual([{ title: null, defaultPath: SAVE_FOLDER }])

    // Cancelled: nothing changes.
    await page.locator('.setting-tab__choose').click()
    await pageWait(page, () => window.__standin.callsOf('shell|dialog.openFolder').length === 2)
    await pageSettled(page)
    expect(await shownFolder(page)).toBe('/data/结果')
    expect(await openToasts(page)).toEqual([])

    for (const refused of ['/data/a,b', '/data/a;b']) {
      await page.evaluate((folder) => window.__standin.dialogAnswers.push(folder), refused)
      await page.locator('.setting-tab__choose').click()
      await waitForToast(page, 'error', '图片保存目录不能包含“,”或“;”，请选择其他目录')
      expect(await stored(page, ['serverAddress'])).toEqual({ serverAddress: '/data/结果' })
      expect(await shownFolder(page)).toBe('/data/结果')
    }
    await env.screenshot(page, 'draw-setting-folder-refused')
    await context.close()
  })

  it('"打开" opens the save folder', async () => {
    const { context, page } = await openSettings({ standin: { replies: { open_folder: { value: '200' } } } })
    await page.locator('.setting-tab__open').click()
    await pageWait(page, () => window.__standin.callsOf('open_folder').length === 1)
    expect(await callsOf(page, 'open_folder')).toEqual([{ folderpath: SAVE_FOLDER }])
    await context.close()
  })

  it('the switch writes "true" and "false", and text to image follows on "绘图"', async () => {
    const { context, page } = await openSettings({ storage: { controlNetOpen: 'false' } })
    const controlModes = () =>
      page.evaluate(() => document.querySelector('.draw-page').__vue__.controlNetList.slice().sort())
    await page.locator('.setting-tab__control .el-switch').click()
    expect(await stored(page, ['controlNetOpen'])).toEqual({ controlNetOpen: 'true' })
    expect(await page.evaluate(() => window.__standin.app.store.state.Common.controlNetOpen)).toBe(true)
    await page.locator('.draw-page__tab[data-tab="draw"]').click()
    expect(await controlModes()).toEqual(['picture', 'redraw', 'vincentianPicture'])

    await page.locator('.draw-page__tab[data-tab="setting"]').click()
    await page.locator('.setting-tab__control .el-switch').click()
    expect(await stored(page, ['controlNetOpen'])).toEqual({ controlNetOpen: 'false' })
    await page.locator('.draw-page__tab[data-tab="draw"]').click()
    expect(await controlModes()).toEqual(['picture', 'redraw'])
    await context.close()
  })

  it('copies the last task id, and says when there is none', async () => {
    const { context, page } = await openSettings()
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: env.server.origin })
    await page.locator('.setting-tab__copy').click()
    await waitForToast(page, 'error', '任务ID为空')
    // The error toast stays over the tabs until it is closed.
    await page.keyboard.press('Escape')
    await pageWait(page, () => !document.querySelector('.el-message'))

    await page.evaluate(() => localStorage.setItem('taskId', 'T1'))
    // The tab reads the id each time it is shown.
    await page.locator('.draw-page__tab[data-tab="setting"]').click()
    await page.locator('.setting-tab__copy').click()
    await waitForToast(page, 'success', '复制成功')
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('任务ID：T1')
    await context.close()
  })
})

describe('account page and sign-out', () => {
  it('shows the account and the version, and opens the three links', async () => {
    const { context, page } = await env.open({ storage: { username: 'null', accountPhone: '13800138000' } })
    await page.locator('.draw-page__account').click()
    await page.locator('.user-page__card').waitFor()
    expect(await page.locator('.user-page__account').textContent()).toBe('账号：13800138000')
    const bottom = page.locator('.draw-page__user .logout-feedback')
    expect(await bottom.locator('.logout-feedback__version').textContent()).toBe('版本：V1.2.0')
    for (const link of ['关于我们', '帮助中心', '意见反馈']) await bottom.getByText(link).click()
    await pageWait(page, () => window.__standin.opened.length === 3)
    const opened = await page.evaluate(() => window.__standin.opened)
    expect(opened[0]).toMatch(/^http:\/\/.+\/photoshop-ai\/index$/)
    expect(new Set(opened).size).toBe(3)
    await env.screenshot(page, 'draw-account-page')
    await context.close()
  })

  it('signs out on "200": the six keys go and the sign-in page shows', async () => {
    env.server.route(SIGN_OUT_PATH, (_request, response) => sendJson(response, 200, { code: '200', msg: 'ok' }))
    const { context, page } = await openSettings({ storage: SIGNED_IN })
    await page.locator('.draw-page__setting .logout-feedback__logout').click()
    // Both watched from the click on: the toast leaves after its 3 s, which
    // a busy machine can spend before the first wait has ended.
    await Promise.all([
      pageWait(page, () => location.hash === '#/login'),
      waitForToast(page, 'success', '退出登录成功'),
    ])
    const after = await stored(page, [...FORGOTTEN, 'photoshop_path', 'serverAddress'])
    expect(after).toEqual({
      ...Object.fromEntries(FORGOTTEN.map((key) => [key, null])),
      photoshop_path: EDITOR_PATH,
      serverAddress: SAVE_FOLDER,
    })
    const [request] = env.server.requestsTo(SIGN_OUT_PATH).slice(-1)
    expect([request.method, request.headers.authorization, request.headers.code]).toEqual(['POST', 'tok-1', 'U1'])
    await context.close()
  })

  it.each([
    ['refused', (_request, response) => sendJson(response, 200, { code: '500', msg: '会话状态异常' }), '会话状态异常'],
    ['failed', (request) => request.socket.destroy(), '网络异常，请稍后重试'],
  ])('keeps everything when the sign-out is %s, and says why', async (_case, handler, text) => {
    env.server.route(SIGN_OUT_PATH, handler)
    const { context, page } = await openSettings({ storage: SIGNED_IN })
    await page.locator('.draw-page__setting .logout-feedback__logout').click()
    await waitForToast(page, 'error', text)
    expect(await page.evaluate(() => location.hash)).toBe('#/draw')
    expect(await stored(page, FORGOTTEN)).toEqual(SIGNED_IN)
    await context.close()
  })
})
