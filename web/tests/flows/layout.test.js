// The frame's layout around the pages in Chromium: the document itself never
// scrolls, whatever the page inside the page area holds.
import { describe, expect, it } from 'vitest'
import { useFlowEnvironment } from './lib/environment.js'

const env = useFlowEnvironment()

const STORED = { photoshop_path: 'C:\\PS\\Photoshop.exe' }

// Scroll and client sizes of the document element and the body, and where
// the body and the page area sit.
function measure(page) {
  return page.evaluate(() => {
    const sizes = (node) => ({
      scrollHeight: node.scrollHeight,
      clientHeight: node.clientHeight,
      scrollWidth: node.scrollWidth,
      clientWidth: node.clientWidth,
    })
    return {
      document: sizes(document.documentElement),
      body: sizes(document.body),
      bodyTop: document.body.getBoundingClientRect().top,
      pageAreaTop: document.querySelector('.page-area').getBoundingClientRect().top,
    }
  })
}

describe('page area', () => {
  it.each([
    ['sign-in', 1, '/login', '.login-page', 30],
    ['drawing', 1, '/draw', '.draw-page', 30],
    ['chooser', 1, '/modelAndLora', '.model-and-lora-page', 20],
    // On a desktop at scale 2, the page scaled to it (app/page_scale.js).
    ['drawing', 2, '/draw', '.draw-page', 30],
    ['chooser', 2, '/modelAndLora', '.model-and-lora-page', 20],
  ])('leaves nothing to scroll on the %s page at scale %s', async (name, scale, route, root, top) => {
    const standin = { replies: { get_screen_info: { value: { width: 2560, height: 1440, scale_factor: scale } } } }
    const { context, page } = await env.open({ route, storage: STORED, scale, standin })
    await page.locator(root).first().waitFor()
    await page.waitForFunction(() => window.__standin.callsOf('set_config_warn').length === 1)
    await env.screenshot(page, scale === 1 ? `layout-${name}` : `layout-${name}-scale-${scale}`)
    const measured = await measure(page)
    for (const part of ['document', 'body']) {
      const { scrollHeight, clientHeight, scrollWidth, clientWidth } = measured[part]
      expect([scrollHeight, scrollWidth], `${part} of ${route}`).toEqual([clientHeight, clientWidth])
    }
    expect(measured.document.clientWidth).toBe(400)
    expect(measured.bodyTop).toBe(0)
    expect(measured.pageAreaTop).toBe(top)
    await context.close()
  })

  it('keeps a page taller and wider than the window inside the page area', async () => {
    const { context, page } = await env.open({ route: '/login', storage: STORED })
    await page.locator('.login-page').waitFor()
    await page.evaluate(() => {
      const filler = document.createElement('div')
      filler.className = 'layout-filler'
      filler.style.cssText = 'width: 700px; height: 3000px; background: #3a3a3a'
      document.querySelector('.login-page').appendChild(filler)
    })
    const measured = await measure(page)
    for (const part of ['document', 'body']) {
      const { scrollHeight, clientHeight, scrollWidth, clientWidth } = measured[part]
      expect([scrollHeight, scrollWidth], part).toEqual([clientHeight, clientWidth])
    }
    // The page area scrolls instead, below the title bar.
    const area = await page.evaluate(() => {
      const node = document.querySelector('.page-area')
      return { top: node.getBoundingClientRect().top, scrolls: node.scrollHeight > node.clientHeight }
    })
    expect(area).toEqual({ top: 30, scrolls: true })
    await context.close()
  })
})
