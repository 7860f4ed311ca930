// Start-up of a window and its check on every focus, in Chromium with the
// test bridge.
import { describe, expect, it } from 'vitest'
import { pageSettled, pageWait } from './lib/browser.js'
import { useFlowEnvironment } from './lib/environment.js'

const env = useFlowEnvironment()

const SCREEN = { width: 1920, height: 1080 }
const dialogShown = (page) => page.locator('.frame-reopen-dialog .el-dialog').isVisible()
const callNames = (page) => page.evaluate(() => window.__standin.calls.map((call) => call.name))

describe('page zoom', () => {
  it.each([
    ['scale 1.25 on linux', { replies: { get_screen_info: { value: { ...SCREEN, scale_factor: 1.25 } } } }, 0.8],
    [
      'scale 1.5 on windows',
      { osType: 'windows', replies: { get_screen_info: { value: { ...SCREEN, scale_factor: 1.5 } } } },
      1 / 1.5,
    ],
    [
      'scale 1.25 on darwin',
      { osType: 'darwin', replies: { get_screen_info: { value: { ...SCREEN, scale_factor: 1.25 } } } },
      null,
    ],
    ['a rejected screen query', { replies: { get_screen_info: { error: '无法获取显示器信息' } } }, null],
  ])('%s', async (_name, standin, zoom) => {
    const { context, page } = await env.open({
      standin,
      storage: { photoshop_path: 'C:\\PS\\Photoshop.exe' },
    })
    await pageWait(page, () => window.__standin.callsOf('set_config_warn').length === 1)
    // The zoom follows two replies; let them arrive. It scales the page
    // rather than zooming it (app/page_scale.js).
    await pageSettled(page)
    const set = await page.evaluate(() => [document.body.style.zoom, document.body.style.transform])
    expect(set[0]).toBe('')
    if (zoom === null) expect(set[1]).toBe('')
    else expect(Number(/^scale\((.*)\)$/.exec(set[1])?.[1])).toBeCloseTo(zoom, 5)
    await context.close()
  })
})

describe('start-up order', () => {
  it('waits for the update check before the editor-path dialog, the script warning and the journal', async () => {
    const { context, page } = await env.open({
      standin: { replies: { 'shell|updater.check': { hold: true }, get_failed_requests: { value: [] } } },
    })
    await pageWait(page, () => window.__standin.heldCount('shell|updater.check') === 1)
    await pageSettled(page)
    expect(await dialogShown(page)).toBe(false)
    const before = await callNames(page)
    expect(before).not.toContain('set_config_warn')
    expect(before).not.toContain('get_failed_requests')

    await page.evaluate(() => window.__standin.release('shell|updater.check', { available: false }))
    await page.locator('.frame-reopen-dialog .el-dialog').waitFor({ state: 'visible' })
    await pageWait(page, () => window.__standin.callsOf('get_failed_requests').length === 1)
    const after = await callNames(page)
    expect(after.indexOf('set_config_warn')).toBeGreaterThan(after.indexOf('shell|updater.check'))
    expect(after.indexOf('get_failed_requests')).toBeGreaterThan(after.indexOf('set_config_warn'))
    await context.close()
  })

  it('goes on after a failed update check', async () => {
    const { context, page, consoleLines } = await env.open({
      standin: { replies: { 'shell|updater.check': { error: 'network unreachable' } } },
    })
    await page.locator('.frame-reopen-dialog .el-dialog').waitFor({ state: 'visible' })
    await pageWait(page, () => window.__standin.callsOf('set_config_warn').length === 1)
    expect(consoleLines.some((line) => line.type === 'error' && line.text.includes('network unreachable'))).toBe(true)
    expect(await page.locator('.update-dialog .el-dialog').isVisible()).toBe(false)
    await context.close()
  })

  it('shows no editor-path dialog at start when a path is stored, even a wrong one', async () => {
    const { context, page } = await env.open({ storage: { photoshop_path: 'D:\\PS\\PS.exe' } })
    await pageWait(page, () => window.__standin.callsOf('set_config_warn').length === 1)
    await pageSettled(page)
    expect(await dialogShown(page)).toBe(false)
    await context.close()
  })
})

describe('focus check', () => {
  it('checks for an update and shows the dialog for a missing or refused stored path', async () => {
    const { context, page } = await env.open({
      storage: { photoshop_path: 'C:\\PS\\Photoshop.exe' },
    })
    await pageWait(page, () => window.__standin.callsOf('set_config_warn').length === 1)
    const cases = [
      ['C:\\Program Files\\Adobe\\Adobe Photoshop 2024\\Photoshop.exe', false],
      ['C:\\Program Files\\Adobe\\Adobe Photoshop 2024\\photoshop.exe', true],
      ['/Applications/Adobe Photoshop 2024/Adobe Photoshop 2024.app', false],
      ['D:\\PS\\PS.exe', true],
      ['', true],
      [null, true],
    ]
    for (const [path, shown] of cases) {
      await page.evaluate((stored) => {
        const app = window.__standin.app.vm.$children[0]
        app.appVisible = false
        if (stored === null) localStorage.removeItem('photoshop_path')
        else localStorage.setItem('photoshop_path', stored)
      }, path)
      await page.locator('.frame-reopen-dialog .el-dialog').waitFor({ state: 'hidden' })
      const checks = await page.evaluate(() => window.__standin.callsOf('shell|updater.check').length)
      await page.evaluate(() => window.__standin.emit('window-focus'))
      await pageWait(page, (count) => window.__standin.callsOf('shell|updater.check').length === count + 1, checks)
      if (shown) await page.locator('.frame-reopen-dialog .el-dialog').waitFor({ state: 'visible' })
      else await pageSettled(page)
      expect(await dialogShown(page), String(path)).toBe(shown)
    }
    await context.close()
  })

  it('does not wait for its update check', async () => {
    const { context, page } = await env.open({
      storage: { photoshop_path: 'D:\\photoshop.exe' },
    })
    await pageWait(page, () => window.__standin.callsOf('set_config_warn').length === 1)
    await page.evaluate(() => window.__standin.hold('shell|updater.check'))
    await page.evaluate(() => window.__standin.emit('window-focus'))
    await page.locator('.frame-reopen-dialog .el-dialog').waitFor({ state: 'visible' })
    expect(await page.evaluate(() => window.__standin.heldCount('shell|updater.check'))).toBe(1)
    await context.close()
  })
})
