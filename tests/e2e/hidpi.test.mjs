// The program on a desktop at scale 1 and at scale 2, on X11 (an Xvfb of its
// own, GDK_SCALE) and on Wayland (a headless Weston at that output scale):
//
// - its windows are 400 × 850 device pixels (the chooser 840 × 600) at both
//   scales, the splash's pictures as large as at scale 1, and
//   get_screen_info reports the desktop's scale;
// - every text of the drawing page in each of its eight modes, of its
//   settings tab and of the chooser's tiles is as large in device pixels at
//   scale 2 as at scale 1, and none overflows its tab, tile or field;
// - GTK's own file dialog is twice as large in device pixels at scale 2;
// - on X11, a desktop whose scale changes from 1 to 2 while the program runs
//   (its settings daemon says so) leaves the window and its texts at their
//   size in device pixels.
//
// Sizes in device pixels are taken from the web engine itself, past the
// page's own scaling (see measure()), and from the display server.
// Screenshots, each named hidpi-<backend>-<scale>-<what>.png, show the same
// states side by side: the splash, the main window in every mode, its
// settings tab, the chooser, the file dialog (cut from a picture of the
// whole screen).
//
// The service is the loopback stand-in (standins/service) on port 8790, the
// address the interface is built against; each scale of each back end is
// one run of the program.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'

import { startApp } from './lib/app_session.mjs'
import { cropPicture, startDesktop } from './lib/desktops.mjs'
import { findWindow, invoke, reloadWith, screenshotDir, waitForMainShown } from './lib/page.mjs'
import { screenshotWhilePainting } from './lib/painting.mjs'
import { startStandIn } from './lib/standin_service.mjs'
import { SETUP_LIMIT_MS, sleep, TEST_LIMIT_MS, waitFor } from './lib/wait.mjs'

const limit = { timeout: TEST_LIMIT_MS }
const MAIN = { width: 400, height: 850 }
const CHOOSER = { width: 840, height: 600 }
const MODES = [
  'fluxVincentianPicture',
  'vincentianPicture',
  'picture',
  'redraw',
  'expansion',
  'erase',
  'resolution',
  'style',
]
// The tile name the chooser's widest tile text; its tile is 116 px inside.
const TILE_NAME = '二次元插画 V3'
const FILE_DIALOG = '选择文件'

// The labels measured, by the part of the page that shows them.
const DRAW_LABELS = '.function-tabs__name, .draw-page__tab, .info-title__text, .draw-page__generate span'
const SETTING_LABELS = '.draw-page__setting .info-title__text, .draw-page__setting label, .draw-page__setting span'
const FIELDS = '.draw-page__setting input'

// In the current window: the device-pixel size of the text of every visible
// element matching `css` that holds text of its own, keyed by the text (the
// first of equal texts); the mode tabs whose label runs out of its tab; the
// fields matching `fields` whose text does not fit; and the chooser tile
// showing TILE_NAME, its inner width and the width of that text.
//
// Rectangles and the device pixel ratio are read through the functions of
// an empty frame's window: the page reads those of its own window in its
// own pixels when it scales itself, and the point here is to see what the
// engine draws. Under a CSS zoom of the body the engine gives rectangles
// in unzoomed pixels; the zoom is taken back out.
function measure(driver, css, fields = null) {
  return driver.executeScript(
    `const [css, fieldsCss, tileName] = arguments;
     const frame = document.createElement('iframe');
     frame.style.display = 'none';
     document.documentElement.appendChild(frame);
     try {
       const engine = frame.contentWindow;
       const ratio = engine.devicePixelRatio * (Number(getComputedStyle(document.body).zoom) || 1);
       const box = (target) => {
         const kind = target instanceof Range ? engine.Range : engine.Element;
         const rect = kind.prototype.getBoundingClientRect.call(target);
         return { left: rect.left * ratio, right: rect.right * ratio, width: rect.width * ratio, height: rect.height * ratio };
       };
       const textBox = (node) => {
         const range = document.createRange();
         range.selectNodeContents(node);
         return box(range);
       };
       const round = (value) => Math.round(value * 10) / 10;
       const texts = {};
       for (const node of document.querySelectorAll(css)) {
         const own = [...node.childNodes].some((child) => child.nodeType === 3 && child.textContent.trim());
         // The save folder differs from run to run.
         if (!own || box(node).width === 0 || node.closest('.setting-tab__folder-path')) continue;
         const text = node.textContent.trim();
         const drawn = textBox(node);
         if (!(text in texts)) texts[text] = [round(drawn.width), round(drawn.height)];
       }
       const overflowing = [...document.querySelectorAll('.function-tabs__item')]
         .map((tab) => [tab, tab.querySelector('.function-tabs__name')])
         .filter(([tab, label]) => label && box(tab).width > 0)
         .filter(([tab, label]) => {
           const outer = box(tab);
           const text = textBox(label);
           return text.left < outer.left - 0.5 || text.right > outer.right + 0.5;
         })
         .map(([, label]) => label.textContent.trim());
       const clipped = fieldsCss
         ? [...document.querySelectorAll(fieldsCss)]
             .filter((field) => box(field).width > 0 && field.scrollWidth > field.clientWidth + 1)
             .map((field) => field.value)
         : [];
       const name = [...document.querySelectorAll('.linear-block__name')].find((node) => node.textContent.trim() === tileName);
       const tile = name
         ? { inner: round(box(name.closest('.linear-block__inner')).width), text: round(textBox(name).width) }
         : null;
       return { texts, overflowing, clipped, tile };
     } finally {
       frame.remove();
     }`,
    css,
    fields,
    TILE_NAME,
  )
}

