// The title bar of the frameless window and the frame around the pages, in
// Chromium with the test bridge.
import { describe, expect, it } from 'vitest'
import { animationsDone, pageSettled, pageWait } from './lib/browser.js'
import { useFlowEnvironment } from './lib/environment.js'

const env = useFlowEnvironment()

const STORED = { photoshop_path: 'C:\\PS\\Photoshop.exe' }

async function ready(options = {}) {
  const opened = await env.open({ storage: STORED, ...options })
  await pageWait(opened.page, () => window.__standin.callsOf('set_config_warn').length === 1)
  return opened
}

describe('title bar', () => {
  it('has the name at the left and the four buttons at the right', async () => {
    const { context, page } = await ready()
    const bar = await page.locator('.title-bar').boundingBox()
    expect(bar).toEqual({ x: 0, y: 0, width: 400, height: 30 })
    expect(await page.locator('.title-bar').evaluate((node) => getComputedStyle(node).backgroundColor)).toBe(
      'rgb(47, 47, 47)',
    )
    const name = page.locator('.title-bar__name')
    expect(await name.textContent()).toBe('Vellara')
    expect((await name.boundingBox()).x).toBe(12)
    const icons = await page.$$eval('.title-bar__button use', (nodes) => nodes.map((node) => node.getAttribute('href')))
    expect(icons).toEqual(['#icon-reflash', '#icon-isTop', '#icon-minimize', '#icon-closeApp'])
    const boxes = await page.$$eval('.title-bar__button', (nodes) =>
      nodes.map((node) => node.getBoundingClientRect().toJSON()),
    )
    expect(boxes.map((box) => [box.x, box.width, box.height])).toEqual([
      [280, 30, 30],
      [310, 30, 30],
      [340, 30, 30],
      [370, 30, 30],
    ])
    const area = await page.locator('.page-area').boundingBox()
    expect([area.y, area.height]).toEqual([30, 820])
    await context.close()
  })

  it('flips always-on-top, with the pin showing the state; a refused change puts the pin back', async () => {
    const { context, page } = await ready()
    const pin = page.locator('.title-bar__pin')
    const look = () =>
      pin.evaluate((node) => [getComputedStyle(node).color, getComputedStyle(node.querySelector('svg')).transform])
    await animationsDone(pin)
    expect(await look()).toEqual(['rgb(86, 168, 255)', expect.stringMatching(/^matrix\(0\.707/)])

    await pin.click()
    await pageWait(page, () => window.__standin.window.alwaysOnTop === false)
    await pageSettled(page)
    await animationsDone(pin)
    expect(await look()).toEqual(['rgb(255, 255, 255)', 'none'])
    await pin.click()
    await pageWait(page, () => window.__standin.window.alwaysOnTop === true)
    expect(await page.evaluate(() => window.__standin.callsOf('shell|window.setAlwaysOnTop'))).toEqual([
      { onTop: false },
      { onTop: true },
    ])

    await page.evaluate(() => window.__standin.fail('shell|window.setAlwaysOnTop', 'no window manager'))
    await pin.click()
    await pageWait(page, () => window.__standin.callsOf('shell|window.setAlwaysOnTop').length === 3)
    await pageWait(page, () => document.querySelector('.title-bar__pin').classList.contains('title-bar__pin--on'))
    await context.close()
  })

  it('minimises the window and starts dragging from the bar but not from its buttons', async () => {
    const { context, page } = await ready()
    await page.locator('.title-bar__minimize').click()
    await pageWait(page, () => window.__standin.window.minimized)
    expect(await page.evaluate(() => window.__standin.window.dragStarts)).toBe(0)

    await page.mouse.move(150, 15)
    await page.mouse.down()
    await page.mouse.up()
    await page.mouse.down({ button: 'right' })
    await page.mouse.up({ button: 'right' })
    await pageWait(page, () => window.__standin.window.dragStarts === 1)
    await pageSettled(page)
    expect(await page.evaluate(() => window.__standin.window.dragStarts)).toBe(1)
    await context.close()
  })

  it.each([
    ['closing succeeds', null],
    ['closing fails', '无法关闭窗口 main: window main is closed'],
  ])('close removes the chosen models, keeps the rest and closes every window when %s', async (_name, failure) => {
    const { context, page, consoleLines } = await ready({
      storage: { ...STORED, selectModel: '[{"id":1}]', selectLora: '[]', token: 't', serverAddress: '/tmp' },
      standin: { replies: { close_all_windows: failure ? { error: failure } : { value: null } } },
    })
    await page.locator('.title-bar__close').click()
    await pageWait(page, () => window.__standin.callsOf('close_all_windows').length === 1)
    expect(await page.evaluate(() => window.__standin.callsOf('close_all_windows'))).toEqual([{ excludeMain: false }])
    const kept = await page.evaluate(() =>
      ['selectModel', 'selectLora', 'token', 'serverAddress', 'photoshop_path'].map((key) => localStorage.getItem(key)),
    )
    expect(kept).toEqual([null, null, 't', '/tmp', STORED.photoshop_path])
    if (failure) {
      await expect
        .poll(() => consoleLines.some((line) => line.type === 'error' && line.text.includes(failure)))
        .toBe(true)
    }
    await context.close()
  })

  it('reloads the page, which runs the start-up again', async () => {
    const { context, page } = await ready()
    await page.evaluate(() => (window.beforeReload = true))
    await Promise.all([page.waitForEvent('load'), page.locator('.title-bar__reload').click()])
    await pageWait(
      page,
      () => window.__standin && window.__standin.app && window.__standin.callsOf('set_config_warn').length === 1,
    )
    expect(await page.evaluate(() => window.beforeReload)).toBeUndefined()
    expect(await page.evaluate(() => window.__standin.callsOf('get_screen_info').length)).toBe(1)
    await context.close()
  })
})

describe('frame', () => {
  it('shows no title bar in the chooser window', async () => {
    const { context, page } = await ready({ route: '/modelAndLora' })
    await page.locator('.model-and-lora-page').waitFor()
    expect(await page.locator('.title-bar').count()).toBe(0)
    expect((await page.locator('.page-area').boundingBox()).y).toBe(20)
    await context.close()
  })

  it('keeps a file dropped outside a drop zone from replacing the page, after the drop zone saw it', async () => {
    const { context, page } = await ready()
    const seen = await page.evaluate(() => {
      const zone = document.querySelector('.page-area')
      const order = []
      zone.addEventListener('drop', () => order.push('zone'))
      window.addEventListener('drop', () => order.push('window'))
      return ['dragenter', 'dragover', 'dragleave', 'drop']
        .map((type) => {
          const event = new DragEvent(type, { bubbles: true, cancelable: true })
          zone.dispatchEvent(event)
          return [type, event.defaultPrevented]
        })
        .concat([order])
    })
    expect(seen).toEqual([['dragenter', true], ['dragover', true], ['dragleave', true], ['drop', true], ['zone']])
    await context.close()
  })

  it('starts on the drawing page and ignores a push to the route already shown', async () => {
    const { context, page, pageErrors } = await ready({ route: '/' })
    await page.locator('.draw-page').waitFor()
    const outcome = await page.evaluate(async () => {
      const failure = await window.__standin.app.router.push('/draw')
      return { name: window.__standin.app.router.currentRoute.name, refused: !!failure }
    })
    expect(outcome).toEqual({ name: 'draw', refused: true })
    expect(pageErrors).toEqual([])
    await context.close()
  })
})
