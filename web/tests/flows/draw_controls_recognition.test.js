// The style recognition's result tables in Chromium against the stand-in
// service: "立即识别" from a source picture to the opened tables, the
// similarity as a percentage, the radio and checkbox rules, the refusal
// without a base model, and the jump to text to image or image to image with
// the recognised base model and LoRA.
import { describe, expect, it } from 'vitest'
import { pageSettled, pageWait, WAIT_LIMIT_MS } from './lib/browser.js'
import { useFlowEnvironment } from './lib/environment.js'
import {
  chooseMode,
  choosePicture,
  errorToasts,
  openDrawing,
  png,
  setScenario,
  standinBuild,
  toastTexts,
} from './draw_controls_support.js'

const STYLE_PATH = '/PelmaronixServ/drawing/tool/style/identity/v1'
const STATUS_PATH = '/PelmaronixServ/drawing/task/status/query/v1'
const LORAS_PATH = '/PelmaronixServ/models/lora/query/v1'

const env = useFlowEnvironment({ service: true, serviceOptions: { waitMs: 100, runMs: 300 }, build: standinBuild })

// A recognition result as the service sends it, with codes of the
// stand-in's catalogue.
const RESULT = [
  {
    styleType: 'base',
    styleIdentifyResultItemBOS: [
      { modelCustomCode: 'BM-ANIME-V3', modelCustomName: '二次元插画 V3', similarity: '0.875' },
      { modelCustomCode: 'BM-INK-V2', modelCustomName: '国风水墨 V2', similarity: 0.4321 },
    ],
  },
  {
    styleType: 'lora',
    styleIdentifyResultItemBOS: [
      { modelCustomCode: 'LORA-GHIBLI', modelCustomName: '吉卜力风', similarity: 0.66 },
      { modelCustomCode: 'LORA-CYBER', modelCustomName: '<i>赛博朋克</i>', similarity: 0.05 },
    ],
  },
]

const SOURCE = png(320, 240, (x, y) => [40 + (x % 200), 120, 60 + (y % 150), 255])

const tableRows = (page, table) =>
  page.$$eval(`.recognition-results__${table} tbody tr:not(.recognition-results__empty)`, (rows) =>
    rows.map((row) => [
      row.querySelector('.recognition-results__name').textContent,
      row.querySelector('td:last-child').textContent,
    ]),
  )

const ticked = (page, table) =>
  page.$$eval(`.recognition-results__${table} tbody tr`, (rows) =>
    rows.map((row, index) => (row.querySelector('.is-checked') ? index : null)).filter((index) => index !== null),
  )

const tickRow = (page, table, index) =>
  page.locator(`.recognition-results__${table} tbody tr`).nth(index).locator('.el-radio, .el-checkbox').click()

// The style tool with a source picture, recognised; waits for the open tables.
async function recognised(userCode, { scripted = true, storage = {} } = {}) {
  const opened = await openDrawing(env, userCode, storage)
  const { page } = opened
  await chooseMode(page, 'style')
  await page.locator('.recognition-results').waitFor()
  await choosePicture(page, '.original-image .image-upload__area', SOURCE, '/pictures/source.png')
  await recogniseAgain(page, { scripted })
  return opened
}

// Back in the style tool, whose tables start empty, the source picture is
// recognised once more; waits for the open tables.
async function recogniseAgain(page, { scripted = true } = {}) {
  await chooseMode(page, 'style')
  await page.locator('.recognition-results').waitFor()
  if (scripted) {
    await setScenario(env.service, {
      routes: {
        [STATUS_PATH]: {
          code: '200',
          msg: 'ok',
          data: { taskStatus: 2, description: '绘图完成', styleIdentifyResult: RESULT },
          times: 1,
        },
      },
    })
  }
  await page.click('.draw-page__recognize')
  await page.locator('.recognition-results.collapse--open').waitFor()
}

// Holds the next LoRA list at the stand-in until letListGo(); counts the
// lists the page has taken, each once the page's own handling of it has run
// (a task after its body was read), so a dropped list is known to be gone.
async function holdNextList(page) {
  await page.evaluate((path) => {
    if (window.__lorasTaken !== undefined) return
    window.__lorasTaken = 0
    const fetchBefore = window.fetch
    window.fetch = (...args) =>
      fetchBefore(...args).then((response) => {
        if (String(args[0]).endsWith(path)) {
          const json = response.json.bind(response)
          response.json = () =>
            json().then((value) => {
              setTimeout(() => (window.__lorasTaken += 1), 0)
              return value
            })
        }
        return response
      })
  }, LORAS_PATH)
  await setScenario(env.service, { routes: { [LORAS_PATH]: { hold: true, times: 1 } } })
}

