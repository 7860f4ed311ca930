// The base-model and LoRA choice across two windows of one origin: the
// drawing page asks for the chooser window, the chooser hands its choice
// back through local storage, and the drawing page shows it at once. The
// service is the stand-in (standins/service).
import { describe, expect, it } from 'vitest'
import { animationsDone, pageSettled, pageWait } from './lib/browser.js'
import { useFlowEnvironment } from './lib/environment.js'
import { chooseMode, openDrawing, playChooserWindows, setScenario, toastTexts } from './draw_prompts_support.js'

const env = useFlowEnvironment({ service: true, build: (url) => ({ VUE_APP_DOMAIN: url }) })

const loraRows = (page) =>
  page.$$eval('.lora-content .selected-model', (nodes) =>
    nodes.map((node) => [
      node.querySelector('.selected-model__name').textContent,
      node.querySelector('.selected-model__count').textContent,
    ]),
  )
const stored = (page, key) => page.evaluate((name) => JSON.parse(localStorage.getItem(name)), key)

describe('chooser window', () => {
  it('"点击选择" opens exactly one chooser, which keeps its kind', async () => {
    const { context, page, pageErrors } = await openDrawing(env, 'U-chooser-one')
    await chooseMode(page, 'vincentianPicture')
    await pageWait(page, () => document.querySelector('.model-content__name')?.textContent === '写实摄影 V5')
    const windows = await playChooserWindows(env, { page, context })

    await page.locator('.model-content__choose').click()
    const chooser = await windows.waitForChooser()
    await chooser.locator('.linear-block').first().waitFor()
    expect(windows.titles).toEqual(['基础模型'])
    expect(await chooser.locator('.model-and-lora-page--model').count()).toBe(1)

    // A second click, here for LoRAs, while the chooser is open.
    await page.locator('.lora-content__choose').click()
    await pageWait(page, () => window.__standin.callsOf('open_new_window').length === 2)
    // The second call has reached the windows' record (it builds nothing).
    await pageSettled(page)
    expect(await page.evaluate(() => window.__standin.callsOf('open_new_window'))).toEqual([
      { title: '基础模型' },
      { title: 'Lora模型' },
    ])
    expect(context.pages()).toHaveLength(2)
    expect(windows.titles).toEqual(['基础模型'])
    expect(await page.evaluate(() => localStorage.getItem('isModelOrLora'))).toBe('lora')
    expect(await chooser.locator('.model-and-lora-page--model').count()).toBe(1)
    expect(await toastTexts(page)).toEqual([])

    await animationsDone(chooser)
    await env.screenshot(chooser, 'draw-prompts-chooser-models')
    expect(pageErrors).toEqual([])
    expect(windows.pageErrors).toEqual([])
    await context.close()
  })

  it('keeps the kind it was opened for when a click for the other kind comes before its page has loaded', async () => {
    const { context, page, pageErrors } = await openDrawing(env, 'U-chooser-race')
    await chooseMode(page, 'vincentianPicture')
    await pageWait(page, () => document.querySelector('.model-content__name')?.textContent === '写实摄影 V5')
    const windows = await playChooserWindows(env, { page, context })

    // "点击选择" for base models, then for LoRAs while the chooser is still
    // being built: the second opens nothing but rewrites isModelOrLora.
    const release = windows.holdNextLoad()
    await page.locator('.model-content__choose').click()
    await page.locator('.lora-content__choose').click()
    await pageWait(page, () => window.__standin.callsOf('open_new_window').length === 2)
    expect(await page.evaluate(() => localStorage.getItem('isModelOrLora'))).toBe('lora')
    release()

    const chooser = await windows.waitForChooser()
    await chooser.locator('.linear-block').first().waitFor()
    expect(windows.titles).toEqual(['基础模型'])
    expect(await chooser.locator('.model-and-lora-page--model').count()).toBe(1)
    expect(await chooser.locator('.model-and-lora-page__caption').textContent()).toBe('已选模型：(最多1个)')
    await env.screenshot(chooser, 'draw-prompts-chooser-race')
    const before = await page.evaluate(() => localStorage.getItem('selectLora'))
    await chooser.locator('.linear-block').nth(1).click()
    await chooser.locator('.model-and-lora-page__confirm').click()
    await windows.waitForClose()
    await pageWait(page, () => document.querySelector('.model-content__name')?.textContent === '二次元插画 V3')
    expect((await stored(page, 'selectModel')).map((record) => record.modelCustomCode)).toEqual(['BM-ANIME-V3'])
    expect(await page.evaluate(() => localStorage.getItem('selectLora'))).toBe(before)
    expect(pageErrors).toEqual([])
    expect(windows.pageErrors).toEqual([])
    await context.close()
  })

  it('"确定" shows the choice on the drawing page at once; "取消" changes nothing', async () => {
    const { context, page, pageErrors } = await openDrawing(env, 'U-chooser-hand-back')
    await chooseMode(page, 'picture')
    await pageWait(page, () => document.querySelector('.model-content__name')?.textContent === '写实摄影 V5')
    const windows = await playChooserWindows(env, { page, context })

    // A base model.
    await page.locator('.model-content__choose').click()
    let chooser = await windows.waitForChooser()
    await chooser.locator('.linear-block').nth(1).click()
    expect(await chooser.locator('.linear-block--selected .linear-block__name').textContent()).toBe('二次元插画 V3')
    await chooser.locator('.model-and-lora-page__confirm').click()
    await windows.waitForClose()
    await pageWait(page, () => document.querySelector('.model-content__name')?.textContent === '二次元插画 V3')
    expect((await stored(page, 'selectModel')).map((record) => record.modelCustomCode)).toEqual(['BM-ANIME-V3'])

    // Three LoRAs; a fourth is refused; the first one's weight goes down.
    await page.locator('.lora-content__choose').click()
    chooser = await windows.waitForChooser()
    expect(windows.titles).toEqual(['基础模型', 'Lora模型'])
    const tiles = chooser.locator('.linear-block')
    await tiles.first().waitFor()
    for (const index of [0, 1, 2]) await tiles.nth(index).click()
    await tiles.nth(3).click()
    await pageWait(chooser, () =>
      Array.from(document.querySelectorAll('.el-message')).some((node) => node.textContent.includes('最多选择3个模型')),
    )
    expect(await chooser.locator('.selected-model--compact').count()).toBe(3)
    await env.screenshot(chooser, 'draw-prompts-chooser-lora-limit')
    // The error toast stays until closed, as error toasts do.
    await chooser.locator('.el-message__closeBtn').click()
    await pageWait(chooser, () => !document.querySelector('.el-message'))
    await chooser.locator('.selected-model--compact .selected-model__left').first().click()
    await env.screenshot(chooser, 'draw-prompts-chooser-loras')
    expect(await loraRows(page)).toEqual([])
    await chooser.locator('.model-and-lora-page__confirm').click()
    await windows.waitForClose()
    await pageWait(page, () => document.querySelectorAll('.lora-content .selected-model').length === 3)
    expect(await loraRows(page)).toEqual([
      ['汉服少女', '0.9'],
      ['赛博朋克', '1.0'],
      ['吉卜力风', '1.0'],
    ])
    expect((await stored(page, 'selectLora')).map((record) => record.count)).toEqual(['0.9', 1, 1])
    await env.screenshot(page, 'draw-prompts-main-after-choice')

    // Changes in a chooser that is cancelled are lost.
    const before = await page.evaluate(() => localStorage.getItem('selectLora'))
    await page.locator('.lora-content__choose').click()
    chooser = await windows.waitForChooser()
    await chooser.locator('.selected-model--compact .selected-model__close').first().click()
    await chooser.locator('.linear-block').nth(4).click()
    await chooser.locator('.model-and-lora-page__cancel').click()
    await windows.waitForClose()
    await pageSettled(page)
    expect(await page.evaluate(() => localStorage.getItem('selectLora'))).toBe(before)
    expect((await loraRows(page)).map(([name]) => name)).toEqual(['汉服少女', '赛博朋克', '吉卜力风'])
    expect(pageErrors).toEqual([])
    expect(windows.pageErrors).toEqual([])
    await context.close()
  })

  it('a 401 in the chooser shows the sign-in page there', async () => {
    const { context, page } = await openDrawing(env, 'U-chooser-401')
    await chooseMode(page, 'redraw')
    const windows = await playChooserWindows(env, { page, context })
    await setScenario(env.service, {
      routes: { '/PelmaronixServ/models/lora/query/v1': { status: 401, times: 1 } },
    })
    await page.locator('.lora-content__choose').click()
    const chooser = await windows.waitForChooser()
    await chooser.locator('.login-page').first().waitFor()
    expect(await chooser.evaluate(() => location.hash)).toBe('#/login')
    expect(await chooser.evaluate(() => localStorage.getItem('token'))).toBeNull()
    expect(await page.evaluate(() => location.hash)).toBe('#/draw')
    await env.screenshot(chooser, 'draw-prompts-chooser-401')
    await context.close()
  })
})
