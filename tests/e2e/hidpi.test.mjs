// The main window on a monitor with scale factor 2 (GDK_SCALE=2): window
// size and page zoom change together, so the window ends at 400 × 850 device
// pixels (200 × 425 logical) and the page, zoomed to one half, fills it.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'

import { startApp, step } from './lib/app_session.mjs'
import { invoke, pageState, waitForMainShown } from './lib/page.mjs'
import { SETUP_LIMIT_MS, sleep, TEST_LIMIT_MS, waitFor } from './lib/wait.mjs'

const limit = { timeout: TEST_LIMIT_MS }
const device = { width: 400, height: 850 }

describe('HiDPI main window', () => {
  let app
  let driver

  before(
    async () => {
      app = await startApp({ env: { GDK_SCALE: '2' } })
      driver = app.driver
    },
    { timeout: SETUP_LIMIT_MS },
  )

  after(async () => {
    await app?.stop()
  }, limit)

  it(
    'ends at 400 × 850 device pixels with the page filling it',
    limit,
    step(
      () => app,
      async () => {
        await waitForMainShown(driver)
        const info = await invoke(driver, 'get_screen_info')
        assert.equal(info.scale_factor, 2)
        // Main is shown before the start-up task fixes its size at about 2 s;
        // wait past that, then make sure nothing changes it again.
        const inDevicePixels = async () => {
          const rect = await driver.manage().window().getRect()
          return { width: rect.width * info.scale_factor, height: rect.height * info.scale_factor }
        }
        await waitFor(async () => (await inDevicePixels()).width === device.width, {
          message: 'main to take its fixed size',
        })
        await sleep(3_000)
        assert.deepEqual(await inDevicePixels(), device)

        const state = await pageState(driver)
        assert.equal(state.devicePixelRatio, 2)
        assert.deepEqual({ width: state.innerWidth * 2, height: state.innerHeight * 2 }, device)
        // The page zooms its body by 1 / scale_factor; zoomed, the body is as
        // wide as the window.
        const body = await driver.executeScript(
          `const zoom = Number(document.body.style.zoom || 1);
           return { zoom, width: document.body.getBoundingClientRect().width * zoom };`,
        )
        assert.equal(body.zoom, 0.5)
        assert.equal(Math.round(body.width), state.innerWidth)
      },
    ),
  )
})
