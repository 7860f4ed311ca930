// The mandatory update dialog and the editor-path dialog in Chromium.
import { describe, expect, it } from 'vitest'
import { EDITOR_PATHS } from '../fixtures/editor_paths.js'
import { animationsDone, pageSettled, pageWait } from './lib/browser.js'
import { useFlowEnvironment } from './lib/environment.js'

const env = useFlowEnvironment()

const STORED = { photoshop_path: 'C:\\PS\\Photoshop.exe' }
const NOTES = '修复若干问题\n<b>not bold</b> <img src=x onerror="window.injected=1">'

describe('update dialog', () => {
  async function openWithOffer() {
    const opened = await env.open({
      storage: STORED,
      standin: { update: { available: true, version: '1.3.0', date: null, notes: NOTES } },
    })
    await opened.page.locator('.update-dialog .el-dialog').waitFor({ state: 'visible' })
    return opened
  }

  it('shows the notes as text and cannot be dismissed', async () => {
    const { context, page } = await openWithOffer()
    const dialog = page.locator('.update-dialog .el-dialog')
    expect(await dialog.locator('.el-dialog__title').textContent()).toBe('更新公告')
    expect(await dialog.locator('.update-dialog__notes').textContent()).toBe(NOTES)
    expect(await page.evaluate(() => window.injected)).toBeUndefined()
    expect(await dialog.locator('.update-dialog__notes b, .update-dialog__notes img').count()).toBe(0)
    expect(await dialog.locator('.el-dialog__headerbtn').count()).toBe(0)
    const logo = await dialog.locator('.update-dialog__logo').boundingBox()
    expect([logo.width, logo.height]).toEqual([70, 70])

    await page.keyboard.press('Escape')
    await page.mouse.click(5, 840) // on the mask, outside the dialog
    // A dialog that took either as a close would be fading out by now.
    await pageSettled(page)
    await animationsDone(page)
    expect(await dialog.isVisible()).toBe(true)
    await context.close()
  })

  it('installs and then restarts; a failed install leaves the dialog to try again', async () => {
    const { context, page } = await openWithOffer()
    const button = page.locator('.update-dialog__button')
    expect((await button.textContent()).trim()).toBe('立即更新')

    await page.evaluate(() => window.__standin.fail('shell|updater.install', 'download failed'))
    await button.click()
    await pageWait(page, () => window.__standin.callsOf('shell|updater.install').length === 1)
    await pageWait(page, () => document.querySelector('.update-dialog__button').textContent.trim() === '立即更新')
    expect(await page.evaluate(() => window.__standin.relaunches)).toBe(0)
    expect(await page.locator('.el-message').count()).toBe(0)
    expect(await page.locator('.update-dialog .el-dialog').isVisible()).toBe(true)

    await page.evaluate(() => window.__standin.hold('shell|updater.install'))
    await button.click()
    await pageWait(page, () => document.querySelector('.update-dialog__button').textContent.trim() === '更新中')
    expect(await page.evaluate(() => window.__standin.relaunches)).toBe(0)
    await page.evaluate(() => window.__standin.release('shell|updater.install', null))
    await pageWait(page, () => window.__standin.relaunches === 1)
    expect(await page.evaluate(() => window.__standin.calls.map((call) => call.name).slice(-2))).toEqual([
      'shell|updater.install',
      'shell|app.relaunch',
    ])
    await context.close()
  })

  it('shows again on a focus that finds the offer again', async () => {
    const { context, page } = await openWithOffer()
    await page.evaluate(() => {
      window.__standin.app.vm.$children[0].updateVisible = false
      window.__standin.update = { available: true, version: '1.3.1', notes: 'second' }
      window.__standin.emit('window-focus')
    })
    await pageWait(page, () => document.querySelector('.update-dialog__notes').textContent === 'second')
    expect(await page.locator('.update-dialog .el-dialog').isVisible()).toBe(true)
    await context.close()
  })
})

