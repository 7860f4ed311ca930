// What the user sees at start: each window appears with its page painted,
// never as an empty frame. The splash's first paint already holds its
// pictures, the main window's first paint comes after its page has loaded,
// and the splash goes only once the main page has painted.
//
// Paint times come from the pages' own Paint Timing entries; the time the
// splash went is the last beat of a clock the test leaves running in the
// splash page, kept in the local storage both windows share.
import { after, describe, it } from 'node:test'
import assert from 'node:assert/strict'

import { startApp, step } from './lib/app_session.mjs'
import { findWindow, waitForMainShown } from './lib/page.mjs'
import { TEST_LIMIT_MS, waitFor } from './lib/wait.mjs'

const limit = { timeout: TEST_LIMIT_MS }

// First paint and load of the current window's page, on the wall clock (ms).
function paintAndLoad(driver) {
  return driver.executeScript(`
    const paint = performance.getEntriesByType('paint').find((entry) => entry.name === 'first-contentful-paint');
    const timing = performance.timing;
    return {
      firstPaint: paint ? performance.timeOrigin + paint.startTime : null,
      loaded: timing.loadEventStart || null,
    };`)
}

describe('start-up frames', () => {
  let app
  after(async () => {
    await app?.stop()
  }, limit)

  it(
    'shows the splash with its pictures, and closes it only after main has painted',
    limit,
    step(
      () => app,
      async () => {
        // Held long enough for the session to look at the splash, even on a
        // busy machine.
        app = await startApp({ env: { VELLARA_E2E_SPLASH_MS: '30000' } })
        const driver = app.driver
        await findWindow(driver, 'splashscreen.html')
        const splash = await waitFor(
          async () => {
            const seen = await paintAndLoad(driver)
            return seen.firstPaint !== null && seen.loaded !== null && seen
          },
          { message: 'the splash to load and paint' },
        )
        assert.ok(
          splash.firstPaint >= splash.loaded,
          `the splash painted ${splash.loaded - splash.firstPaint} ms before its page and pictures had loaded`,
        )
        await driver.executeScript(`
          localStorage.setItem('e2e-splash-beat', String(Date.now()));
          setInterval(() => localStorage.setItem('e2e-splash-beat', String(Date.now())), 5);`)

        await waitFor(async () => (await driver.getAllWindowHandles()).length === 1, {
          message: 'the splash window to close',
        })
        await waitForMainShown(driver)
        const main = await paintAndLoad(driver)
        const splashLastSeen = Number(await driver.executeScript(`return localStorage.getItem('e2e-splash-beat')`))
        assert.ok(main.firstPaint !== null, 'main has painted')
        assert.ok(
          main.firstPaint <= splashLastSeen,
          `main first painted ${main.firstPaint - splashLastSeen} ms after the splash had gone`,
        )
        await app.stop()
        app = null
      },
    ),
  )

  it(
    'shows main only once its page has loaded',
    limit,
    step(
      () => app,
      async () => {
        // No hold: the splash asks for main as soon as it is parsed, while
        // main's page may still be loading.
        app = await startApp()
        const driver = app.driver
        await waitForMainShown(driver)
        const main = await waitFor(
          async () => {
            const seen = await paintAndLoad(driver)
            return seen.firstPaint !== null && seen
          },
          { message: 'main to paint' },
        )
        assert.ok(main.loaded !== null)
        assert.ok(
          main.firstPaint >= main.loaded,
          `main painted ${main.loaded - main.firstPaint} ms before its page had loaded`,
        )
      },
    ),
  )
})
