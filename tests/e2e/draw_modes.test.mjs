// Image to image from the editor's selection, partial redraw and smart erase
// in the real program with both stand-ins: each run ends with its pictures
// saved and placed in the stand-in editor's document, and the stand-in
// service's journal shows what the page sent.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { By } from 'selenium-webdriver'

import { step } from './lib/app_session.mjs'
import { startDrawSession } from './lib/draw_session.mjs'
import { screenshotWhilePainting } from './lib/painting.mjs'
import { SETUP_LIMIT_MS, TEST_LIMIT_MS, waitFor } from './lib/wait.mjs'

const IMG2IMG_PATH = '/PelmaronixServ/drawing/core/image2Img/v1'
const REDRAW_PATH = '/PelmaronixServ/drawing/core/imgRedraw/v1'
const ERASE_PATH = '/PelmaronixServ/drawing/tool/autoErase/v1'
const limit = { timeout: TEST_LIMIT_MS }

describe('modes that send pictures', () => {
  let session
  let driver

  const typePrompt = (text) => session.typePrompt(text)

  // Presses the button, waits for the run to end and checks that it placed
  // `pictures` new layers without an error toast.
  async function generateAndPlace(pictures) {
    const layersBefore = session.placedLayers().length
    const savedBefore = session.savedPictures().length
    await session.element('.draw-page__generate').click()
    const started = await waitFor(
      async () => {
        if ((await session.count('.draw-page__running')) === 1) return { toasts: [] }
        const toasts = await session.errorToasts()
        return toasts.length ? { toasts } : null
      },
      { message: 'the run to start' },
    )
    assert.deepEqual(started.toasts, [], 'the run ended at once')
    await session.idle()
    assert.deepEqual(await session.errorToasts(), [])
    assert.equal(session.savedPictures().length - savedBefore, pictures, 'saved pictures')
    assert.equal(session.placedLayers().length - layersBefore, pictures, 'placed layers')
  }

  function onlyBody(path) {
    const entries = session.submits(path)
    assert.equal(entries.length, 1, `submits to ${path}`)
    assert.equal(entries[0].status, 200)
    return JSON.parse(entries[0].body)
  }

  before(
    async () => {
      // A selection of 200 x 160 pixels: the smallest picture the inputs take is 128 x 128.
      session = await startDrawSession({
        editorState: (state) => {
          state.documents[0].selection = [20, 20, 220, 180]
        },
      })
      driver = session.driver
    },
    { timeout: SETUP_LIMIT_MS },
  )

  after(() => session?.stop(), limit)

  it(
    'image to image from the editor selection ("PS上传")',
    limit,
    step(
      () => session.app,
      async () => {
        await session.chooseMode('picture')
        await session.element('.original-image .image-upload__ps').click()
        await waitFor(
          () =>
            driver.executeScript(
              "const img = document.querySelector('.original-image img'); return !!img && img.src.startsWith('data:image/');",
            ),
          { message: 'the selection as the source picture' },
        )
        await typePrompt('watercolour harbour')
        await generateAndPlace(1)
        const body = onlyBody(IMG2IMG_PATH)
        assert.match(body.sourceImageUrl, /^http:\/\/127\.0\.0\.1:8790\/cdn\/aigc\/.+\.jpg$/)
        // The base-model section stores the first model when none is chosen;
        // its positive words follow the prompt.
        const model = JSON.parse(await session.stored('selectModel'))[0]
        assert.equal(body.baseModelCustomCode, model.modelCustomCode)
        assert.equal(body.prompt, `watercolour harbour,${model.positiveWord ?? ''}`)
        assert.deepEqual(
          [body.singleBatchSize, body.targetImgWidth, body.targetImgHigh, body.isLoopback, body.isEnlarge],
          [1, 512, 512, false, false],
        )
        await screenshotWhilePainting(driver, 'draw-picture-done')
      },
    ),
  )

  it(
    'partial redraw exports mask and layer and places at the mask',
    limit,
    step(
      () => session.app,
      async () => {
        await session.chooseMode('redraw')
        await typePrompt('a red door')
        await generateAndPlace(1)
        const body = onlyBody(REDRAW_PATH)
        assert.match(body.maskImageUrl, /\.png$/)
        assert.match(body.sourceImageUrl, /\.jpg$/)
        assert.deepEqual([body.targetImgWidth, body.targetImgHigh], [200, 160])
        const model = JSON.parse(await session.stored('selectModel'))[0]
        assert.equal(body.prompt, `a red door,${model.positiveWord ?? ''}`)
        const records = await waitFor(
          () => {
            const found = session.service.collectors.kept.log.filter((entry) => entry.record.draw_type === 'redraw')
            return found.length === 1 && found
          },
          { message: 'the redraw log record' },
        )
        assert.ok(records[0].record.mask_origin_time >= 0)
        await screenshotWhilePainting(driver, 'draw-redraw-done')
      },
    ),
  )

  it(
    'smart erase exports mask and layer and places at the mask',
    limit,
    step(
      () => session.app,
      async () => {
        await session.chooseMode('erase')
        await generateAndPlace(1)
        const body = onlyBody(ERASE_PATH)
        assert.deepEqual(Object.keys(body), ['sourceImage', 'maskImage'])
        assert.equal(await driver.findElements(By.css('.draw-page__scene-save')).then((found) => found.length), 0)
        await screenshotWhilePainting(driver, 'draw-erase-done')
      },
    ),
  )
})
