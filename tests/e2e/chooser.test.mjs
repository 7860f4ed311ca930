// The chooser window on the real application: "点击选择" on the drawing page
// opens a second WebKitGTK window titled for its kind; a base model and a
// LoRA chosen there and confirmed with "确定" reach the main window through
// the shared local storage and show at once. The service is the loopback
// stand-in (standins/service) on port 8790, the address the interface is
// built against (web/.env).
//
// The steps share one application run and follow each other. Window titles
// are the window manager's (Openbox, started here unless one runs), read
// with xprop.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { By } from 'selenium-webdriver'

import { startApp, step } from './lib/app_session.mjs'
import { findWindow, reloadWith, waitForMainShown } from './lib/page.mjs'
import { screenshotWhilePainting } from './lib/painting.mjs'
import { startStandIn } from './lib/standin_service.mjs'
import { SETUP_LIMIT_MS, sleep, TEST_LIMIT_MS, waitFor } from './lib/wait.mjs'
import { clientWindows, findClientWindow, startWindowManager } from './lib/x11.mjs'

const USER_CODE = 'U-e2e-chooser'
const limit = { timeout: TEST_LIMIT_MS }

describe('chooser window', () => {
  let manager
  let service
  let app
  let driver
  const element = (css) => driver.findElement(By.css(css))
  const stored = (key) => driver.executeScript('return localStorage.getItem(arguments[0]);', key)
  const textOf = (css) => driver.executeScript(`return document.querySelector(arguments[0])?.textContent ?? null;`, css)

  // The main window's handle; the chooser shows index.html too, so the main
  // window is told apart by its handle.
  let mainHandle

  // Switches to the main window's drawing page.
  const toMain = async () => {
    await driver.switchTo().window(mainHandle)
    await waitFor(async () => (await driver.executeScript('return location.hash;')) === '#/draw', {
      message: 'the main window on #/draw',
    })
  }

  // The handles of the windows showing the chooser page.
  async function chooserHandles() {
    const found = []
    for (const handle of await driver.getAllWindowHandles()) {
      try {
        await driver.switchTo().window(handle)
        const hash = await driver.executeScript('return location.hash;')
        if (hash.startsWith('#/modelAndLora')) found.push(handle)
      } catch {
        // Closed meanwhile.
      }
    }
    return found
  }

  // Clicks "点击选择" of `section` and waits for the chooser window, which is
  // left as the current window.
  async function openChooser(section, title) {
    await toMain()
    await element(`.${section}__choose`).click()
    const handle = await waitFor(
      async () => {
        const handles = await chooserHandles()
        return handles.length === 1 ? handles[0] : null
      },
      { message: `the chooser window for ${title}` },
    )
    await driver.switchTo().window(handle)
    await waitFor(async () => (await driver.findElements(By.css('.linear-block'))).length > 0, {
      message: 'the chooser tiles',
    })
    const xWindow = await findClientWindow(title, { pid: app.appPid() })
    return { handle, xWindow }
  }

  // Presses "确定" in the current (chooser) window and waits until it is gone.
  async function confirmChooser(handle) {
    // The click closes the window it was sent to: the driver may answer it
    // with an error as the window goes.
    await element('.model-and-lora-page__confirm')
      .click()
      .catch(() => {})
    await waitFor(async () => !(await driver.getAllWindowHandles()).includes(handle), {
      message: 'the chooser window to close',
    })
  }

  before(
    async () => {
      manager = await startWindowManager()
      service = await startStandIn()
      app = await startApp()
      driver = app.driver
      await waitForMainShown(driver)
      mainHandle = await findWindow(driver, 'index.html')
      const session = await (
        await fetch(`${service.url}/standin/sign-in`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ userCode: USER_CODE, userName: '陈一鸣' }),
        })
      ).json()
      // Signed out, the drawing page's first requests are refused and the
      // window moves to the sign-in page; the session is stored only after
      // that, so no late refusal of the first page can sign it out again.
      await waitFor(() => driver.executeScript("return location.hash === '#/login';"), {
        message: 'the signed-out window on the sign-in page',
      })
      // Signed in, with an editor path so the editor-path dialog stays away.
      // The reload may cut the script short.
      await reloadWith(driver, {
        storage: { token: session.token, userCode: session.userCode, photoshop_path: '/opt/editor/Photoshop.app' },
        hash: '#/draw',
        ready: '.function-tabs',
        message: 'the drawing page after the reload',
      })
    },
    { timeout: SETUP_LIMIT_MS },
  )

  after(async () => {
    await app?.stop()
    await service?.close()
    await manager?.stop()
  }, limit)

  it(
    'opens one chooser titled "基础模型" and hands the chosen base model back',
    limit,
    step(
      () => app,
      async () => {
        await toMain()
        await element('.function-tabs__item[data-key="vincentianPicture"]').click()
        await waitFor(async () => (await textOf('.model-content__name')) === '写实摄影 V5', {
          message: 'the first base model chosen and shown',
        })
        const { handle, xWindow } = await openChooser('model-content', '基础模型')
        assert.equal(xWindow.name, '基础模型')
        assert.equal(await stored('isModelOrLora'), 'model')

        // A second click while it is open opens no second window.
        await toMain()
        await element('.model-content__choose').click()
        await sleep(1500)
        assert.equal((await chooserHandles()).length, 1)
        assert.equal((await clientWindows()).filter((w) => w.name === '基础模型').length, 1)

        await driver.switchTo().window(handle)
        const tiles = await driver.findElements(By.css('.linear-block'))
        await tiles[1].click()
        await waitFor(async () => (await textOf('.linear-block--selected .linear-block__name')) === '二次元插画 V3', {
          message: 'the second tile selected',
        })
        const shot = await screenshotWhilePainting(driver, 'chooser-base-models')
        assert.ok(shot.colours > 1, `the chooser screenshot is blank: ${shot.path}`)
        await confirmChooser(handle)

        await toMain()
        await waitFor(async () => (await textOf('.model-content__name')) === '二次元插画 V3', {
          message: 'the main window to show the chosen model',
        })
        const model = JSON.parse(await stored('selectModel'))
        assert.deepEqual(
          model.map((record) => record.modelCustomCode),
          ['BM-ANIME-V3'],
        )
      },
    ),
  )

  it(
    'opens a chooser titled "Lora模型" and hands the chosen LoRA back',
    limit,
    step(
      () => app,
      async () => {
        const { handle, xWindow } = await openChooser('lora-content', 'Lora模型')
        assert.equal(xWindow.name, 'Lora模型')
        const tiles = await driver.findElements(By.css('.linear-block'))
        await tiles[2].click()
        await waitFor(async () => (await driver.findElements(By.css('.selected-model--compact'))).length === 1, {
          message: 'the LoRA in the selection',
        })
        await confirmChooser(handle)

        await toMain()
        await waitFor(async () => (await textOf('.lora-content .selected-model__name')) === '吉卜力风', {
          message: 'the main window to show the chosen LoRA',
        })
        assert.equal(await textOf('.lora-content .selected-model__count'), '1.0')
        const loras = JSON.parse(await stored('selectLora'))
        assert.deepEqual(
          loras.map((record) => [record.modelCustomCode, record.count]),
          [['LORA-GHIBLI', 1]],
        )
        assert.equal(await textOf('.model-content__name'), '二次元插画 V3')
        const shot = await screenshotWhilePainting(driver, 'chooser-main-after')
        assert.ok(shot.colours > 1, `the main screenshot is blank: ${shot.path}`)
        assert.deepEqual({ width: shot.width, height: shot.height }, { width: 400, height: 850 })
      },
    ),
  )

  it(
    'keeps the kind it was opened for when "点击选择" of the other section follows at once',
    limit,
    step(
      () => app,
      async () => {
        const before = { model: await stored('selectModel'), lora: await stored('selectLora') }
        // Both clicks in one go: the second comes long before the chooser's
        // page has loaded, and it rewrites isModelOrLora. The two builds run
        // on the shell's task pool, so either click's window may be the one
        // that opens; the other opens none.
        await toMain()
        await driver.executeScript(`
          document.querySelector('.model-content__choose').click();
          document.querySelector('.lora-content__choose').click();`)
        const handle = await waitFor(
          async () => {
            const handles = await chooserHandles()
            return handles.length === 1 ? handles[0] : null
          },
          { message: 'the chooser window' },
        )
        const xWindow = await waitFor(
          async () =>
            (await clientWindows()).find((w) => w.pid === app.appPid() && ['基础模型', 'Lora模型'].includes(w.name)),
          { message: 'the chooser window titled for its kind' },
        )
        const kind = xWindow.name === '基础模型' ? 'model' : 'lora'
        await driver.switchTo().window(mainHandle)
        assert.equal(await stored('isModelOrLora'), 'lora')
        await sleep(1500)
        assert.equal((await chooserHandles()).length, 1)
        assert.equal((await clientWindows()).filter((w) => /模型$/.test(w.name)).length, 1)

        // The page lists the kind its window is titled for.
        await driver.switchTo().window(handle)
        await waitFor(async () => (await driver.findElements(By.css('.linear-block'))).length > 0, {
          message: 'the chooser tiles',
        })
        assert.equal(await textOf('.model-and-lora-page__caption'), `已选模型：(最多${kind === 'model' ? 1 : 3}个)`)
        assert.equal((await driver.findElements(By.css(`.model-and-lora-page--${kind}`))).length, 1)
        const tiles = await driver.findElements(By.css('.linear-block'))
        await tiles[0].click()
        const shot = await screenshotWhilePainting(driver, 'chooser-kind-kept')
        assert.ok(shot.colours > 1, `the chooser screenshot is blank: ${shot.path}`)
        await confirmChooser(handle)

        // "确定" wrote the list of that kind only.
        await toMain()
        const [written, kept] = kind === 'model' ? ['selectModel', 'selectLora'] : ['selectLora', 'selectModel']
        await waitFor(async () => (await stored(written)) !== before[kind], { message: `${written} written` })
        assert.equal(await stored(kept), before[kind === 'model' ? 'lora' : 'model'])
        if (kind === 'model') {
          await waitFor(async () => (await textOf('.model-content__name')) === '写实摄影 V5', {
            message: 'the main window to show the chosen model',
          })
        }
      },
    ),
  )
})