async function listHeld() {
  await pageWaitFor(() => env.service.scenario.heldPaths().includes(LORAS_PATH), "the jump's LoRA list held")
}

async function letListGo(page) {
  const taken = await page.evaluate(() => window.__lorasTaken)
  expect(env.service.scenario.release(LORAS_PATH)).toBe(1)
  await pageWait(page, (before) => window.__lorasTaken > before, taken)
}

async function pageWaitFor(condition, what) {
  const deadline = Date.now() + WAIT_LIMIT_MS
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`)
    await new Promise((resolve) => setTimeout(resolve, 20))
  }
}

const storedLoras = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('selectLora')))

describe('recognition results', () => {
  it('recognises a picture at the stand-in and opens its tables', async () => {
    const { context, page, pageErrors } = await recognised('U-recognise-road', { scripted: false })
    expect(await toastTexts(page)).toContain('识别成功')
    const [submit] = env.service.journal.entries({ path: STYLE_PATH }).slice(-1)
    expect(Object.keys(JSON.parse(submit.body))).toEqual(['sourceImage'])
    const models = await tableRows(page, 'models')
    const loras = await tableRows(page, 'loras')
    expect(models.length).toBeGreaterThan(0)
    expect(loras.length).toBeGreaterThan(0)
    for (const [name, similarity] of [...models, ...loras]) {
      expect(name).not.toBe('')
      expect(similarity).toMatch(/^\d{1,3}%$/)
    }
    expect(await page.locator('.draw-page__recognize.is-loading').count()).toBe(0)
    await env.screenshot(page, 'draw-controls-recognition-road')
    expect(pageErrors).toEqual([])
    await context.close()
  })

  it('shows similarities as percentages and names as text, every row unticked', async () => {
    const { context, page } = await recognised('U-recognise-percent')
    expect(await tableRows(page, 'models')).toEqual([
      ['二次元插画 V3', '88%'],
      ['国风水墨 V2', '43%'],
    ])
    expect(await tableRows(page, 'loras')).toEqual([
      ['吉卜力风', '66%'],
      ['<i>赛博朋克</i>', '5%'],
    ])
    expect(await page.locator('.recognition-results i').count()).toBe(0)
    expect([await ticked(page, 'models'), await ticked(page, 'loras')]).toEqual([[], []])
    expect(await page.textContent('.recognition-results')).toContain('选择相似模型去')
    await env.screenshot(page, 'draw-controls-recognition-tables')
    await context.close()
  })

  it('ticks one base model and at most one LoRA, and refuses the jump without a base model', async () => {
    const { context, page } = await recognised('U-recognise-ticks')
    await page.click('.recognition-results__text')
    expect(await errorToasts(page)).toEqual(['请先选择基础模型'])
    await page.click('.recognition-results__image')
    expect(await errorToasts(page)).toEqual(['请先选择基础模型'])
    expect(await page.locator('.function-tabs__item--active').getAttribute('class')).toContain('function-tabs__tools')

    await tickRow(page, 'models', 0)
    await tickRow(page, 'models', 1)
    await tickRow(page, 'models', 1)
    expect(await ticked(page, 'models')).toEqual([1])
    await tickRow(page, 'loras', 0)
    await tickRow(page, 'loras', 1)
    expect(await ticked(page, 'loras')).toEqual([1])
    await tickRow(page, 'loras', 1)
    expect(await ticked(page, 'loras')).toEqual([])
    await env.screenshot(page, 'draw-controls-recognition-ticked')
    await context.close()
  })

  it('jumps to image to image with the ticked base model and LoRA', async () => {
    const { context, page, pageErrors } = await recognised('U-recognise-jump')
    await tickRow(page, 'models', 0)
    await tickRow(page, 'loras', 0)
    await page.click('.recognition-results__image')
    await page.locator('.function-tabs__item--active[data-key="picture"]').waitFor()
    await pageWait(page, () => document.querySelector('.model-content__name')?.textContent === '二次元插画 V3')
    await pageWait(page, () => document.querySelectorAll('.lora-content .selected-model').length === 1)
    expect(await page.textContent('.lora-content .selected-model__name')).toBe('吉卜力风')
    expect(await page.textContent('.lora-content .selected-model__count')).toBe('1.0')
    const stored = await page.evaluate(() => ({
      model: JSON.parse(localStorage.getItem('selectModel')).map((record) => record.modelCustomCode),
      loras: JSON.parse(localStorage.getItem('selectLora')).map((record) => [record.modelCustomCode, record.count]),
    }))
    expect(stored).toEqual({ model: ['BM-ANIME-V3'], loras: [['LORA-GHIBLI', 1]] })
    await env.screenshot(page, 'draw-controls-recognition-jump-picture')
    expect(pageErrors).toEqual([])
    await context.close()
  })

  it('jumps to text to image without a LoRA and leaves the LoRA selection as it was', async () => {
    const kept = [{ modelCustomCode: 'LORA-CLAY', modelCustomName: '黏土质感', count: '0.5' }]
    const { context, page } = await recognised('U-recognise-text', { storage: { selectLora: JSON.stringify(kept) } })
    await tickRow(page, 'models', 1)
    await tickRow(page, 'loras', 0)
    await tickRow(page, 'loras', 0)
    await page.click('.recognition-results__text')
    await page.locator('.function-tabs__item--active[data-key="vincentianPicture"]').waitFor()
    await pageWait(page, () => document.querySelector('.model-content__name')?.textContent === '国风水墨 V2')
    await pageSettled(page)
    expect(JSON.parse(await page.evaluate(() => localStorage.getItem('selectLora')))).toEqual(kept)
    expect(await page.textContent('.lora-content .selected-model__name')).toBe('黏土质感')

    // Back in the style tool the tables start empty again.
    await chooseMode(page, 'style')
    await page.locator('.recognition-results').waitFor()
    expect(await page.locator('.recognition-results.collapse--open').count()).toBe(0)
    expect(await page.locator('.recognition-results__empty').count()).toBe(2)
    await env.screenshot(page, 'draw-controls-recognition-jump-text')
    await context.close()
  })

  // The latest action wins: a jump's LoRA list that comes after a later
  // action on the LoRAs is dropped.
  it("keeps the LoRAs of a later jump without a LoRA when the first jump's list comes late", async () => {
    const kept = [{ modelCustomCode: 'LORA-CLAY', modelCustomName: '黏土质感', count: '0.5' }]
    const { context, page, pageErrors } = await recognised('U-recognise-late-jump', {
      storage: { selectLora: JSON.stringify(kept) },
    })
    await holdNextList(page)
    await tickRow(page, 'models', 0)
    await tickRow(page, 'loras', 0)
    await page.click('.recognition-results__image')
    await listHeld()

    await recogniseAgain(page)
    await tickRow(page, 'models', 1)
    await page.click('.recognition-results__text')
    await pageWait(page, () => document.querySelector('.model-content__name')?.textContent === '国风水墨 V2')
    await letListGo(page)
    expect(await storedLoras(page)).toEqual(kept)
    expect(await page.textContent('.lora-content .selected-model__name')).toBe('黏土质感')
    expect(await page.textContent('.model-content__name')).toBe('国风水墨 V2')
    await env.screenshot(page, 'draw-controls-recognition-late-list-jump')
    expect(pageErrors).toEqual([])
    await context.close()
  })

  it("keeps the LoRAs of a preset scene chosen while the jump's list comes late", async () => {
    const { context, page, pageErrors } = await recognised('U-recognise-late-scene')
    await holdNextList(page)
    await tickRow(page, 'models', 0)
    await tickRow(page, 'loras', 0)
    await page.click('.recognition-results__image')
    await listHeld()

    // Image to image offers the preset scenes; one with its own LoRA.
    await page.locator('.default-scene__select').click()
    await page.locator('.default-scene__popper:visible').waitFor()
    await page.locator('.default-scene__popper:visible .default-scene__option', { hasText: '人像写真-柔光' }).click()
    await pageWait(
      page,
      () => document.querySelector('.lora-content .selected-model__name')?.textContent === '汉服少女',
    )
    await letListGo(page)
    expect((await storedLoras(page)).map((lora) => [lora.modelCustomCode, lora.count])).toEqual([['LORA-HANFU', '0.7']])
    expect(await page.textContent('.lora-content .selected-model__name')).toBe('汉服少女')
    expect(await page.textContent('.lora-content .selected-model__count')).toBe('0.7')
    expect(pageErrors).toEqual([])
    await context.close()
  })
})