// The device-pixel size [width, height] of the first element matching each
// of `selectors` in the current window (null where none matches), read as
// measure() reads them.
function deviceSizes(driver, selectors) {
  return driver.executeScript(
    `const frame = document.createElement('iframe');
     frame.style.display = 'none';
     document.documentElement.appendChild(frame);
     try {
       const engine = frame.contentWindow;
       const ratio = engine.devicePixelRatio;
       return arguments[0].map((css) => {
         const node = document.querySelector(css);
         if (!node) return null;
         const rect = engine.Element.prototype.getBoundingClientRect.call(node);
         return [Math.round(rect.width * ratio * 10) / 10, Math.round(rect.height * ratio * 10) / 10];
       });
     } finally {
       frame.remove();
     }`,
    selectors,
  )
}

async function signIn(driver, service, userCode) {
  const session = await (
    await fetch(`${service.url}/standin/sign-in`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ userCode, userName: '陈一鸣' }),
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
}

async function chooseMode(driver, key) {
  await driver.executeScript(`document.querySelector('[data-key="' + arguments[0] + '"]').click();`, key)
  await waitFor(
    async () =>
      (await driver.executeScript("return document.querySelector('.draw-page').__vue__.selectedFun;")) === key,
    { message: `mode ${key}` },
  )
  // Let the mode's panels settle (their lists load from the stand-in).
  await sleep(500)
}

// The top-level window titled `title` on the desktop, once there.
function desktopWindow(desktop, title, check = () => true) {
  return waitFor(async () => (await desktop.windows()).find((window) => window.title === title && check(window)), {
    message: `a window titled "${title}" on the ${desktop.backend} desktop`,
  })
}

