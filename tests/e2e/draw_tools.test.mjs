// The tools and text to image with a LoRA and a control slot in the real
// program with both stand-ins: super-resolution placed at the selection,
// expansion without a selection saved only, style recognition with its
// tables and its jump, and a text-to-image run whose body carries the LoRA
// tag and the control slot.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { By } from 'selenium-webdriver'

import { step } from './lib/app_session.mjs'
import { startDrawSession } from './lib/draw_session.mjs'
import { screenshotWhilePainting } from './lib/painting.mjs'
import { SETUP_LIMIT_MS, TEST_LIMIT_MS, waitFor } from './lib/wait.mjs'

const RESOLUTION_PATH = '/PelmaronixServ/drawing/tool/resolution/enhance/v1'
const EXPANSION_PATH = '/PelmaronixServ/drawing/tool/imgExpand/v1'
const STYLE_PATH = '/PelmaronixServ/drawing/tool/style/identity/v1'
const TEXT2IMG_PATH = '/PelmaronixServ/drawing/core/text2Img/v1'
const SELECTION = [20, 20, 220, 180]
const NO_SELECTION_TEXT = '由于您未在PS中选择图像生成区域，请在“生成结果”中查看结果'
const limit = { timeout: TEST_LIMIT_MS }

describe('tools, LoRAs and control slots', () => {
  let session
  let driver

  const vue = (...args) => session.vue(...args)
  const setSelection = (selection) => session.setSelection(selection)

  function lastBody(path) {
    const entries = session.submits(path)
    assert.ok(entries.length >= 1, `no submit to ${path}`)
    const last = entries[entries.length - 1]
    assert.equal(last.status, 200)
    return JSON.parse(last.body)
  }

  const press = (css) => session.press(css)
  const sourceFromEditor = () => session.sourceFromEditor()

  async function generate() {
    await press('.draw-page__generate')
    await session.idle()
  }

  before(
    async () => {
      session = await startDrawSession({
        editorState: (state) => {
          state.documents[0].selection = SELECTION
        },
      })
      driver = session.driver
    },
    { timeout: SETUP_LIMIT_MS },
  )

  after(() => session?.stop(), limit)

  it(
    'super-resolution by 4 places the enlarged picture at the selection',
    limit,
    step(
      () => session.app,
      async () => {
        await session.chooseMode('resolution')
        await sourceFromEditor()
        await driver.findElement(By.xpath("//*[contains(@class,'switch-card')]//*[normalize-space()='X 4']")).click()
        const layers = session.placedLayers().length
        await generate()
        assert.deepEqual(await session.errorToasts(), [])
        assert.equal(lastBody(RESOLUTION_PATH).upscalingResize, '4')
        assert.equal(session.placedLayers().length, layers + 1)
        const placed = session.placedLayers().at(-1)
        assert.deepEqual([placed.x, placed.y], [20, 20])
        await screenshotWhilePainting(driver, 'draw-resolution-done')
      },
    ),
  )

  it(
    'expansion without a selection saves the pictures and places nothing',
    limit,
    step(
      () => session.app,
      async () => {
        await session.chooseMode('expansion')
        // The source picture stays from super-resolution to expansion.
        assert.ok(await driver.executeScript("return !!document.querySelector('.original-image img');"))
        setSelection(null)
        try {
          const layers = session.placedLayers().length
          const saved = session.savedPictures().length
          await generate()
          assert.equal(lastBody(EXPANSION_PATH).samplerName, 'DPM++ 2M Karras')
          assert.equal(session.placedLayers().length, layers, 'a picture was placed without a selection')
          assert.equal(session.savedPictures().length, saved + 1)
          const toast = await driver.executeScript(
            "const n = document.querySelector('.el-message--success .el-message__content'); return n && n.textContent;",
          )
          assert.equal(toast, NO_SELECTION_TEXT)
          await screenshotWhilePainting(driver, 'draw-expansion-saved-only')
        } finally {
          setSelection(SELECTION)
        }
      },
    ),
  )

  it(
    'style recognition shows its tables and jumps to text to image with the model',
    limit,
    step(
      () => session.app,
      async () => {
        await session.chooseMode('style')
        await press('.draw-page__recognize')
        await waitFor(
          async () => (await session.count('.recognition-results__models .recognition-results__name')) > 0,
          {
            message: 'the recognised base models',
          },
        )
        assert.ok(session.submits(STYLE_PATH).length === 1)
        const similarities = await driver.executeScript(
          "return [...document.querySelectorAll('.recognition-results__models .recognition-results__similarity')].slice(1).map((n) => n.textContent.trim());",
        )
        for (const text of similarities) assert.match(text, /^\d{1,3}%$/)
        await screenshotWhilePainting(driver, 'draw-style-tables')

        // Tick the first base model, then jump.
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
      },
    ),
  )

  it(
    'text to image sends the LoRA tag and the control slot',
    limit,
    step(
      () => session.app,
      async () => {
        const token = await session.stored('token')
        const userCode = await session.stored('userCode')
        const reply = await fetch(`${session.service.url}/PelmaronixServ/models/lora/query/v1`, {
          method: 'POST',
          headers: { Authorization: token, code: userCode, 'Content-Type': 'application/json' },
          body: JSON.stringify({ pageNum: 1, pageSize: 10 }),
        }).then((response) => response.json())
        const lora = reply.data && reply.data.rows[0]
        assert.ok(lora && lora.modelCustomCode, `no LoRA in ${JSON.stringify(reply).slice(0, 200)}`)
        // The settings tab's switch shows the control slots in text to image.
        await driver.executeScript(
          "localStorage.setItem('controlNetOpen', 'true'); localStorage.setItem('selectLora', JSON.stringify([Object.assign({}, arguments[0], { count: 1 })]));",
          lora,
        )
        // The recognition's success toast sits over the tabs until it closes.
        await waitFor(async () => (await session.count('.el-message')) === 0, {
          message: 'the toasts to close',
        })
        await press('.draw-page__tab[data-tab="setting"]')
        await press('.draw-page__tab[data-tab="draw"]')
        await vue('page.$refs.loraContent && page.$refs.loraContent.updateList && page.$refs.loraContent.updateList();')
        await session.chooseMode('vincentianPicture')
        await waitFor(() => driver.findElement(By.css('.control-layer')).isDisplayed(), {
          message: 'the control slots in text to image',
        })

        await press('.control-layer__enabled')
        await press('.control-layer .image-upload__ps')
        await waitFor(() => vue('return !!page.$refs.controlLayer.controlList[0].controlImageUrl;'), {
          message: 'the control picture from the editor',
        })
        await press('.control-layer__select')
        const option = await waitFor(
          async () => {
            const found = await driver.findElements(By.css('.control-layer__popper .el-select-dropdown__item'))
            return found.length ? found[0] : null
          },
          { message: 'the preprocessor options' },
        )
        await driver.executeScript('arguments[0].click();', option)
        await waitFor(() => vue('return page.$refs.controlLayer.controlList[0].cntModelCode !== "";'), {
          message: 'the control model of the chosen preprocessor',
        }).catch(async (error) => {
          const slot = await vue(
            'return JSON.stringify([page.$refs.controlLayer.controlList[0], page.$refs.controlLayer.modalList.length, page.$refs.controlLayer.checkControl]);',
          )
          throw new Error(`${error.message}: ${slot.replace(/data:image[^"]*/g, 'data')}`)
        })
        const textarea = await session.element('.draw-page textarea')
        await driver.executeScript(
          "arguments[0].value = ''; arguments[0].dispatchEvent(new Event('input', { bubbles: true }));",
          textarea,
        )
        await textarea.sendKeys('a quiet street')

        const layers = session.placedLayers().length
        await generate()
        assert.deepEqual(await session.errorToasts(), [])
        const body = lastBody(TEXT2IMG_PATH)
        assert.ok(body.prompt.startsWith('a quiet street,'), body.prompt)
        assert.ok(body.prompt.includes(`<lora:${lora.modelCustomCode}:1>`), body.prompt)
        assert.equal(body.cntPluginItemParameterDTOS.length, 1)
        const [slot] = body.cntPluginItemParameterDTOS
        assert.equal(slot.enabled, true)
        assert.ok(slot.preprocessor)
        assert.match(slot.controlImageUrl, /^http:\/\/127\.0\.0\.1:8790\/cdn\/.+0\.jpg$/)
        assert.equal(session.placedLayers().length, layers + 1)
        await screenshotWhilePainting(driver, 'draw-text2img-control-done')
      },
    ),
  )
})
