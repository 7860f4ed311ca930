// The control slots' preview in Chromium against the stand-in service: the
// image through the slot's picture input, the preprocessor from the
// service's list, and the preview's status sequences: a picture after 1, 1,
// 2; a quiet end when every tick says 1 or the task fails (4); a late
// picture after a slot switch lands in the slot that asked for it.
import { describe, expect, it } from 'vitest'
import { freezeClock, pageSettled, pageWait } from './lib/browser.js'
import { useFlowEnvironment } from './lib/environment.js'
import {
  chooseMode,
  choosePicture,
  controlPicture,
  errorToasts,
  openDrawing,
  setScenario,
  standinBuild,
} from './draw_controls_support.js'

const UPLOAD_PATH = '/PelmaronixServ/drawing/file/upload/image'
const PREVIEW_PATH = '/PelmaronixServ/drawing/tool/cntEffect/preview/v1'
const STATUS_PATH = '/PelmaronixServ/drawing/task/status/query/v1'
const CONTROL_MODELS_PATH = '/PelmaronixServ/models/cnt/query/v1'

const env = useFlowEnvironment({ service: true, serviceOptions: { waitMs: 100, runMs: 300 }, build: standinBuild })

const SLOT_AREA = '.control-layer .image-upload__area'
const PREVIEW_BUTTON = '.control-layer .no-data__button'
const PREVIEW_PICTURE = '.control-layer .no-data__image'

const since = () => env.service.journal.seq
const requestsSince = (path, seq) => env.service.journal.entries({ path, since: seq })

// The picture page with slot 1 holding a picture and the preprocessor of
// `label` chosen.
async function preparedSlot(userCode, label = '边缘检测(canny)') {
  const opened = await openDrawing(env, userCode)
  const { page } = opened
  await chooseMode(page, 'picture')
  await page.locator('.control-layer').waitFor()
  await choosePicture(page, SLOT_AREA, controlPicture())
  await page.click('.control-layer__select')
  await page.locator('.control-layer__popper .el-select-dropdown__item', { hasText: label }).click()
  return opened
}

const previewLoading = (page) => page.locator(`${PREVIEW_BUTTON}.is-loading`).count()

async function waitForQuietEnd(page) {
  await pageWait(page, () => !document.querySelector('.control-layer .no-data__button.is-loading'))
}

// Puts the page's clock under the test's control and counts, in the page,
// the status requests it sends: the preview then ticks only when the test
// moves the clock, so a slow reply cannot let an extra tick go out.
async function ticksUnderTest(page) {
  await freezeClock(page)
  await page.evaluate((path) => {
    const pageFetch = window.fetch
    window.statusRequestsSent = 0
    window.fetch = (url, init) => {
      if (String(url).endsWith(path)) window.statusRequestsSent += 1
      return pageFetch(url, init)
    }
  }, STATUS_PATH)
}

const statusRequestsSent = (page) => page.evaluate(() => window.statusRequestsSent)

// Moves the clock on in steps of a tenth of a round period until the page
// has sent its `count`-th status request (a tick sends one at once).
async function tickUntil(page, count) {
  for (let step = 0; (await statusRequestsSent(page)) < count; step += 1) {
    if (step > 600) throw new Error(`the preview sent ${await statusRequestsSent(page)} status requests, not ${count}`)
    await page.clock.runFor(100)
  }
}

async function showSlot(page, number) {
  await page.click(`.control-layer__title[data-slot="${number}"]`)
}

