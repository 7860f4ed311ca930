// The latest action wins, in the real program with both stand-ins: the LoRA
// list that a style-recognition jump asks for comes late (the stand-in holds
// it until the test lets it go), and meanwhile a second jump, or the user's
// own choice in the chooser window, decides the LoRAs. The late list must
// not put the first jump's LoRA over that decision: neither stored nor shown.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { By } from 'selenium-webdriver'

import { step } from './lib/app_session.mjs'
import { startDrawSession } from './lib/draw_session.mjs'
import { screenshotWhilePainting } from './lib/painting.mjs'
import { SETUP_LIMIT_MS, TEST_LIMIT_MS, waitFor } from './lib/wait.mjs'

const LORAS_PATH = '/PelmaronixServ/models/lora/query/v1'
const limit = { timeout: TEST_LIMIT_MS }

describe('late LoRA lists of a recognition jump', () => {
  let session
  let driver

  const vue = (...args) => session.vue(...args)
  const storedCodes = async (key) =>
    JSON.parse((await session.stored(key)) || '[]').map((record) => record.modelCustomCode)
  const shownLoras = () =>
    driver.executeScript(
      "return [...document.querySelectorAll('.lora-content .selected-model__name')].map((n) => n.textContent);",
    )

  // Counts the LoRA lists the page has taken: each one counts once the
  // page's own handling of it has run (a task after its body was read), so a
  // dropped list is known to have come and gone.
  async function countListsTaken() {
    await driver.executeScript(
      `if (window.__lorasTaken === undefined) {
         window.__lorasTaken = 0
         const path = arguments[0]
         const fetchBefore = window.fetch
         window.fetch = (...args) => fetchBefore(...args).then((response) => {
           if (String(args[0]).endsWith(path)) {
             const json = response.json.bind(response)
             response.json = () => json().then((value) => {
               setTimeout(() => { window.__lorasTaken += 1 }, 0)
               return value
             })
           }
           return response
         })
       }`,
      LORAS_PATH,
    )
  }
  const listsTaken = () => driver.executeScript('return window.__lorasTaken;')

  // The style tool recognises the source picture; resolves with the codes of
  // the recognised base models and LoRAs, in table order.
  async function recognise() {
    await session.chooseMode('style')
    await session.sourceFromEditor()
    await session.press('.draw-page__recognize')
    await waitFor(async () => (await session.count('.recognition-results__loras .recognition-results__name')) > 2, {
      message: 'the recognised models and LoRAs',
    })
    await session.idle()
    return vue(
      `const results = page.$refs.recognitionResults;
       return { models: results.modalData.map((row) => row.modelCustomCode),
                loras: results.loraData.map((row) => row.modelCustomCode) };`,
    )
  }

  async function clickNth(css, index) {
    const found = (await driver.findElements(By.css(css)))[index]
    await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' });", found)
    await found.click()
  }

  // Ticks base model `index` and LoRA `index`, then presses a jump button.
  async function jump(index, button) {
    await clickNth('.recognition-results__models .recognition-results__tick .el-radio', index)
    await clickNth('.recognition-results__loras .recognition-results__tick .el-checkbox', index)
    await session.press(button)
  }

  // The next LoRA list is held at the stand-in until `letGo()`.
  function holdNextList() {
    session.service.scenario.apply({ routes: { [LORAS_PATH]: { hold: true, times: 1 } } })
  }
  const listHeld = () =>
    waitFor(() => session.service.scenario.heldPaths().includes(LORAS_PATH), {
      message: "the jump's LoRA list held at the stand-in",
    })
  // Lets the held list go and waits until the page has taken it.
  async function letGo() {
    const taken = await listsTaken()
    assert.equal(session.service.scenario.release(LORAS_PATH), 1)
    await waitFor(async () => (await listsTaken()) > taken, { message: 'the late LoRA list taken by the page' })
  }

  before(
    async () => {
      session = await startDrawSession({
        service: { waitMs: 100, runMs: 300 },
        // The style tool takes its source picture from the editor's selection.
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
    "a second jump's model and LoRA stay when the first jump's list comes after it",
    limit,
    step(
      () => session.app,
      async () => {
        await countListsTaken()
        const first = await recognise()
        holdNextList()
        await jump(0, '.recognition-results__image')
        await listHeld()
        await waitFor(async () => (await storedCodes('selectModel'))[0] === first.models[0], {
          message: "the first jump's base model",
        })

        const second = await recognise()
        assert.notEqual(second.loras[1], first.loras[0])
        await jump(1, '.recognition-results__text')
        await waitFor(async () => (await storedCodes('selectLora')).join() === second.loras[1], {
          message: "the second jump's LoRA",
        })
        assert.deepEqual(await storedCodes('selectModel'), [second.models[1]])

        await letGo()
        assert.deepEqual(await storedCodes('selectModel'), [second.models[1]])
        assert.deepEqual(await storedCodes('selectLora'), [second.loras[1]])
        const shownName = await vue('return page.$refs.loraContent.selectLoraList[0].modelCustomName;')
        assert.deepEqual(await shownLoras(), [shownName])
        assert.equal(await vue('return page.$refs.modelContent.modelSelectInfo.modelCustomCode;'), second.models[1])
        await screenshotWhilePainting(driver, 'superseded-second-jump')
      },
    ),
  )

  it(
    "the user's choice in the chooser stays when the jump's list comes after it",
    limit,
    step(
      () => session.app,
      async () => {
        await countListsTaken()
        const recognised = await recognise()
        holdNextList()
        await jump(2, '.recognition-results__text')
        await listHeld()
        await waitFor(async () => (await storedCodes('selectModel'))[0] === recognised.models[2], {
          message: "the jump's base model",
        })

        // The user picks a LoRA in the chooser window meanwhile.
        const mainHandle = await driver.getWindowHandle()
        await session.press('.lora-content__choose')
        const chooser = await waitFor(
          async () => {
            for (const handle of await driver.getAllWindowHandles()) {
              if (handle === mainHandle) continue
              await driver.switchTo().window(handle)
              if ((await driver.executeScript('return location.hash;')).startsWith('#/modelAndLora')) return handle
            }
            await driver.switchTo().window(mainHandle)
            return null
          },
          { message: 'the LoRA chooser window' },
        )
        await waitFor(async () => (await driver.findElements(By.css('.linear-block'))).length > 0, {
          message: 'the chooser tiles',
        })
        // A tile of a LoRA neither chosen already nor the jump's joins the
        // chooser's selection.
        const chooserSelection = () =>
          driver.executeScript(
            "return document.querySelector('.model-and-lora-page').__vue__.selectLoraList.map((r) => r.modelCustomCode);",
          )
        const before = await chooserSelection()
        const tiles = await driver.findElements(By.css('.linear-block'))
        // The tiles show the chooser's list in its order.
        const codes = await driver.executeScript(
          "return document.querySelector('.model-and-lora-page').__vue__.modelList.map((r) => r.modelCustomCode);",
        )
        assert.equal(tiles.length, codes.length)
        const index = codes.findIndex((code) => !before.includes(code) && code !== recognised.loras[2])
        await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' });", tiles[index])
        await tiles[index].click()
        const picked = await waitFor(
          async () => {
            const now = await chooserSelection()
            return now.length === before.length + 1 && now
          },
          { message: 'the picked LoRA in the chooser' },
        )
        assert.equal(picked.at(-1), codes[index])
        await driver
          .findElement(By.css('.model-and-lora-page__confirm'))
          .click()
          .catch(() => {})
        await waitFor(async () => !(await driver.getAllWindowHandles()).includes(chooser), {
          message: 'the chooser window to close',
        })
        await driver.switchTo().window(mainHandle)
        await waitFor(async () => (await storedCodes('selectLora')).join() === picked.join(), {
          message: 'the picked LoRAs on the drawing page',
        })
        const pickedNames = await vue('return page.$refs.loraContent.selectLoraList.map((r) => r.modelCustomName);')
        assert.deepEqual(await shownLoras(), pickedNames)

        await letGo()
        assert.deepEqual(await storedCodes('selectLora'), picked)
        assert.deepEqual(await shownLoras(), pickedNames)
        assert.deepEqual(await storedCodes('selectModel'), [recognised.models[2]])
        await screenshotWhilePainting(driver, 'superseded-user-choice')
      },
    ),
  )
})
