// Preset scenes on the drawing page against the stand-in service: saving the
// current settings, applying a chosen scene to the sections, scenes of one
// name, and public scenes, which offer no rename, copy or delete.
import { describe, expect, it } from 'vitest'
import { animationsDone, freezeClock, pageSettled, pageWait } from './lib/browser.js'
import { useFlowEnvironment } from './lib/environment.js'
import { chooseMode, openDrawing, toastTexts } from './draw_prompts_support.js'

const env = useFlowEnvironment({ service: true, build: (url) => ({ VUE_APP_DOMAIN: url }) })

const SAVE_PATH = '/PelmaronixServ/presetScene/info/v1/save'
const QUERY_PATH = '/PelmaronixServ/presetScene/info/v1/query'
const CONTROL_MODELS_PATH = '/PelmaronixServ/models/cnt/query/v1'
const LORAS = [
  { modelCustomCode: 'LORA-CYBER', modelCustomName: '赛博朋克', keyword: 'cyberpunk, neon lights', count: '0.6' },
]

const answered = (path) => env.service.journal.entries({ path }).filter((entry) => entry.status !== null)

async function typePrompt(page, text) {
  await page.locator('.prompt-word-content textarea').fill(text)
}

// Saves the page's settings as a scene named `name` through the bottom
// bar's link and waits for the list the save asks for to come and be taken
// in. A list asked for before (a mode change's, or an earlier save's) may
// still be on its way: only a list request sent after the save's answer
// counts.
async function saveAs(page, name) {
  let saveAnswered = false
  const askedAfterSave = new Set()
  const onResponse = (response) => {
    if (response.url().endsWith(SAVE_PATH)) saveAnswered = true
  }
  const onRequest = (request) => {
    if (saveAnswered && request.url().endsWith(QUERY_PATH)) askedAfterSave.add(request)
  }
  page.on('response', onResponse)
  page.on('request', onRequest)
  try {
    const listed = page.waitForEvent('requestfinished', (request) => askedAfterSave.has(request))
    await page.locator('.draw-page__scene-save').click()
    const dialog = page.locator('.scene-save:visible')
    await dialog.locator('input').fill(name)
    await dialog.locator('.scene-save__confirm').click()
    await listed
  } finally {
    page.off('response', onResponse)
    page.off('request', onRequest)
  }
  await pageSettled(page)
}

async function openSelect(page) {
  await page.locator('.default-scene__select').click()
  await page.locator('.default-scene__popper:visible').waitFor()
}

const optionRows = (page) =>
  page.$$eval('.default-scene__popper .default-scene__option', (nodes) =>
    nodes.map((node) => ({
      name: node.querySelector('.default-scene__name').textContent,
      mark: node.querySelector('.default-scene__public')?.textContent ?? null,
      icons: Array.from(node.querySelectorAll('.default-scene__icon')).map((icon) => icon.title),
    })),
  )

async function chooseScene(page, name) {
  await openSelect(page)
  await page.locator('.default-scene__popper:visible .default-scene__option', { hasText: name }).click()
}

const loraRows = (page) =>
  page.$$eval('.lora-content .selected-model', (nodes) =>
    nodes.map((node) => [
      node.querySelector('.selected-model__name').textContent,
      node.querySelector('.selected-model__count').textContent,
    ]),
  )

const prompt = (page) => page.locator('.prompt-word-content textarea').inputValue()