describe('control slot preview', () => {
  it('shows the preprocessed picture when the status goes 1, 1, 2', async () => {
    const { context, page, pageErrors } = await preparedSlot('U-preview-shown')
    const seq = since()
    await setScenario(env.service, { task: { statuses: [1, 1, 2], roundCount: 5, roundPeriod: 1, times: 1 } })
    await env.screenshot(page, 'draw-controls-slot-ready')
    await ticksUnderTest(page)
    await page.click(PREVIEW_BUTTON)
    expect(await previewLoading(page)).toBe(1)
    // Slot switches wait while the preview runs.
    await showSlot(page, 2)
    expect(await page.locator('.control-layer__title--active').textContent()).toBe('控制方式1')
    await tickUntil(page, 3)
    await page.locator(PREVIEW_PICTURE).waitFor()
    await env.screenshot(page, 'draw-controls-preview-shown')

    const [upload] = requestsSince(UPLOAD_PATH, seq)
    expect(upload.headers['content-type']).toMatch(/^multipart\/form-data/)
    const [preview] = requestsSince(PREVIEW_PATH, seq)
    const body = JSON.parse(preview.body)
    expect(body.preprocessor).toBe('canny')
    expect(body.controlImage).toMatch(new RegExp(`^${env.service.url}/cdn/uploads/`))
    expect(requestsSince(STATUS_PATH, seq)).toHaveLength(3)
    const shown = await page.locator(PREVIEW_PICTURE).getAttribute('src')
    expect(shown).toMatch(new RegExp(`^${env.service.url}/cdn/results/`))
    // The stand-in's preview is a real picture.
    const width = await page.locator(PREVIEW_PICTURE).evaluate((img) =>
      img.decode().then(
        () => img.naturalWidth,
        () => 0,
      ),
    )
    expect(width).toBeGreaterThan(0)
    expect(await previewLoading(page)).toBe(0)
    expect(requestsSince(CONTROL_MODELS_PATH, 0).length).toBeGreaterThan(0)
    expect(await errorToasts(page)).toEqual([])
    expect(pageErrors).toEqual([])
    await context.close()
  })

  // Each row: the task's status sequence and the schedule; the preview ends
  // without a picture and without a message after that many status requests.
  it.each([
    ['every tick says 1', { statuses: [1], roundCount: 3, roundPeriod: 1 }, 3],
    ['the task fails with 4', { statuses: [3, 4], roundCount: 6, roundPeriod: 1 }, 2],
  ])('ends quietly when %s', async (name, task, requests) => {
    const { context, page, network } = await preparedSlot(`U-preview-${task.statuses.join('')}`)
    const seq = since()
    await setScenario(env.service, { task: { ...task, times: 1 } })
    await ticksUnderTest(page)
    await page.click(PREVIEW_BUTTON)
    expect(await previewLoading(page)).toBe(1)
    await tickUntil(page, requests)
    await waitForQuietEnd(page)
    // No tick after the end, however long the clock runs on.
    await page.clock.runFor(10 * task.roundPeriod * 1000)
    expect(await statusRequestsSent(page)).toBe(requests)
    await network.idle((url) => url.endsWith(STATUS_PATH), { count: requests })
    expect(requestsSince(STATUS_PATH, seq)).toHaveLength(requests)
    expect(await page.locator(PREVIEW_PICTURE).count()).toBe(0)
    expect(await errorToasts(page)).toEqual([])
    await env.screenshot(page, `draw-controls-preview-quiet-${name.replaceAll(' ', '-')}`)
    await context.close()
  })

  // A period past the page timers' largest delay would wrap and tick at once,
  // again and again; one of a millisecond ticks as fast as the timers allow.
  it.each([
    ['past the timers', 3_000_000],
    ['of a millisecond', 0.001],
  ])('fails a preview whose period is %s, without a status request', async (name, roundPeriod) => {
    const { context, page, pageErrors } = await preparedSlot(`U-preview-period-${roundPeriod}`)
    const seq = since()
    await setScenario(env.service, { task: { statuses: [1], roundCount: 40, roundPeriod, times: 1 } })
    await page.click(PREVIEW_BUTTON)
    await pageWait(page, () => document.querySelector('.el-message--error'))
    expect(await errorToasts(page)).toEqual(['预览失败，请稍后重试'])
    await waitForQuietEnd(page)
    await page.waitForTimeout(1000)
    expect(requestsSince(PREVIEW_PATH, seq)).toHaveLength(1)
    expect(requestsSince(STATUS_PATH, seq)).toEqual([])
    await env.screenshot(page, `draw-controls-preview-period-${name.replaceAll(' ', '-')}`)
    expect(pageErrors).toEqual([])
    await context.close()
  })

  it('lets a late picture land in the slot that asked for it after a slot switch', async () => {
    const { context, page, pageErrors } = await preparedSlot('U-preview-late')
    const seq = since()
    // One tick; its status request is held back until the loading state has
    // ended and the user has shown slot 2, and only then goes to the service.
    await setScenario(env.service, { task: { statuses: [2], roundCount: 1, roundPeriod: 1, times: 1 } })
    let release
    const released = new Promise((resolve) => {
      release = resolve
    })
    await page.route(`**${STATUS_PATH}`, async (route) => {
      await released
      await route.continue()
    })
    const late = page.waitForEvent(
      'requestfinished',
      (request) => request.url().endsWith(STATUS_PATH) && request.method() === 'POST',
    )
    await page.click(PREVIEW_BUTTON)
    await waitForQuietEnd(page)
    await showSlot(page, 2)
    expect(await page.locator('.control-layer__title--active').textContent()).toBe('控制方式2')
    release()
    await late
    expect(requestsSince(STATUS_PATH, seq)).toHaveLength(1)
    await pageSettled(page)
    // Slot 2 stays empty; slot 1 holds the late picture.
    expect(await page.locator(PREVIEW_PICTURE).count()).toBe(0)
    expect(await page.locator(`${SLOT_AREA} img`).count()).toBe(0)
    await env.screenshot(page, 'draw-controls-preview-late-other-slot')
    await showSlot(page, 1)
    await page.locator(PREVIEW_PICTURE).waitFor()
    expect(await page.locator(`${SLOT_AREA} img`).count()).toBe(1)
    await env.screenshot(page, 'draw-controls-preview-late-own-slot')
    expect(await errorToasts(page)).toEqual([])
    expect(pageErrors).toEqual([])
    await context.close()
  })

  it('refuses a preview without a picture, then without a preprocessor', async () => {
    const { context, page } = await openDrawing(env, 'U-preview-refused')
    await chooseMode(page, 'redraw')
    await page.locator('.control-layer').waitFor()
    const seq = since()
    await page.click(PREVIEW_BUTTON)
    expect(await errorToasts(page)).toEqual(['请上传图片'])
    await choosePicture(page, SLOT_AREA, controlPicture())
    await page.click(PREVIEW_BUTTON)
    expect(await errorToasts(page)).toEqual(['请选择预处理器'])
    expect(requestsSince(UPLOAD_PATH, seq)).toEqual([])
    await env.screenshot(page, 'draw-controls-preview-refused')
    await context.close()
  })

  it("shows the service's refusal of the preview as text and ends the loading state", async () => {
    const { context, page } = await preparedSlot('U-preview-refusal')
    await setScenario(env.service, {
      routes: { [PREVIEW_PATH]: { code: '1002', msg: '<b>预处理服务繁忙</b>', times: 1 } },
    })
    await page.click(PREVIEW_BUTTON)
    await pageWait(page, () => document.querySelector('.el-message--error'))
    expect(await errorToasts(page)).toEqual(['<b>预处理服务繁忙</b>'])
    expect(await page.locator('.el-message--error b').count()).toBe(0)
    await waitForQuietEnd(page)
    await context.close()
  })
})
