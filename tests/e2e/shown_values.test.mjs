// What the page shows is what it sends: values that enter the drawing page
// from a preset scene or from local storage are brought into their inputs'
// ranges and steps when they are applied, in the real program with both
// stand-ins. Each case reads what the page shows and what the stand-in
// service's journal received.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'

import { encodePng } from '../../standins/service/lib/render/png.mjs'
import { step } from './lib/app_session.mjs'
import { startDrawSession } from './lib/draw_session.mjs'
import { watchedRun } from './lib/draw_runs.mjs'
import { reloadWith } from './lib/page.mjs'
import { screenshotWhilePainting } from './lib/painting.mjs'
import { SETUP_LIMIT_MS, TEST_LIMIT_MS, waitFor } from './lib/wait.mjs'

const IMG2IMG_PATH = '/PelmaronixServ/drawing/core/image2Img/v1'
const TEXT2IMG_PATH = '/PelmaronixServ/drawing/core/text2Img/v1'
const SCENES_PATH = '/PelmaronixServ/presetScene/info/v1/query'
const limit = { timeout: TEST_LIMIT_MS }

// A small grey picture as a data URL: the control image a scene carries.
function controlPicture() {
  const width = 64
  const height = 64
  const data = Buffer.alloc(width * height * 4, 0x80)
  for (let i = 3; i < data.length; i += 4) data[i] = 0xff
  return `data:image/png;base64,${Buffer.from(encodePng({ width, height, data })).toString('base64')}`
}

function slot(controlWeight, image) {
  return { enabled: true, preprocessor: 'canny', cntModelCode: '', controlWeight, controlImageUrl: image }
}

function scene(id, sceneName, parameter) {
  return {
    id,
    serviceType: 2,
    sceneName,
    public: false,
    sceneParameter: {
      baseModelCustomName: '写实摄影 V5',
      baseModelCustomCode: 'BM-REALISTIC-V5',
      lora: [],
      prompt: `harbour at dusk, ${sceneName}`,
      isLoopback: false,
      isEnlarge: false,
      ...parameter,
    },
  }
}