// One run of the program on `backend` at `scale`, signed in on the drawing
// page: what the display server and the page say, every mode's texts, the
// settings tab's, the chooser's and the file dialog's size, with their
// screenshots.
async function atScale(service, backend, scale) {
  const name = (what) => `hidpi-${backend}-${scale}-${what}`
  const desktop = await startDesktop(backend, scale)
  let app = null
  try {
    // The splash is held long enough to be looked at on a busy machine.
    app = await startApp({ env: { ...desktop.env, VELLARA_E2E_SPLASH_MS: '30000' } })
    const { driver } = app
    await findWindow(driver, 'splashscreen.html')
    const splash = await waitFor(
      async () => {
        const loaded = await driver.executeScript(
          "return document.readyState === 'complete' && [...document.images].every((image) => image.complete);",
        )
        const sizes = loaded && (await deviceSizes(driver, ['body', '.logo']))
        return sizes && sizes.every(Boolean) && sizes
      },
      { message: 'the splash and its pictures' },
    )
    const splashShot = await screenshotWhilePainting(driver, name('splash'))
    await waitForMainShown(driver)
    const mainHandle = await findWindow(driver, 'index.html')
    await signIn(driver, service, `U-hidpi-${backend}-${scale}`)
    const info = await invoke(driver, 'get_screen_info')
    const sized = (window) => window.width === MAIN.width && window.height === MAIN.height
    await desktopWindow(desktop, 'Vellara', sized)
    // Main is fixed again at about 2 s: nothing may change it.
    await sleep(3_000)
    const main = await desktopWindow(desktop, 'Vellara')

    const modes = {}
    const shots = []
    for (const mode of MODES) {
      await chooseMode(driver, mode)
      modes[mode] = await measure(driver, DRAW_LABELS)
      shots.push(await screenshotWhilePainting(driver, name(mode)))
    }
    await driver.executeScript(`document.querySelector('.draw-page__tab[data-tab="setting"]').click();`)
    await waitFor(
      () =>
        driver.executeScript(
          `const field = document.querySelector('.draw-page__setting input');
           return !!field && field.getBoundingClientRect().width > 0;`,
        ),
      { message: 'the settings tab' },
    )
    await sleep(500)
    const setting = await measure(driver, SETTING_LABELS, FIELDS)
    shots.push(await screenshotWhilePainting(driver, name('setting')))

    // The base-model chooser, as the drawing page opens it.
    await driver.executeScript("localStorage.setItem('isModelOrLora', 'model');")
    await invoke(driver, 'open_new_window', { title: '基础模型' })
    const chooserHandle = await waitFor(
      async () => {
        for (const handle of await driver.getAllWindowHandles()) {
          if (handle === mainHandle) continue
          try {
            await driver.switchTo().window(handle)
            if ((await driver.executeScript('return location.hash;')).startsWith('#/modelAndLora')) return handle
          } catch {
            // Not ready to be driven yet.
          }
        }
        return null
      },
      { message: 'the chooser window' },
    )
    await waitFor(
      () =>
        driver.executeScript(
          `return [...document.querySelectorAll('.linear-block__name')].some((node) => node.textContent.trim() === arguments[0]);`,
          TILE_NAME,
        ),
      { message: `the chooser's tile ${TILE_NAME}` },
    )
    await sleep(500)
    const chooser = await measure(driver, '.model-and-lora-page span, .linear-block__name')
    const chooserShot = await screenshotWhilePainting(driver, name('chooser'))
    await driver.switchTo().window(mainHandle)
    await invoke(driver, 'close_all_windows', { excludeMain: true })
    await waitFor(async () => !(await driver.getAllWindowHandles()).includes(chooserHandle), {
      message: 'the chooser to close',
    })

    // GTK's own file dialog, opened as the pages open it.
    await driver.executeScript("window.__VELLARA__.service('dialog.openFile', { title: null }).catch(() => {});")
    const dialog = await desktopWindow(desktop, FILE_DIALOG, (window) => window.width > 100)
    // Drawn once it is up; then a picture of the screen shows it.
    await sleep(1_500)
    const screen = join(screenshotDir(), `${name('screen')}.png`)
    await desktop.screenshot(screen)
    await cropPicture(screen, dialog, join(screenshotDir(), `${name('dialog')}.png`))
    return { info, main, splash, splashShot, modes, setting, chooser, shots, chooserShot, dialog }
  } catch (error) {
    // Shows the program's log when it stops.
    if (app) app.failed = true
    throw error
  } finally {
    await app?.stop()
    await desktop.stop()
  }
}

// The scale the web engine of the current window draws at, past the page's
// own scaling (see measure()).
function engineScale(driver) {
  return driver.executeScript(`
    const frame = document.createElement('iframe');
    frame.style.display = 'none';
    document.documentElement.appendChild(frame);
    try {
      return frame.contentWindow.devicePixelRatio;
    } finally {
      frame.remove();
    }`)
}

// Texts whose device size at scale 2 differs from scale 1 by more than a
// pixel, as [text, size at 1, size at 2].
function differing(one, two) {
  return Object.keys(one)
    .filter((text) => !(text in two) || one[text].some((value, i) => Math.abs(two[text][i] - value) > 1))
    .map((text) => [text, one[text], two[text]])
}

