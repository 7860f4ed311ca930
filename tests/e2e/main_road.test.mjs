// The main road: what a user meets from a fresh start to sign-out, in one run
// of the real program with both stand-ins (the service on port 8790, the
// editor open on a simulated document). The editor path is set through the
// editor-path dialog, the user signs in by SMS, chooses the save folder and
// switches the control slots on in the settings tab, then runs every mode
// once, inserts a result from the results dialog, and signs out.
//
// Each run is checked where it leaves its traces: the editor document's new
// layers (or the saved-only result), the qmv_* files in the save folder, the
// stand-in's request journal and log collector, and the page's final state.
// Screenshots of each mode's page during and after its run go to the
// screenshot folder as main-road-<mode>-running/-done.
//
// The steps share one application run and follow each other.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, readdirSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { By } from 'selenium-webdriver'

import { step } from './lib/app_session.mjs'
import { dialogAnswers } from './lib/dialog_answers.mjs'
import { editorApp, startDrawSession } from './lib/draw_session.mjs'
import { pageRunState, watchedRun } from './lib/draw_runs.mjs'
import { recordToasts, toastsSeen } from './lib/page.mjs'
import { screenshotWhilePainting } from './lib/painting.mjs'
import { innerRequest, signInBySms, STANDIN_PHONE, STANDIN_USER_NAME } from './lib/sms_signin.mjs'
import { SETUP_LIMIT_MS, sleep, TEST_LIMIT_MS, waitFor } from './lib/wait.mjs'

const SERVICE = '/PelmaronixServ'
const SUBMIT_PATHS = {
  fluxVincentianPicture: `${SERVICE}/drawing/tool/v1/flux/txt2Img`,
  vincentianPicture: `${SERVICE}/drawing/core/text2Img/v1`,
  picture: `${SERVICE}/drawing/core/image2Img/v1`,
  redraw: `${SERVICE}/drawing/core/imgRedraw/v1`,
  erase: `${SERVICE}/drawing/tool/autoErase/v1`,
  expansion: `${SERVICE}/drawing/tool/imgExpand/v1`,
  resolution: `${SERVICE}/drawing/tool/resolution/enhance/v1`,
  style: `${SERVICE}/drawing/tool/style/identity/v1`,
}
const SIGN_OUT_PATH = `${SERVICE}/user/logout/v1`
// The document's selection (left, top, right, bottom): 200 x 160 pixels,
// above the 128 x 128 the picture inputs need.
const SELECTION = [20, 20, 220, 180]
const NO_SELECTION_TEXT = '由于您未在PS中选择图像生成区域，请在“生成结果”中查看结果'
const limit = { timeout: TEST_LIMIT_MS }