describe('values from scenes and storage are shown as they are sent', () => {
  let session
  let driver

  const script = (text, ...args) => driver.executeScript(text, ...args)
  const lastBody = (path) => {
    const entries = session.submits(path)
    assert.ok(entries.length > 0, `a submit to ${path}`)
    return JSON.parse(entries[entries.length - 1].body)
  }

  // Chooses the scene `name` through the scene select.
  async function chooseScene(name) {
    await session.press('.default-scene__select')
    await waitFor(() => script("return !!document.querySelector('.default-scene__popper .default-scene__option');"), {
      message: 'the scene options',
    })
    await script(
      `const option = [...document.querySelectorAll('.default-scene__popper .default-scene__option')]
         .find((node) => node.querySelector('.default-scene__name').textContent === arguments[0]);
       option.click();`,
      name,
    )
    await waitFor(
      () =>
        script(
          "return document.querySelector('.prompt-word-content textarea').value === 'harbour at dusk, ' + arguments[0];",
          name,
        ),
      { message: `the scene ${name} applied` },
    )
  }

  // The strength of control slot `number` as its input shows it. Showing a
  // slot lets its input correct its own copy, so the slots are looked at
  // after the run.
  async function shownSlot(number) {
    await script(`document.querySelector('.control-layer__title[data-slot="${number}"]').click();`)
    await waitFor(
      () => script("return document.querySelector('.control-layer').__vue__.checkControl === arguments[0];", number),
      { message: `control slot ${number} shown` },
    )
    return script("return document.querySelector('.control-layer__weight input').value;")
  }

  const shownRedraw = () => script("return document.querySelector('.basic-setting__redraw input').value;")
  const shownLoras = () =>
    script(
      "return [...document.querySelectorAll('.lora-content .selected-model__count')].map((node) => node.textContent);",
    )

  async function run() {
    assert.ok((await watchedRun(session)).started, 'the run started')
  }

  before(
    async () => {
      session = await startDrawSession({
        editorState: (state) => {
          state.documents[0].selection = [20, 20, 220, 180]
        },
      })
      driver = session.driver
      const image = controlPicture()
      session.service.scenario.apply({
        routes: {
          [SCENES_PATH]: {
            data: [
              scene(101, '越界权重', {
                lora: [
                  { modelCustomCode: 'LORA-GHIBLI', modelCustomName: '吉卜力风', keyword: 'ghibli style', count: 99 },
                  {
                    modelCustomCode: 'LORA-CYBER',
                    modelCustomName: '赛博朋克',
                    keyword: 'cyberpunk, neon lights',
                    count: -5,
                  },
                  { modelCustomCode: 'LORA-CLAY', modelCustomName: '黏土质感', count: 'abc' },
                ],
                cntPluginItemParameters: [slot(2.5, image), slot(99, image), slot(-3, image)],
                redrawStrength: 5,
              }),
              scene(102, '负重绘幅度', { redrawStrength: -0.5 }),
              scene(103, '三位小数', { redrawStrength: 0.333 }),
            ],
          },
        },
      })
    },
    { timeout: SETUP_LIMIT_MS },
  )

  after(() => session?.stop(), limit)

  it(
    "a scene's LoRA weights, redraw strength and control strengths",
    limit,
    step(
      () => session.app,
      async () => {
        await session.chooseMode('picture')
        await session.sourceFromEditor()

        await chooseScene('越界权重')
        // The control models of the applied slots come 100 ms later.
        await waitFor(
          () =>
            script(
              "return document.querySelector('.control-layer').__vue__.controlList.every((slot) => slot.cntModelCode);",
            ),
          { message: 'the control models of the scene' },
        )
        const shown = { redraw: await shownRedraw(), loras: await shownLoras(), slots: [await shownSlot(1)] }
        await screenshotWhilePainting(driver, 'shown-values-scene')
        await run()
        const body = lastBody(IMG2IMG_PATH)
        const sent = {
          redraw: body.redrawStrength,
          loras: body.prompt.match(/<lora:[^>]*>/g),
          slots: body.cntPluginItemParameterDTOS.map((entry) => entry.controlWeight),
        }
        shown.slots.push(await shownSlot(2), await shownSlot(3))
        await shownSlot(1)
        for (const name of ['负重绘幅度', '三位小数']) {
          await chooseScene(name)
          shown[name] = await shownRedraw()
          await run()
          sent[name] = lastBody(IMG2IMG_PATH).redrawStrength
        }
        assert.deepEqual(
          { shown, sent },
          {
            shown: {
              redraw: '1.00',
              loras: ['1.0', '0.1', '1.0'],
              slots: ['2.00', '2.00', '0.00'],
              负重绘幅度: '0.00',
              三位小数: '0.33',
            },
            sent: {
              redraw: 1,
              loras: ['<lora:LORA-GHIBLI:1.0>', '<lora:LORA-CYBER:0.1>', '<lora:LORA-CLAY:1>'],
              slots: [2, 2, 0],
              负重绘幅度: 0,
              三位小数: 0.33,
            },
          },
        )
      },
    ),
  )

  it(
    'a stored seed, last seed, step count and sampler',
    limit,
    step(
      () => session.app,
      async () => {
        await reloadWith(driver, {
          storage: { seed: '1.5', frequency: '7.5', sampler: 'Bogus Sampler' },
          hash: '#/draw',
          ready: '.draw-page__generate',
        })
        await session.chooseMode('vincentianPicture')
        await session.typePrompt('lighthouse')
        const advanced = () =>
          script(`return {
            seed: document.querySelector('.advanced-parameters__seed-input').value,
            frequency: document.querySelector('.advanced-parameters__frequency input').value,
            sampler: document.querySelector('.advanced-parameters__select input').value,
          };`)
        // The stored sampler is checked against the service's list.
        await waitFor(
          () => script("return document.querySelector('.advanced-parameters').__vue__.samplerList.length > 0;"),
          { message: 'the sampler list taken in' },
        )
        const shown = await advanced()
        await run()
        const first = lastBody(TEXT2IMG_PATH)
        const toasts = await session.errorToasts()

        // "上次" brings a stored last seed back as a whole number.
        await script(
          "localStorage.setItem('lastSeed', '2.5'); document.querySelector('.advanced-parameters__last').click();",
        )
        const shownLast = (await advanced()).seed
        await run()
        assert.deepEqual(
          {
            shown,
            sent: [first.seed, first.sampleStep, first.samplerName],
            toasts,
            shownLast,
            sentLast: lastBody(TEXT2IMG_PATH).seed,
          },
          {
            shown: { seed: '2', frequency: '8', sampler: 'DPM++ 2M Karras' },
            sent: [2, 8, 'DPM++ 2M Karras'],
            toasts: [],
            shownLast: '3',
            sentLast: 3,
          },
        )
      },
    ),
  )
})