describe('editor-path dialog', () => {
  it('stores only a path that passes the path rule', async () => {
    const { context, page } = await env.open()
    const dialog = page.locator('.frame-reopen-dialog .el-dialog')
    await dialog.waitFor({ state: 'visible' })
    expect(await dialog.locator('.el-dialog__title').textContent()).toBe('连接您的Photoshop')
    expect(await dialog.locator('.el-dialog__headerbtn').count()).toBe(0)

    // Nothing chosen yet.
    await dialog.locator('.reopen-dialog__confirm').click()
    await page.locator('.el-message--error', { hasText: '请选择程序执行路径' }).waitFor()

    // A cancelled choice keeps the path chosen before.
    await page.evaluate(() => window.__standin.dialogAnswers.push('D:\\PS\\PS.exe', null))
    await dialog.locator('.reopen-dialog__choose').click()
    await pageWait(
      page,
      () => document.querySelector('.frame-reopen-dialog .reopen-dialog__path').textContent === 'D:\\PS\\PS.exe',
    )
    await dialog.locator('.reopen-dialog__choose').click()
    await pageWait(page, () => window.__standin.callsOf('shell|dialog.openFile').length === 2)
    await pageSettled(page)
    expect(await dialog.locator('.reopen-dialog__path').textContent()).toBe('D:\\PS\\PS.exe')

    for (const { path, accepted } of EDITOR_PATHS.filter((entry) => entry.path !== '')) {
      await page.evaluate((chosen) => window.__standin.dialogAnswers.push(chosen), path)
      await dialog.locator('.reopen-dialog__choose').click()
      await pageWait(
        page,
        (chosen) => document.querySelector('.frame-reopen-dialog .reopen-dialog__path').textContent === chosen,
        path,
      )
      // Escape closes the toasts (not the dialog), so each refusal shows a toast of its own.
      await page.keyboard.press('Escape')
      await page.locator('.el-message').first().waitFor({ state: 'detached' })
      await dialog.locator('.reopen-dialog__confirm').click()
      if (accepted) {
        await dialog.waitFor({ state: 'hidden' })
        expect(await page.evaluate(() => localStorage.getItem('photoshop_path')), path).toBe(path)
        await page.evaluate(() => {
          localStorage.removeItem('photoshop_path')
          window.__standin.app.vm.$children[0].appVisible = true
        })
        await dialog.waitFor({ state: 'visible' })
      } else {
        await page.locator('.el-message--error', { hasText: '请选择正确的Photoshop路径' }).waitFor()
        expect(await dialog.isVisible(), path).toBe(true)
        expect(await page.evaluate(() => localStorage.getItem('photoshop_path')), path).toBeNull()
      }
    }
    await context.close()
  })

  it('cannot be dismissed by Escape or a click outside', async () => {
    const { context, page } = await env.open()
    const dialog = page.locator('.frame-reopen-dialog .el-dialog')
    await dialog.waitFor({ state: 'visible' })
    await page.keyboard.press('Escape')
    await page.mouse.click(5, 840)
    await pageSettled(page)
    await animationsDone(page)
    expect(await dialog.isVisible()).toBe(true)
    await context.close()
  })

  it.each([
    ['linux', true],
    ['darwin', false],
  ])('shows the hint on %s: %s', async (osType, hint) => {
    const { context, page } = await env.open({ standin: { osType } })
    const dialog = page.locator('.frame-reopen-dialog .el-dialog')
    await dialog.waitFor({ state: 'visible' })
    await pageWait(page, () => window.__standin.callsOf('shell|os.type').length > 0)
    await pageSettled(page)
    const shown = await dialog.locator('.reopen-dialog__hint').count()
    expect(shown).toBe(hint ? 1 : 0)
    if (hint) {
      expect(await dialog.locator('.reopen-dialog__hint').textContent()).toBe(
        '安装路径为Photoshop.exe可执行程序，您可以右键单击桌面的ps图标，然后点击属性，在弹出的对话框中，目标即为安装路径',
      )
    }
    await context.close()
  })

  it('stays above the sign-in page when the first request is refused with 401', async () => {
    env.server.route('/PelmaronixServ/models/base/query/v1', (_req, res) => res.writeHead(401).end())
    const { context, page } = await env.open()
    const dialog = page.locator('.frame-reopen-dialog .el-dialog')
    await dialog.waitFor({ state: 'visible' })
    await page.evaluate(() =>
      window.__standin.app.fetchWrapper('/PelmaronixServ/models/base/query/v1', { method: 'POST' }).catch(() => {}),
    )
    await page.locator('.login-page').waitFor()
    expect(await dialog.isVisible()).toBe(true)
    const onTop = await page.evaluate(() => {
      const box = document.querySelector('.frame-reopen-dialog .el-dialog').getBoundingClientRect()
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)
      return !!hit.closest('.frame-reopen-dialog')
    })
    expect(onTop).toBe(true)
    await context.close()
  })
})