describe('main road', () => {
  let session
  let driver
  let service
  let answers
  let answersFolder
  let mainHandle
  let savedOnly

  const element = (css) => driver.findElement(By.css(css))
  const vue = (...args) => session.vue(...args)
  // getText() of WebKitWebDriver answers "" for the dialog's one-line path.
  const textOf = (css) => driver.executeScript('return document.querySelector(arguments[0])?.textContent ?? null;', css)
  const toasts = (type) =>
    driver.executeScript(
      "return [...document.querySelectorAll('.el-message--' + arguments[0] + ' .el-message__content')].map((n) => n.textContent);",
      type,
    )

  const press = (css) => session.press(css)
  const typePrompt = (text) => session.typePrompt(text)

  const toastsGone = () =>
    waitFor(async () => (await session.count('.el-message')) === 0, { message: 'the toasts to close' })

  const sourceFromEditor = () => session.sourceFromEditor()
  const setSelection = (selection) => session.setSelection(selection)

  // What a run may change, taken before it.
  function mark() {
    return {
      layerNames: new Set(session.editorState.read().documents[0].layers.map((layer) => layer.name)),
      files: new Set(readdirSync(session.results)),
      seq: service.journal.seq,
      logs: service.collectors.kept.log.length,
    }
  }

  // The layers placed from a picture since `before` was taken (the stand-in
  // names each new layer "Layer <n>").
  const newLayers = (before) => session.placedLayers().filter((layer) => !before.layerNames.has(layer.name))

  // Runs the current mode and checks its traces: one answered submit to the
  // mode's path, `saved` new qmv_* files and nothing else in the save folder,
  // `placed` new layers made from those files, a log record of the mode at
  // the collector carrying the task id, no error toast, and the page idle
  // with the task id kept for "复制上一次任务ID". Returns the submitted body,
  // the new files and layers and the log record.
  async function runAndCheck(key, { saved, placed }) {
    const before = mark()
    const button = key === 'style' ? '.draw-page__recognize' : '.draw-page__generate'
    const run = await watchedRun(session, { button, shots: `main-road-${key}` })
    assert.ok(run.started, `the ${key} run ended at once: ${await session.errorToasts()}`)
    assert.deepEqual(await session.errorToasts(), [], `error toasts after the ${key} run`)

    const submits = service.journal.entries({ path: SUBMIT_PATHS[key], method: 'POST', since: before.seq })
    assert.equal(submits.length, 1, `submits to ${SUBMIT_PATHS[key]}`)
    assert.equal(submits[0].status, 200)

    const added = readdirSync(session.results).filter((name) => !before.files.has(name))
    assert.ok(
      added.every((name) => /^qmv_\d+_\d{4}\.(png|jpe?g)$/.test(name)),
      `the save folder gained other files: ${added}`,
    )
    assert.equal(added.length, saved, `saved pictures: ${added}`)
    const layers = newLayers(before)
    assert.equal(layers.length, placed, 'new layers in the document')
    if (placed === saved) {
      assert.deepEqual(
        layers.map((layer) => layer.source).sort(),
        added.map((name) => join(session.results, name)).sort(),
        'the new layers are made from the saved pictures',
      )
    }

    // A finished recognition sends no log record; every other run sends one.
    let record = null
    if (key !== 'style') {
      ;[record] = await waitFor(
        () => {
          const found = service.collectors.kept.log.slice(before.logs).filter((entry) => entry.record.draw_type === key)
          return found.length >= 1 && found.map((entry) => entry.record)
        },
        { message: `the log record of the ${key} run` },
      )
      assert.ok(record.task_id, 'the log record has no task id')
      assert.equal(await session.stored('taskId'), record.task_id)
      assert.ok(record.total_time >= record.request_time, JSON.stringify(record))
      assert.equal(record.photoshop_path, editorApp)
    }

    const state = await pageRunState(driver)
    assert.equal(state.busy, false)
    assert.equal(state.selectedFun, key)
    assert.equal(state.buttons, 1, 'the generate button is back')
    return { body: JSON.parse(submits[0].body), added, layers, record, run }
  }

  before(
    async () => {
      answersFolder = mkdtempSync(join(tmpdir(), 'vellara-dialogs-'))
      answers = dialogAnswers(answersFolder)
      session = await startDrawSession({
        signedIn: false,
        editorState: (state) => {
          state.documents[0].selection = SELECTION
        },
        appEnv: answers.env,
      })
      ;({ driver, service } = session)
      mainHandle = await driver.getWindowHandle()
    },
    { timeout: SETUP_LIMIT_MS },
  )

  after(async () => {
    await session?.stop()
    if (answersFolder) rmSync(answersFolder, { recursive: true, force: true })
  }, limit)

  it(
    'asks for the editor path at start and takes the one chosen in the dialog',
    limit,
    step(
      () => session.app,
      async () => {
        const dialog = '.frame-reopen-dialog'
        // Shown, and its opening animation over: a click during it can miss.
        await waitFor(
          () =>
            driver.executeScript(
              `const wrapper = document.querySelector(arguments[0]);
               return !!wrapper && wrapper.style.display !== 'none'
                 && wrapper.getAnimations({ subtree: true }).length === 0;`,
              dialog,
            ),
          { message: 'the editor-path dialog' },
        )
        assert.equal(await session.stored('photoshop_path'), null)
        await waitFor(() => driver.executeScript("return location.hash === '#/login';"), {
          message: 'the signed-out window on the sign-in page',
        })
        await screenshotWhilePainting(driver, 'main-road-editor-path-dialog')

        // A file that is not the editor is refused and the dialog stays.
        answers.chooseFile('/opt/editor/readme.txt')
        await press(`${dialog} .reopen-dialog__choose`)
        await waitFor(async () => (await textOf(`${dialog} .reopen-dialog__path`)) === '/opt/editor/readme.txt', {
          message: 'the chosen path in the dialog',
        })
        assert.deepEqual(answers.lastAsked('openFile'), { title: '选择文件', defaultPath: null })
        await press(`${dialog} .reopen-dialog__confirm`)
        await waitFor(async () => (await toasts('error')).includes('请选择正确的Photoshop路径'), {
          message: 'the refusal of a wrong path',
        })
        assert.equal(await session.stored('photoshop_path'), null)
        // An error toast stays until the user closes it.
        await press('.el-message--error .el-message__closeBtn')

        answers.chooseFile(editorApp)
        await press(`${dialog} .reopen-dialog__choose`)
        await waitFor(async () => (await textOf(`${dialog} .reopen-dialog__path`)) === editorApp, {
          message: "the stand-in editor's path in the dialog",
        })
        await press(`${dialog} .reopen-dialog__confirm`)
        await waitFor(async () => !(await element(`${dialog} .el-dialog`).isDisplayed()), {
          message: 'the dialog to close',
        })
        assert.equal(await session.stored('photoshop_path'), editorApp)
      },
    ),
  )

  it(
    'signs in by SMS and shows the drawing page',
    limit,
    step(
      () => session.app,
      async () => {
        const { codeRequest, signIn } = await signInBySms(driver, service)
        assert.equal(codeRequest.status, 200)
        assert.equal(innerRequest(codeRequest).terminalId, STANDIN_PHONE)
        assert.equal(signIn.status, 200)
        const token = await session.stored('token')
        assert.ok(service.accounts.sessions.get(token), `the stored token ${token} is not one the stand-in issued`)
        assert.equal(await session.stored('username'), STANDIN_USER_NAME)
        await waitFor(() => element('.draw-page__generate').then((found) => found.isDisplayed()), {
          message: 'the generate button',
        })
        await screenshotWhilePainting(driver, 'main-road-signed-in')
      },
    ),
  )

  it(
    'takes the save folder from the folder dialog and switches the control slots on in the settings tab',
    limit,
    step(
      () => session.app,
      async () => {
        // The sign-in's toast sits over the tabs until it closes.
        await toastsGone()
        await press('.draw-page__tab[data-tab="setting"]')
        // Until a folder is chosen the Downloads folder is the save folder.
        const downloads = await waitFor(async () => (await textOf('.setting-tab__folder-path')) || null, {
          message: 'the default save folder',
        })
        answers.chooseFolder(session.results)
        await press('.setting-tab__choose')
        await waitFor(async () => (await textOf('.setting-tab__folder-path')) === session.results, {
          message: 'the chosen save folder in the settings tab',
        })
        assert.deepEqual(answers.lastAsked('openFolder'), { title: '选择文件夹', defaultPath: downloads })
        assert.equal(await session.stored('serverAddress'), session.results)

        await press('.setting-tab__control .el-switch')
        await waitFor(async () => (await session.stored('controlNetOpen')) === 'true', {
          message: 'the control-slot switch stored',
        })
        await screenshotWhilePainting(driver, 'main-road-settings')
        await press('.draw-page__tab[data-tab="draw"]')
      },
    ),
  )

  it(
    'flux text to image places its picture in the document',
    limit,
    step(
      () => session.app,
      async () => {
        await session.chooseMode('fluxVincentianPicture')
        await typePrompt('a lighthouse at dusk')
        const { body, layers, run } = await runAndCheck('fluxVincentianPicture', { saved: 1, placed: 1 })
        assert.equal(body.prompt, 'a lighthouse at dusk')
        assert.deepEqual([layers[0].x, layers[0].y], SELECTION.slice(0, 2))
        assert.ok(
          run.statuses.some((text) => text.startsWith('正在绘制第1张图片')),
          JSON.stringify(run.statuses),
        )
        assert.ok(run.progress.length >= 2, `the progress did not move: ${run.progress}`)
      },
    ),
  )

  it(
    'image to image from the editor selection ("PS上传") places its picture',
    limit,
    step(
      () => session.app,
      async () => {
        await session.chooseMode('picture')
        await sourceFromEditor()
        await typePrompt('watercolour harbour')
        const { body, layers } = await runAndCheck('picture', { saved: 1, placed: 1 })
        assert.match(body.sourceImageUrl, /^http:\/\/127\.0\.0\.1:8790\/cdn\/.+\.jpg$/)
        assert.ok(body.prompt.startsWith('watercolour harbour,'), body.prompt)
        assert.deepEqual([layers[0].x, layers[0].y], SELECTION.slice(0, 2))
      },
    ),
  )

  it(
    'partial redraw sends mask and layer and places its picture at the mask',
    limit,
    step(
      () => session.app,
      async () => {
        await session.chooseMode('redraw')
        await typePrompt('a red door')
        const { body, record } = await runAndCheck('redraw', { saved: 1, placed: 1 })
        assert.match(body.maskImageUrl, /\.png$/)
        assert.deepEqual([body.targetImgWidth, body.targetImgHigh], [200, 160])
        assert.ok(record.mask_origin_time >= 0)
      },
    ),
  )

  it(
    'smart erase sends mask and layer and places its picture',
    limit,
    step(
      () => session.app,
      async () => {
        await session.chooseMode('erase')
        const { body } = await runAndCheck('erase', { saved: 1, placed: 1 })
        assert.deepEqual(Object.keys(body), ['sourceImage', 'maskImage'])
      },
    ),
  )

  it(
    'super-resolution by 4 places the enlarged picture at the selection',
    limit,
    step(
      () => session.app,
      async () => {
        await session.chooseMode('resolution')
        await sourceFromEditor()
        await driver.findElement(By.xpath("//*[contains(@class,'switch-card')]//*[normalize-space()='X 4']")).click()
        const { body, layers } = await runAndCheck('resolution', { saved: 1, placed: 1 })
        assert.equal(body.upscalingResize, '4')
        assert.deepEqual([layers[0].x, layers[0].y], SELECTION.slice(0, 2))
      },
    ),
  )

  it(
    'expansion without a selection saves its picture and places nothing',
    limit,
    step(
      () => session.app,
      async () => {
        await session.chooseMode('expansion')
        // The source picture stays from super-resolution to expansion.
        assert.ok(await driver.executeScript("return !!document.querySelector('.original-image img');"))
        setSelection(null)
        await recordToasts(driver)
        try {
          const { body, added } = await runAndCheck('expansion', { saved: 1, placed: 0 })
          savedOnly = join(session.results, added[0])
          assert.equal(body.samplerName, 'DPM++ 2M Karras')
          assert.deepEqual(await toastsSeen(driver, 'success'), [NO_SELECTION_TEXT])
        } finally {
          setSelection(SELECTION)
        }
      },
    ),
  )

  it(
    'style recognition shows its tables and jumps to text to image with the chosen model',
    limit,
    step(
      () => session.app,
      async () => {
        await session.chooseMode('style')
        await runAndCheck('style', { saved: 0, placed: 0 })
        await waitFor(
          async () => (await session.count('.recognition-results__models .recognition-results__name')) > 0,
          {
            message: 'the recognised base models',
          },
        )
        for (const text of await driver.executeScript(
          "return [...document.querySelectorAll('.recognition-results__models .recognition-results__similarity')].slice(1).map((n) => n.textContent.trim());",
        )) {
          assert.match(text, /^\d{1,3}%$/)
        }
        await screenshotWhilePainting(driver, 'main-road-style-tables')

        await driver.findElement(By.css('.recognition-results__models .recognition-results__tick .el-radio')).click()
        const code = await vue(
          'return page.$refs.recognitionResults.modalData.find((row) => row.checked).modelCustomCode;',
        )
        await press('.recognition-results__text')
        await waitFor(() => vue('return page.selectedFun;').then((mode) => mode === 'vincentianPicture'), {
          message: 'the jump to text to image',
        })
        await waitFor(
          async () => {
            const stored = JSON.parse((await session.stored('selectModel')) || '[]')
            return stored[0] && stored[0].modelCustomCode === code
          },
          { message: `the base model ${code} chosen by the jump` },
        )
        await screenshotWhilePainting(driver, 'main-road-style-jump')
      },
    ),
  )

  it(
    'text to image with a LoRA from the chooser window and a control slot places its picture',
    limit,
    step(
      () => session.app,
      async () => {
        // The recognition's toast sits over the panels until it closes.
        await toastsGone()
        const lora = await chooseLora()
        await waitFor(() => element('.control-layer').then((found) => found.isDisplayed()), {
          message: 'the control slots in text to image',
        })
        await press('.control-layer__enabled')
        await press('.control-layer .image-upload__ps')
        await waitFor(() => vue('return !!page.$refs.controlLayer.controlList[0].controlImageUrl;'), {
          message: 'the control picture from the editor',
        })
        await press('.control-layer__select')
        const option = await waitFor(
          async () => (await driver.findElements(By.css('.control-layer__popper .el-select-dropdown__item')))[0],
          { message: 'the preprocessor options' },
        )
        await driver.executeScript('arguments[0].click();', option)
        await waitFor(() => vue('return page.$refs.controlLayer.controlList[0].cntModelCode !== "";'), {
          message: 'the control model of the chosen preprocessor',
        })
        await typePrompt('a quiet street')

        const { body, layers } = await runAndCheck('vincentianPicture', { saved: 1, placed: 1 })
        assert.ok(body.prompt.startsWith('a quiet street,'), body.prompt)
        assert.ok(body.prompt.includes(`<lora:${lora}:1>`), body.prompt)
        assert.equal(body.cntPluginItemParameterDTOS.length, 1)
        assert.equal(body.cntPluginItemParameterDTOS[0].enabled, true)
        assert.match(body.cntPluginItemParameterDTOS[0].controlImageUrl, /^http:\/\/127\.0\.0\.1:8790\/cdn\/.+\.jpg$/)
        assert.deepEqual([layers[0].x, layers[0].y], SELECTION.slice(0, 2))
      },
    ),
  )

  it(
    'lists every saved picture in the results dialog and inserts the saved-only one into the document',
    limit,
    step(
      () => session.app,
      async () => {
        const saved = session.savedPictures()
        assert.equal(saved.length, 7, `saved: ${saved}`)
        await press('.generate-results__arrow')
        const tiles = await waitFor(
          async () => {
            const found = await driver.findElements(By.css('.generate-results__tile'))
            return found.length === saved.length ? found : null
          },
          { message: `${saved.length} result tiles` },
        )
        const listed = await Promise.all(tiles.map((tile) => tile.getAttribute('data-path')))
        assert.deepEqual(listed.sort(), saved.map((name) => join(session.results, name)).sort())
        await waitFor(
          () =>
            driver.executeScript(`
          const images = [...document.querySelectorAll('.generate-results__image')];
          return images.length > 0 && images.every((image) => image.complete && image.naturalWidth > 0);`),
          { message: 'the result pictures to load' },
        )

        const before = mark()
        // The expansion's picture, saved but never placed ("图片已存在" for
        // one the document holds already).
        const tile = await driver.findElement(By.css(`.generate-results__tile[data-path="${savedOnly}"]`))
        const path = savedOnly
        await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' });", tile)
        await driver.actions().move({ origin: tile }).perform()
        await recordToasts(driver)
        await tile.findElement(By.css('.generate-results__overlay')).click()
        const outcome = await waitFor(
          async () => {
            if ((await toastsSeen(driver, 'success')).includes('图片插入成功')) return 'inserted'
            const errors = await toasts('error')
            return errors.length ? errors.join('; ') : null
          },
          { message: 'the outcome of the insertion' },
        )
        assert.equal(outcome, 'inserted')
        const inserted = newLayers(before)
        assert.equal(inserted.length, 1)
        assert.equal(inserted[0].source, path)
        assert.deepEqual([inserted[0].x, inserted[0].y], SELECTION.slice(0, 2))
        await sleep(800) // the toast and the tiles' masks finish their transitions
        await screenshotWhilePainting(driver, 'main-road-results-inserted')
        await press('.generate-results__dialog .el-dialog__headerbtn')
        await waitFor(async () => !(await element('.generate-results__dialog').isDisplayed()), {
          message: 'the results dialog to close',
        })
      },
    ),
  )

  it(
    'shows the settings tab with the last task id and the version',
    limit,
    step(
      () => session.app,
      async () => {
        await toastsGone()
        await press('.draw-page__tab[data-tab="setting"]')
        assert.equal(await textOf('.setting-tab__folder-path'), session.results)
        assert.match(await textOf('.logout-feedback__version'), /^版本：V\d+\.\d+\.\d+$/)
        assert.ok(await session.stored('taskId'), 'no task id kept')
        await recordToasts(driver)
        await press('.setting-tab__copy')
        await waitFor(async () => (await toastsSeen(driver, 'success')).includes('复制成功'), {
          message: 'the copy toast',
        })
        await screenshotWhilePainting(driver, 'main-road-settings-end')
      },
    ),
  )

  it(
    'signs out: the service ends the session and the window shows the sign-in page',
    limit,
    step(
      () => session.app,
      async () => {
        const token = await session.stored('token')
        await recordToasts(driver)
        await press('.logout-feedback__logout')
        await waitFor(() => driver.executeScript("return location.hash === '#/login';"), {
          message: 'the sign-in page after signing out',
        })
        const [signOut] = service.journal.entries({ path: SIGN_OUT_PATH, method: 'POST' })
        assert.equal(signOut.status, 200)
        assert.equal(signOut.headers.authorization, token)
        assert.equal(service.accounts.sessions.get(token).signedOut, true, 'the stand-in session is still live')
        for (const key of ['token', 'userCode', 'username', 'selectModel', 'selectLora']) {
          assert.equal(await session.stored(key), null, `${key} is still stored`)
        }
        // What the user set stays.
        assert.equal(await session.stored('photoshop_path'), editorApp)
        assert.equal(await session.stored('serverAddress'), session.results)
        await waitFor(async () => (await toastsSeen(driver, 'success')).includes('退出登录成功'), {
          message: 'the sign-out toast',
        })
        await screenshotWhilePainting(driver, 'main-road-signed-out')
      },
    ),
  )

  // "点击选择" of the LoRA panel opens the chooser window; the first LoRA tile
  // is chosen and confirmed with "确定", and the main window shows it.
  // Returns the LoRA's code.
  async function chooseLora() {
    await press('.lora-content__choose')
    const chooser = await waitFor(
      async () => {
        for (const handle of await driver.getAllWindowHandles()) {
          if (handle === mainHandle) continue
          await driver.switchTo().window(handle)
          // The chooser's route carries its title: "#/modelAndLora?title=…".
          if ((await driver.executeScript('return location.hash;')).startsWith('#/modelAndLora')) return handle
        }
        return null
      },
      { message: 'the chooser window' },
    )
    const tile = await waitFor(async () => (await driver.findElements(By.css('.linear-block')))[0], {
      message: 'the LoRA tiles',
    })
    await tile.click()
    await waitFor(async () => (await driver.findElements(By.css('.selected-model--compact'))).length === 1, {
      message: 'the LoRA in the selection',
    })
    const [code] = await driver.executeScript(
      "return JSON.parse(localStorage.getItem('selectLora') || '[]').map((lora) => lora.modelCustomCode);",
    )
    await screenshotWhilePainting(driver, 'main-road-chooser-lora')
    // The click closes the window it was sent to: the driver may answer it
    // with an error as the window goes.
    await element('.model-and-lora-page__confirm')
      .click()
      .catch(() => {})
    await waitFor(async () => !(await driver.getAllWindowHandles()).includes(chooser), {
      message: 'the chooser window to close',
    })
    await driver.switchTo().window(mainHandle)
    const chosen = await waitFor(
      async () => {
        const stored = JSON.parse((await session.stored('selectLora')) || '[]')
        return stored.length === 1 && stored[0].modelCustomCode
      },
      { message: 'the chosen LoRA stored' },
    )
    await waitFor(async () => (await session.count('.lora-content .selected-model__name')) === 1, {
      message: 'the main window to show the chosen LoRA',
    })
    assert.ok(!code || code === chosen)
    return chosen
  }
})
