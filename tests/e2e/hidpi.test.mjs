// The main window on a desktop at scale 2 (GDK_SCALE=2) against the same
// window at scale 1: the window is 400 × 850 device pixels either way, one
// page pixel is one device pixel, and every text of the drawing page and its
// settings tab has the same width in device pixels at both scales, none of
// them clipped. Screenshots of both scales are written side by side:
// hidpi-scale-1-*.png and hidpi-scale-2-*.png.
//
// The service is the loopback stand-in (standins/service) on port 8790, the
// address the interface is built against; each scale is one application run.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'

import { startApp } from './lib/app_session.mjs'
import { findWindow, invoke, pageState, reloadWith, waitForMainShown } from './lib/page.mjs'
import { screenshotWhilePainting } from './lib/painting.mjs'
import { startStandIn } from './lib/standin_service.mjs'
import { SETUP_LIMIT_MS, sleep, TEST_LIMIT_MS, waitFor } from './lib/wait.mjs'

const limit = { timeout: TEST_LIMIT_MS }
const device = { width: 400, height: 850 }

// The labels measured, by the part of the page that shows them.
const DRAW_LABELS = '.function-tabs__name, .draw-page__tab, .info-title__text, .draw-page__generate span'
const SETTING_LABELS = '.draw-page__setting .info-title__text, .draw-page__setting label, .draw-page__setting span'
const FIELDS = '.draw-page__setting input'

// In the current window: the device-pixel width of every visible element
// matching `css` that holds text of its own, keyed by its text (the first
// of equal texts), and the fields whose text does not fit.
function measure(driver, css, fields = null) {
  return driver.executeScript(
    `const [css, fieldsCss] = arguments;
     const zoom = Number(document.body.style.zoom || 1);
     const scale = zoom * window.devicePixelRatio;
     const widths = {};
     for (const node of document.querySelectorAll(css)) {
       const own = [...node.childNodes].some((child) => child.nodeType === 3 && child.textContent.trim());
       const rect = node.getBoundingClientRect();
       // The save folder differs from run to run.
       if (!own || rect.width === 0 || node.closest('.setting-tab__folder-path')) continue;
       const text = node.textContent.trim();
       if (!(text in widths)) widths[text] = Math.round(rect.width * scale * 10) / 10;
     }
     const clipped = fieldsCss
       ? [...document.querySelectorAll(fieldsCss)]
           .filter((field) => field.getBoundingClientRect().width > 0 && field.scrollWidth > field.clientWidth + 1)
           .map((field) => field.value)
       : [];
     return { widths, clipped };`,
    css,
    fields,
  )
}

// One run of the program at `scale`, signed in on the drawing page: what the
// window and the page say, the label widths of the drawing page and of the
// settings tab, and their screenshots.
async function atScale(service, scale) {
  const app = await startApp({ env: { GDK_SCALE: String(scale) } })
  try {
    const { driver } = app
    await waitForMainShown(driver)
    await findWindow(driver, 'index.html')
    const session = await (
      await fetch(`${service.url}/standin/sign-in`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ userCode: `U-hidpi-${scale}`, userName: '陈一鸣' }),
      })
    ).json()
    // Signed out, the drawing page's first requests move the window to the
    // sign-in page; the session is stored only after that.
    await waitFor(() => driver.executeScript("return location.hash === '#/login';"), {
      message: 'the signed-out window on the sign-in page',
    })
    await reloadWith(driver, {
      storage: { token: session.token, userCode: session.userCode, photoshop_path: '/opt/editor/Photoshop.app' },
      hash: '#/draw',
      ready: '.function-tabs .function-tabs__name',
      message: 'the drawing page after the reload',
    })
    // Main is shown before the start-up task fixes its size at about 2 s;
    // wait past that, then make sure nothing changes it again.
    const info = await invoke(driver, 'get_screen_info')
    const inDevicePixels = async () => {
      const rect = await driver.manage().window().getRect()
      return { width: rect.width * info.scale_factor, height: rect.height * info.scale_factor }
    }
    await waitFor(async () => (await inDevicePixels()).width === device.width, {
      message: 'main to take its fixed size',
    })
    await sleep(3_000)
    const window = await inDevicePixels()
    const state = await pageState(driver)
    const zoom = await driver.executeScript('return Number(document.body.style.zoom || 1);')
    const body = await driver.executeScript('return document.body.getBoundingClientRect().width;')

    const draw = await measure(driver, DRAW_LABELS)
    const drawShot = await screenshotWhilePainting(driver, `hidpi-scale-${scale}-draw`)
    await driver.executeScript(`document.querySelector('.draw-page__tab[data-tab="setting"]').click();`)
    await waitFor(
      () =>
        driver.executeScript(
          `const field = document.querySelector('.advanced-parameters__frequency input');
           return !!field && field.getBoundingClientRect().width > 0 && field.value === '20';`,
        ),
      { message: 'the settings tab' },
    )
    const setting = await measure(driver, SETTING_LABELS, FIELDS)
    const settingShot = await screenshotWhilePainting(driver, `hidpi-scale-${scale}-setting`)
    return { info, window, state, zoom, body, draw, setting, shots: [drawShot, settingShot] }
  } catch (error) {
    // Shows the program's log when it stops.
    app.failed = true
    throw error
  } finally {
    await app.stop()
  }
}

describe('HiDPI main window', () => {
  let service
  const runs = {}

  before(
    async () => {
      service = await startStandIn()
      runs[1] = await atScale(service, 1)
      runs[2] = await atScale(service, 2)
    },
    { timeout: SETUP_LIMIT_MS },
  )

  after(async () => {
    await service?.close()
  }, limit)

  it('ends at 400 × 850 device pixels at scale 2, with one page pixel per device pixel', () => {
    const run = runs[2]
    assert.deepEqual(run.window, device)
    // The window is drawn at scale 1: the page needs no zoom.
    assert.equal(run.info.scale_factor, 1)
    assert.equal(run.state.devicePixelRatio, 1)
    assert.equal(run.zoom, 1)
    assert.deepEqual({ width: run.state.innerWidth, height: run.state.innerHeight }, device)
    assert.equal(Math.round(run.body), device.width)
    for (const shot of run.shots) {
      assert.deepEqual({ width: shot.width, height: shot.height }, device, shot.path)
      assert.ok(shot.colours > 1, `blank screenshot: ${shot.path}`)
    }
  })

  it('draws every label as wide at scale 2 as at scale 1, and clips no field', () => {
    for (const part of ['draw', 'setting']) {
      const one = runs[1][part].widths
      const two = runs[2][part].widths
      assert.ok(Object.keys(one).length >= 10, `too few ${part} labels measured: ${JSON.stringify(one)}`)
      assert.deepEqual(Object.keys(two).sort(), Object.keys(one).sort(), `${part} labels`)
      const differing = Object.keys(one).filter((text) => Math.abs(two[text] - one[text]) > 1)
      assert.deepEqual(
        differing.map((text) => [text, one[text], two[text]]),
        [],
        `${part} labels of another width at scale 2`,
      )
    }
    assert.ok(runs[1].draw.widths['文生图'] > 0)
    for (const scale of [1, 2]) assert.deepEqual(runs[scale].setting.clipped, [], `clipped fields at scale ${scale}`)
  })
})
