// The expansion ratios and the super-resolution factor in Chromium: their
// chips in the 400-pixel window, and their fresh start each time their tool
// is chosen again.
import { describe, expect, it } from 'vitest'
import { useFlowEnvironment } from './lib/environment.js'
import { EDITOR_PATH, SAVE_FOLDER, chooseMode } from './draw_controls_support.js'

const env = useFlowEnvironment()

const activeChips = (page, selector) =>
  page.$$eval(`${selector} .switch-card__chip--active`, (chips) => chips.map((chip) => chip.textContent.trim()))

const chip = (page, row, label) =>
  page.locator(`${row} .switch-card__chip`).filter({ hasText: new RegExp(`^\\s*${label.replace('.', '\\.')}\\s*$`) })

async function openPage() {
  const opened = await env.open({
    route: '/draw',
    storage: { photoshop_path: EDITOR_PATH, serverAddress: SAVE_FOLDER },
  })
  await opened.page.locator('.draw-page').waitFor()
  return opened
}

// Whether an element lies within the window's width.
const fitsWidth = (page, selector) =>
  page.$eval(selector, (node) => {
    const box = node.getBoundingClientRect()
    return box.left >= 0 && box.right <= window.innerWidth
  })

describe('tool settings', () => {
  it('starts the expansion ratios and the factor again when their tool is chosen again', async () => {
    const { context, page, pageErrors } = await openPage()
    await chooseMode(page, 'expansion')
    await page.locator('.expansion-ratio').waitFor()
    expect(await activeChips(page, '.expansion-ratio')).toEqual(['X 1.25', 'X 1.25'])
    await chip(page, '.expansion-ratio__horizontal', 'X 2').click()
    await chip(page, '.expansion-ratio__portrait', 'X 1.5').click()
    await page.click('.expansion-ratio .arrow-number-input__up')
    expect(await activeChips(page, '.expansion-ratio')).toEqual(['X 2', 'X 1.5'])
    expect(await page.inputValue('.expansion-ratio .arrow-number-input__field')).toBe('2')
    expect(await fitsWidth(page, '.expansion-ratio')).toBe(true)
    await env.screenshot(page, 'draw-controls-expansion-ratio')

    await chooseMode(page, 'resolution')
    await page.locator('.gain-content').waitFor()
    expect(await page.locator('.expansion-ratio').count()).toBe(0)
    expect(await activeChips(page, '.gain-content')).toEqual(['X 2'])
    await chip(page, '.gain-content', 'X 4').click()
    expect(await activeChips(page, '.gain-content')).toEqual(['X 4'])
    await env.screenshot(page, 'draw-controls-gain')

    await chooseMode(page, 'expansion')
    await page.locator('.expansion-ratio').waitFor()
    expect(await activeChips(page, '.expansion-ratio')).toEqual(['X 1.25', 'X 1.25'])
    expect(await page.inputValue('.expansion-ratio .arrow-number-input__field')).toBe('1')
    await chooseMode(page, 'resolution')
    await page.locator('.gain-content').waitFor()
    expect(await activeChips(page, '.gain-content')).toEqual(['X 2'])
    expect(pageErrors).toEqual([])
    await context.close()
  })

  it('shows the control slots in image to image and partial redraw with the same contents', async () => {
    const { context, page } = await openPage()
    expect(await page.locator('.control-layer').isVisible()).toBe(false)
    await chooseMode(page, 'picture')
    await page.locator('.control-layer').waitFor()
    await page.click('.control-layer__title[data-slot="3"]')
    await page.click('.control-layer__enabled')
    await chooseMode(page, 'vincentianPicture')
    expect(await page.locator('.control-layer').isVisible()).toBe(false)
    await chooseMode(page, 'redraw')
    await page.locator('.control-layer').waitFor()
    expect(await page.textContent('.control-layer__title--active')).toBe('控制方式3')
    expect(await page.locator('.control-layer__enabled.is-checked').count()).toBe(1)
    expect(await fitsWidth(page, '.control-layer')).toBe(true)
    await env.screenshot(page, 'draw-controls-slots-redraw')
    await context.close()
  })
})
