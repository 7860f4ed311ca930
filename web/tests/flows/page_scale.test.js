// The interface on a desktop at scale 2, in Chromium: the window is 400 x 850
// device pixels, a viewport of 200 x 425 CSS pixels at a device scale factor
// of 2, and the shell reports the scale. The page must look and behave as at
// scale 1: what its scripts measure, where Element UI puts a drop-down and a
// dialog, what a click on a slider sets. Each scale is one window; the
// screenshots (page-scale-1-*.png, page-scale-2-*.png) are 400 x 850 pixels
// either way.
import { beforeAll, describe, expect, it } from 'vitest'
import { pageSettled, pageWait } from './lib/browser.js'
import { useFlowEnvironment } from './lib/environment.js'

const env = useFlowEnvironment()

const SCREEN = { width: 2560, height: 1440 }

async function openAtScale(scale, storage) {
  const opened = await env.open({
    scale,
    storage,
    standin: { replies: { get_screen_info: { value: { ...SCREEN, scale_factor: scale } } } },
  })
  await pageWait(opened.page, () => window.__standin.callsOf('get_screen_info').length === 1)
  await pageSettled(opened.page)
  return opened
}

// Geometry as the page's scripts read it.
function geometry(page) {
  return page.evaluate(() => {
    const box = (node) => {
      const rect = node.getBoundingClientRect()
      return [rect.left, rect.top, rect.width, rect.height].map((value) => Math.round(value * 10) / 10)
    }
    return {
      viewport: [window.innerWidth, window.innerHeight, document.documentElement.clientWidth, window.devicePixelRatio],
      body: box(document.body),
      labels: [...document.querySelectorAll('.function-tabs__name')].map((node) => [
        node.textContent.trim(),
        box(node),
      ]),
    }
  })
}

// Where the drop-down of the first select of the drawing page opens, against
// the select.
async function dropDown(page) {
  await page.locator('.draw-page .el-select').first().click()
  await page.locator('.el-select-dropdown:visible').waitFor()
  // Its opening transition ends before it is measured.
  await page.waitForTimeout(400)
  return page.evaluate(() => {
    const select = document.querySelector('.draw-page .el-select').getBoundingClientRect()
    const list = [...document.querySelectorAll('.el-select-dropdown')]
      .map((node) => node.getBoundingClientRect())
      .find((rect) => rect.width > 0)
    return [list.left - select.left, list.top - select.bottom, list.width - select.width].map(Math.round)
  })
}

// The value a click at a quarter of the first slider's length of the settings
// tab sets: the click goes where the window shows the slider.
async function sliderClick(page) {
  await page.locator('.draw-page__tab[data-tab="setting"]').click()
  const slider = page.locator('.draw-page__setting .el-slider').first()
  const runway = slider.locator('.el-slider__runway')
  await runway.waitFor({ state: 'visible' })
  const shown = await runway.boundingBox()
  await page.mouse.click(shown.x + shown.width / 4, shown.y + shown.height / 2)
  await pageSettled(page)
  return slider.evaluate((node) => node.__vue__.value)
}

describe('at desktop scale 2', () => {
  const runs = {}

  beforeAll(async () => {
    for (const scale of [1, 2]) {
      const { context, page } = await openAtScale(scale, { photoshop_path: 'C:\\PS\\Photoshop.exe' })
      await page.locator('.function-tabs__name').first().waitFor()
      runs[scale] = { geometry: await geometry(page) }
      runs[scale].drawShot = await env.screenshot(page, `page-scale-${scale}-draw`)
      runs[scale].dropDown = await dropDown(page)
      await env.screenshot(page, `page-scale-${scale}-select`)
      await page.keyboard.press('Escape')
      runs[scale].slider = await sliderClick(page)
      await env.screenshot(page, `page-scale-${scale}-setting`)
      await context.close()

      // No editor path stored: the frame's editor-path dialog opens.
      const dialog = await openAtScale(scale, {})
      const box = dialog.page.locator('.frame-reopen-dialog .el-dialog')
      await box.waitFor({ state: 'visible' })
      runs[scale].dialogTop = await dialog.page.evaluate(() =>
        Math.round(document.querySelector('.frame-reopen-dialog .el-dialog').getBoundingClientRect().top),
      )
      await env.screenshot(dialog.page, `page-scale-${scale}-dialog`)
      await dialog.context.close()
    }
  })

  it('shows the page scripts a 400 x 850 window of one page pixel per device pixel', () => {
    for (const scale of [1, 2]) {
      expect(runs[scale].geometry.viewport, `scale ${scale}`).toEqual([400, 850, 400, 1])
      expect(runs[scale].geometry.body, `scale ${scale}`).toEqual([0, 0, 400, 850])
    }
    expect(runs[1].geometry.labels.length).toBeGreaterThanOrEqual(5)
    expect(runs[2].geometry.labels).toEqual(runs[1].geometry.labels)
  })

  it('opens drop-downs and dialogs where they open at scale 1, and a slider follows the pointer', () => {
    expect(runs[1].dropDown[0]).toBe(0)
    expect(runs[2].dropDown).toEqual(runs[1].dropDown)
    expect(runs[1].dialogTop).toBe(Math.round(850 * 0.15))
    expect(runs[2].dialogTop).toBe(runs[1].dialogTop)
    expect(Number(runs[1].slider)).toBeGreaterThan(0)
    expect(Math.abs(Number(runs[2].slider) - Number(runs[1].slider))).toBeLessThanOrEqual(1)
  })
})
