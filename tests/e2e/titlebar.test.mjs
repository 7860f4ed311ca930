// The title bar of the frameless main window, clicked through WebDriver on
// the real application: the pin keeps the window above others, minimise
// iconifies it, reload loads the interface again and close ends the program.
//
// Keep-above and minimised are window-manager state, so the run starts
// Openbox on the test display (unless a window manager already runs there)
// and reads the window's _NET_WM_STATE with xprop.
//
// The steps share one application run and follow each other: the window is
// still minimised when the close button is clicked.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { By } from 'selenium-webdriver'

import { startApp, step } from './lib/app_session.mjs'
import { findWindow, invoke, pageState, waitForMainShown } from './lib/page.mjs'
import { screenshotWhilePainting } from './lib/painting.mjs'
import { SETUP_LIMIT_MS, sleep, TEST_LIMIT_MS, waitFor } from './lib/wait.mjs'
import { findClientWindow, startWindowManager, windowState } from './lib/x11.mjs'

const ABOVE = '_NET_WM_STATE_ABOVE'
const HIDDEN = '_NET_WM_STATE_HIDDEN'
const limit = { timeout: TEST_LIMIT_MS }

describe('title bar', () => {
  let manager
  let app
  let driver
  // The main window as the window manager lists it ({ id, name, pid, state }).
  let xWindow
  const toMain = () => findWindow(driver, 'index.html')
  const button = (name) => driver.findElement(By.css(`.title-bar__${name}`))
  const pinOn = async () => (await button('pin').getAttribute('class')).split(/\s+/).includes('title-bar__pin--on')
  const xState = () => windowState(xWindow.id)

  async function waitForXState(atom, present, what) {
    return waitFor(async () => (await xState()).includes(atom) === present, {
      message: `${what} (${atom} ${present ? 'set' : 'cleared'}; now: ${(await xState().catch(() => [])).join(', ')})`,
    })
  }

  before(
    async () => {
      manager = await startWindowManager()
      app = await startApp()
      driver = app.driver
      await waitForMainShown(driver)
      xWindow = await findClientWindow('Vellara', { pid: app.appPid() })
    },
    { timeout: SETUP_LIMIT_MS },
  )

  after(async () => {
    await app?.stop()
    await manager?.stop()
  }, limit)

  it(
    'shows main with its title bar and the editor-path dialog',
    limit,
    step(
      () => app,
      async () => {
        await toMain()
        const titleBar = await driver.findElement(By.css('.title-bar'))
        assert.deepEqual(await titleBar.getRect(), { x: 0, y: 0, width: 400, height: 30 })
        assert.equal(await driver.findElement(By.css('.title-bar__name')).getText(), 'Vellara')
        for (const name of ['reload', 'pin', 'minimize', 'close']) {
          assert.ok(await button(name).isDisplayed(), `the ${name} button is not shown`)
        }
        // A fresh profile has no editor path stored: the frame's dialog asks
        // for one (the drawing page has an editor-path dialog of its own).
        const dialog = await driver.findElement(By.css('.frame-reopen-dialog .el-dialog'))
        await waitFor(() => dialog.isDisplayed(), { message: 'the editor-path dialog' })
        const dialogTitle = await driver.findElement(By.css('.frame-reopen-dialog .el-dialog__title')).getText()
        assert.equal(dialogTitle, '连接您的Photoshop')
        // The dialog fades in; one screenshot per window state (see saveScreenshot).
        await sleep(600)
        const shot = await screenshotWhilePainting(driver, 'titlebar-main')
        assert.ok(shot.colours > 1, `the main screenshot is blank: ${shot.path}`)
        assert.deepEqual({ width: shot.width, height: shot.height }, { width: 400, height: 850 })
      },
    ),
  )

  it(
    'pin button turns keep-above off and on again on the real window',
    limit,
    step(
      () => app,
      async () => {
        await toMain()
        // Main starts above other windows, and the pin says so.
        assert.ok((await xState()).includes(ABOVE), `main does not start above others: ${await xState()}`)
        assert.equal(await pinOn(), true)
        for (const wanted of [false, true]) {
          await button('pin').click()
          await waitForXState(ABOVE, wanted, `the window manager to see keep-above ${wanted ? 'on' : 'off'}`)
          // The page turns the pin back when the shell rejects the call: give the
          // reply time to arrive, then the pin must still show the window's state.
          await sleep(300)
          assert.equal(await pinOn(), wanted, `the pin shows ${!wanted} after the window became ${wanted}`)
        }
      },
    ),
  )

  it(
    'reload button loads the interface again',
    limit,
    step(
      () => app,
      async () => {
        const handle = await toMain()
        const before = await driver.executeScript(`
      window.__titlebarMarker = 'set before reload';
      return performance.timeOrigin;`)
        await button('reload').click()
        // The old document (with the marker) is replaced by a newly loaded one.
        const reloaded = await waitFor(
          async () => {
            const now = await driver.executeScript(`return {
        marker: window.__titlebarMarker === undefined ? null : window.__titlebarMarker,
        origin: performance.timeOrigin,
        readyState: document.readyState,
        navigation: (performance.getEntriesByType('navigation')[0] || {}).type || null,
        titleBar: !!document.querySelector('.title-bar__reload'),
      };`)
            return now.marker === null && now.readyState === 'complete' && now.titleBar ? now : null
          },
          { message: 'the interface to load again without the marker' },
        )
        assert.ok(
          reloaded.origin > before,
          `the page was not loaded again (time origin ${reloaded.origin} ≤ ${before})`,
        )
        assert.equal(reloaded.navigation, 'reload')
        // The same window, with a working page bridge and the pin back to its
        // first state, which the window still has.
        assert.equal(await driver.getWindowHandle(), handle)
        assert.ok((await invoke(driver, 'get_screen_info')).scale_factor > 0)
        assert.equal(await pinOn(), true)
        assert.ok((await xState()).includes(ABOVE))
      },
    ),
  )

  it(
    'minimise button iconifies the real window',
    limit,
    step(
      () => app,
      async () => {
        await toMain()
        assert.ok(!(await xState()).includes(HIDDEN), 'main is minimised before the click')
        await button('minimize').click()
        await waitForXState(HIDDEN, true, 'the window manager to see main minimised')
        await waitFor(async () => (await pageState(driver)).visibility === 'hidden', {
          message: 'the page to be hidden',
        })
        // Minimising keeps the other states.
        assert.ok((await xState()).includes(ABOVE))
        assert.equal(app.exitStatus(), null)
      },
    ),
  )

  it(
    'close button ends the process with exit code 0',
    limit,
    step(
      () => app,
      async () => {
        await toMain()
        // The click closes the window it was sent to: the driver may answer it
        // with an error as the window goes.
        await button('close')
          .click()
          .catch(() => {})
        assert.equal(await app.waitForExit(), 0)
      },
    ),
  )
})