for (const backend of ['x11', 'wayland']) {
  describe(`HiDPI on ${backend}`, () => {
    let service
    const runs = {}

    before(
      async () => {
        service = await startStandIn()
        runs[1] = await atScale(service, backend, 1)
        runs[2] = await atScale(service, backend, 2)
      },
      { timeout: SETUP_LIMIT_MS },
    )

    after(async () => {
      await service?.close()
    }, limit)

    it('keeps the windows at their size in device pixels and reports the desktop scale', () => {
      for (const scale of [1, 2]) {
        const run = runs[scale]
        assert.equal(run.info.scale_factor, scale, `get_screen_info at scale ${scale}`)
        assert.deepEqual([run.info.width, run.info.height], [1280 * scale, 1024 * scale])
        assert.deepEqual({ width: run.main.width, height: run.main.height }, MAIN, `main at scale ${scale}`)
        for (const shot of run.shots) {
          assert.deepEqual({ width: shot.width, height: shot.height }, MAIN, shot.path)
          assert.ok(shot.colours > 1, `blank screenshot: ${shot.path}`)
        }
        const chooser = run.chooserShot
        assert.deepEqual({ width: chooser.width, height: chooser.height }, CHOOSER, chooser.path)
        const splash = run.splashShot
        assert.deepEqual({ width: splash.width, height: splash.height }, MAIN, splash.path)
        // The page fills its window; its logo is a 100 px square (the other
        // picture turns, so its box changes size).
        assert.deepEqual(
          run.splash,
          [
            [400, 850],
            [100, 100],
          ],
          `the splash at scale ${scale}`,
        )
      }
    })

    it('draws every text of every mode and of the settings as large as at scale 1, overflowing nothing', () => {
      for (const mode of MODES) {
        const one = runs[1].modes[mode].texts
        assert.ok(Object.keys(one).length >= 8, `too few texts measured in ${mode}: ${JSON.stringify(one)}`)
        assert.deepEqual(differing(one, runs[2].modes[mode].texts), [], `${mode}: texts of another size at scale 2`)
        for (const scale of [1, 2]) {
          assert.deepEqual(runs[scale].modes[mode].overflowing, [], `${mode}: labels out of their tabs at ${scale}`)
        }
      }
      assert.ok(runs[1].modes.fluxVincentianPicture.texts['flux文生图'][0] > 0)
      assert.deepEqual(differing(runs[1].setting.texts, runs[2].setting.texts), [], 'settings: texts at scale 2')
      for (const scale of [1, 2]) assert.deepEqual(runs[scale].setting.clipped, [], `clipped fields at ${scale}`)
    })

    it("fits the chooser's tile names in their 116 px tiles", () => {
      for (const scale of [1, 2]) {
        const { tile } = runs[scale].chooser
        assert.ok(tile, `no tile ${TILE_NAME} at scale ${scale}`)
        assert.equal(tile.inner, 116, `tile width at scale ${scale}`)
        assert.ok(tile.text <= tile.inner, `${TILE_NAME}: ${tile.text} px of text in a ${tile.inner} px tile`)
      }
      assert.deepEqual(differing(runs[1].chooser.texts, runs[2].chooser.texts), [], 'chooser: texts at scale 2')
    })

    it("draws GTK's own file dialog at the desktop's scale", () => {
      const [one, two] = [runs[1].dialog, runs[2].dialog]
      assert.ok(
        Math.abs(two.width - 2 * one.width) <= 4 && Math.abs(two.height - 2 * one.height) <= 4,
        `the file dialog is ${one.width} × ${one.height} device pixels at scale 1 and ${two.width} × ${two.height} at scale 2`,
      )
    })
  })
}

describe('HiDPI on x11 when the desktop changes its scale while the program runs', () => {
  let service
  let desktop
  let app
  const seen = {}

  before(
    async () => {
      service = await startStandIn()
      desktop = await startDesktop('x11', 1, { changeable: true })
      try {
        app = await startApp({ env: desktop.env })
        const { driver } = app
        await waitForMainShown(driver)
        await findWindow(driver, 'index.html')
        await signIn(driver, service, 'U-hidpi-change')
        const sized = (window) => window.width === MAIN.width && window.height === MAIN.height
        await desktopWindow(desktop, 'Vellara', sized)
        await sleep(3_000)
        seen[1] = await measure(driver, DRAW_LABELS)
        seen[1].shot = await screenshotWhilePainting(driver, 'hidpi-x11-change-1')

        desktop.setScale(2)
        await waitFor(async () => (await engineScale(driver)) === 2, { message: 'the engine to draw at scale 2' })
        // The page follows once it has asked for the new scale.
        await waitFor(() => driver.executeScript("return document.body.style.transform === 'scale(0.5)';"), {
          message: 'the page to scale itself to 2',
        })
        seen.window = await desktopWindow(desktop, 'Vellara', sized)
        await sleep(1_000)
        seen[2] = await measure(driver, DRAW_LABELS)
        seen[2].shot = await screenshotWhilePainting(driver, 'hidpi-x11-change-2')
        seen.info = await invoke(driver, 'get_screen_info')
      } catch (error) {
        if (app) app.failed = true
        throw error
      }
    },
    { timeout: SETUP_LIMIT_MS },
  )

  after(async () => {
    await app?.stop()
    await desktop?.stop()
    await service?.close()
  }, limit)

  it('keeps the window at 400 × 850 device pixels and every text at its size', () => {
    assert.equal(seen.info.scale_factor, 2)
    assert.deepEqual({ width: seen.window.width, height: seen.window.height }, MAIN)
    for (const scale of [1, 2]) {
      assert.deepEqual({ width: seen[scale].shot.width, height: seen[scale].shot.height }, MAIN, seen[scale].shot.path)
      assert.deepEqual(seen[scale].overflowing, [], `labels out of their tabs at ${scale}`)
    }
    assert.ok(Object.keys(seen[1].texts).length >= 8)
    assert.deepEqual(differing(seen[1].texts, seen[2].texts), [], 'texts of another size after the change')
  })
})
