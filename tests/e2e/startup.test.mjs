// Start-up of the real application: the splash window, the fixed-size main
// window, a command answered through the page bridge, and a clean exit.
//
// The steps share one application run and follow its clock. The splash page
// asks to be closed as soon as it is parsed, long before a WebDriver session
// can look at it, so the run asks the application (test switch, honoured only
// under VELLARA_AUTOMATION=1) to keep the splash up for a few seconds.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'

import { startApp, step } from './lib/app_session.mjs'
import { findWindow, invoke, invokeAndForget, pageState, saveScreenshot } from './lib/page.mjs'
import { screenshotWhilePainting } from './lib/painting.mjs'
import { SETUP_LIMIT_MS, sleep, TEST_LIMIT_MS, WAIT_LIMIT_MS, waitFor } from './lib/wait.mjs'

const mainSize = { width: 400, height: 850 }
// The splash is held this long for the session to look at it: long enough
// for a busy machine to start the session and get there first.
const splashHoldMs = 30_000
// A WebDriver command can hang when WebKit misbehaves: fail instead.
const limit = { timeout: TEST_LIMIT_MS }

describe('start-up', () => {
  let app
  let driver
  // The later steps find main again themselves, so one failing step does not
  // take the others down with it.
  const toMain = () => findWindow(driver, 'index.html')

  before(
    async () => {
      app = await startApp({ env: { VELLARA_E2E_SPLASH_MS: String(splashHoldMs) } })
      driver = app.driver
    },
    { timeout: SETUP_LIMIT_MS },
  )

  after(async () => {
    await app?.stop()
  }, limit)

  it(
    'shows the splash window while main waits hidden',
    limit,
    step(
      () => app,
      async () => {
        await findWindow(driver, 'splashscreen.html')
        // The splash is shown once its page has loaded.
        await waitFor(async () => (await pageState(driver)).visibility === 'visible', {
          message: 'the splash to be shown',
        })
        // The splash's pictures are painted once loaded; the spinner keeps the
        // page animating, so a screenshot taken too early can simply be retaken.
        await waitFor(
          async () =>
            await driver.executeScript(
              "return document.readyState === 'complete' && Array.from(document.images).every((i) => i.complete);",
            ),
          {
            message: 'the splash pictures to load',
          },
        )
        let shot = await saveScreenshot(driver, 'splashscreen')
        for (let retry = 0; retry < 3 && shot.colours <= 1; retry += 1) {
          await sleep(300)
          shot = await saveScreenshot(driver, 'splashscreen')
        }
        assert.ok(shot.colours > 1, `the splash screenshot is blank: ${shot.path}`)

        await findWindow(driver, 'index.html')
        assert.equal((await pageState(driver)).visibility, 'hidden')
      },
    ),
  )

  it(
    'closes the splash and shows main',
    limit,
    step(
      () => app,
      async () => {
        await waitFor(async () => (await driver.getAllWindowHandles()).length === 1, {
          timeoutMs: splashHoldMs + WAIT_LIMIT_MS,
          message: 'the splash window to close',
        })
        await toMain()
        await waitFor(
          async () => {
            const state = await pageState(driver)
            return state.visibility === 'visible' && state.readyState === 'complete'
          },
          { message: 'main to be shown and loaded' },
        )
        // Main has painted before the splash went, so its page may be idle.
        const shot = await screenshotWhilePainting(driver, 'main')
        assert.ok(shot.colours > 1, `the main screenshot is blank: ${shot.path}`)
        assert.deepEqual({ width: shot.width, height: shot.height }, mainSize)
      },
    ),
  )

  it(
    'sizes main 400 × 850',
    limit,
    step(
      () => app,
      async () => {
        await toMain()
        const rect = await driver.manage().window().getRect()
        assert.deepEqual({ width: rect.width, height: rect.height }, mainSize)
        const state = await pageState(driver)
        // Frameless: the page fills the whole window.
        assert.deepEqual({ width: state.outerWidth, height: state.outerHeight }, mainSize)
        assert.deepEqual({ width: state.innerWidth, height: state.innerHeight }, mainSize)
      },
    ),
  )

  for (const asked of [
    { width: 300, height: 400 },
    { width: 700, height: 1000 },
    { width: 700, height: 500 },
  ]) {
    it(
      `keeps main at 400 × 850 when asked for ${asked.width} × ${asked.height}`,
      limit,
      step(
        () => app,
        async () => {
          await toMain()
          await driver.manage().window().setRect(asked)
          const rect = await driver.manage().window().getRect()
          assert.deepEqual({ width: rect.width, height: rect.height }, mainSize)
          const state = await pageState(driver)
          assert.deepEqual({ width: state.innerWidth, height: state.innerHeight }, mainSize)
        },
      ),
    )
  }

  it(
    'answers get_screen_info with the monitor of the window',
    limit,
    step(
      () => app,
      async () => {
        await toMain()
        const info = await invoke(driver, 'get_screen_info')
        assert.deepEqual(Object.keys(info).sort(), ['height', 'scale_factor', 'width'])
        assert.ok(info.scale_factor > 0, `scale_factor ${info.scale_factor}`)
        // Physical pixels: what the page sees in CSS pixels times the scale.
        const state = await pageState(driver)
        assert.equal(info.width, Math.round(state.screenWidth * info.scale_factor))
        assert.equal(info.height, Math.round(state.screenHeight * info.scale_factor))
      },
    ),
  )

  it(
    'rejects an unknown command with its error text',
    limit,
    step(
      () => app,
      async () => {
        await toMain()
        await assert.rejects(invoke(driver, 'no_such_command'), /no_such_command was rejected: .+/)
      },
    ),
  )

  it(
    'ends the process with exit code 0 on close_all_windows {excludeMain: false}',
    limit,
    step(
      () => app,
      async () => {
        await toMain()
        // The call closes the window it came from: its answer never arrives, and
        // the script may even fail as the window goes.
        await invokeAndForget(driver, 'close_all_windows', { excludeMain: false }).catch(() => {})
        assert.equal(await app.waitForExit(), 0)
      },
    ),
  )
})