describe('preset scenes', () => {
  it('saves the settings and applies them back to the sections', async () => {
    const { context, page, pageErrors } = await openDrawing(env, 'U-scenes-round-trip', {
      selectLora: JSON.stringify(LORAS),
    })
    const listed = page.waitForEvent('requestfinished', (request) => request.url().endsWith(QUERY_PATH))
    await chooseMode(page, 'picture')
    await pageWait(page, () => document.querySelector('.model-content__name')?.textContent === '写实摄影 V5')
    await listed
    expect(answered(QUERY_PATH).map((entry) => JSON.parse(entry.body))).toEqual([{ serviceType: 2 }])
    await typePrompt(page, 'a red fox')
    await saveAs(page, '狐狸')
    expect(await toastTexts(page)).toContain('保存成功')
    // The dialog closes.
    await pageWait(page, () =>
      Array.from(document.querySelectorAll('.scene-save')).every((node) => getComputedStyle(node).display === 'none'),
    )
    const [saved] = env.service.journal.entries({ path: SAVE_PATH })
    expect(saved.status).toBe(200)
    expect(JSON.parse(saved.body)).toEqual({
      serviceType: 2,
      sceneName: '狐狸',
      sceneParameter: {
        baseModelCustomName: '写实摄影 V5',
        baseModelCustomCode: 'BM-REALISTIC-V5',
        lora: LORAS,
        prompt: 'a red fox',
        cntPluginItemParameters: Array(3).fill({
          enabled: false,
          preprocessor: '',
          cntModelCode: '',
          controlWeight: 1,
        }),
        isLoopback: false,
        redrawStrength: 0.3,
        isEnlarge: false,
      },
    })

    // A public scene with another model and no LoRA, then the saved one.
    await typePrompt(page, 'something else')
    await page.locator('.lora-content .selected-model__close').click()
    await chooseScene(page, '电商主图-干净背景')
    await pageWait(page, () => document.querySelector('.model-content__name')?.textContent === '电商产品 V2')
    expect(await prompt(page)).toBe('product on a clean white table, soft shadow')
    expect(await loraRows(page)).toEqual([])
    await chooseScene(page, '狐狸')
    await pageWait(page, () => document.querySelector('.model-content__name')?.textContent === '写实摄影 V5')
    expect(await prompt(page)).toBe('a red fox')
    expect(await loraRows(page)).toEqual([['赛博朋克', '0.6']])
    expect(JSON.parse(await page.evaluate(() => localStorage.getItem('selectLora')))).toEqual(LORAS)
    await env.screenshot(page, 'draw-prompts-scene-applied')
    expect(pageErrors).toEqual([])
    await context.close()
  })

  it('asks for no control model of a chosen scene once the page is gone', async () => {
    const { context, page, network } = await openDrawing(env, 'U-scenes-leave')
    await chooseMode(page, 'picture')
    await pageWait(page, () => document.querySelector('.model-content__name')?.textContent === '写实摄影 V5')
    // A slot with a preprocessor, whose control model the scene asks for.
    await page.click('.control-layer__select')
    await page.locator('.control-layer__popper .el-select-dropdown__item', { hasText: '边缘检测(canny)' }).click()
    await typePrompt(page, 'a boat')
    await saveAs(page, '帆船')
    expect(JSON.parse(env.service.journal.entries({ path: SAVE_PATH }).at(-1).body).sceneParameter).toMatchObject({
      cntPluginItemParameters: [{ preprocessor: 'canny' }, {}, {}],
    })
    await typePrompt(page, 'something else')
    // From here the page's timers wait for the test: the chosen scene's
    // control models are asked for only once the clock moves.
    await freezeClock(page)
    await chooseScene(page, '帆船')
    await pageWait(page, () => document.querySelector('.prompt-word-content textarea').value === 'a boat')
    await pageSettled(page)
    await network.idle((url) => url.endsWith(CONTROL_MODELS_PATH))
    const asked = env.service.journal.entries({ path: CONTROL_MODELS_PATH }).length

    await page.evaluate(() => window.__standin.app.router.push('/login'))
    await page.locator('.login-page').waitFor()
    await page.clock.runFor(1000)
    await pageSettled(page)
    await network.idle((url) => url.endsWith(CONTROL_MODELS_PATH))
    expect(env.service.journal.entries({ path: CONTROL_MODELS_PATH })).toHaveLength(asked)
    await context.close()
  })

  it('applies each of two scenes of one name with its own settings', async () => {
    const { context, page } = await openDrawing(env, 'U-scenes-twins')
    await chooseMode(page, 'redraw')
    await typePrompt(page, 'first')
    await saveAs(page, '同名')
    await typePrompt(page, 'second')
    await saveAs(page, '同名')
    await typePrompt(page, '')
    await openSelect(page)
    const twins = page.locator('.default-scene__popper .default-scene__option', { hasText: '同名' })
    expect(await twins.count()).toBe(2)
    await twins.nth(1).click()
    await pageWait(page, () => document.querySelector('.prompt-word-content textarea').value === 'second')
    await openSelect(page)
    await twins.nth(0).click()
    await pageWait(page, () => document.querySelector('.prompt-word-content textarea').value === 'first')
    expect(await prompt(page)).toBe('first')
    await context.close()
  })

  it("marks public scenes and offers rename, copy and delete only for the user's own", async () => {
    const { context, page } = await openDrawing(env, 'U-scenes-public')
    await chooseMode(page, 'picture')
    await typePrompt(page, 'mine')
    await saveAs(page, '十八个字的场景名称一二三四五六七八')
    await openSelect(page)
    await animationsDone(page)
    await env.screenshot(page, 'draw-prompts-scene-options')
    expect(await optionRows(page)).toEqual([
      { name: '电商主图-干净背景', mark: '(公共)', icons: [] },
      { name: '人像写真-柔光', mark: '(公共)', icons: [] },
      { name: '十八个字的场景名称一二三四五六...', mark: null, icons: ['重命名', '复制', '删除'] },
    ])
    // The option fits the window: nothing is cut off at its right edge.
    const overflow = await page.$$eval('.default-scene__popper .default-scene__option', (nodes) =>
      nodes.map((node) => node.scrollWidth > node.clientWidth),
    )
    expect(overflow).toEqual([false, false, false])
    await context.close()
  })
})
