// The toasts of gtMessage in Chromium, with the page's clock under the
// test's control.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { animationsDone, freezeClock, pageSettled } from './lib/browser.js'
import { useFlowEnvironment } from './lib/environment.js'

const env = useFlowEnvironment()
let context
let page

beforeAll(async () => {
  ;({ context, page } = await env.open({ storage: { photoshop_path: 'C:\\PS\\Photoshop.exe' } }))
  await freezeClock(page)
})

afterAll(async () => {
  await context?.close()
})

// The toasts on screen that are not on their way out.
function openToasts() {
  return page.$$eval('.el-message', (nodes) =>
    nodes
      .filter((node) => !node.classList.contains('el-message-fade-leave-active') && node.style.display !== 'none')
      .map((node) => ({
        type: ['success', 'warning', 'info', 'error'].find((type) => node.classList.contains(`el-message--${type}`)),
        text: node.querySelector('.el-message__content').textContent,
        centred: node.classList.contains('is-center'),
        closable: !!node.querySelector('.el-message__closeBtn'),
      })),
  )
}

function toast(type, options) {
  return page.evaluate(({ type, options }) => void window.__standin.app.gtMessage[type](options), { type, options })
}

// Moves the page's clock on, then lets what the fired timers queued run.
async function advance(ms) {
  await page.clock.runFor(ms)
  await pageSettled(page)
}

describe('toasts', () => {
  it('keeps an error toast until it is closed, and a following toast replaces it', async () => {
    await toast('error', '图片保存路径不存在')
    await advance(100)
    expect(await openToasts()).toEqual([{ type: 'error', text: '图片保存路径不存在', centred: true, closable: true }])
    await advance(60_000)
    expect(await openToasts()).toHaveLength(1)

    await toast('success', '复制成功')
    await advance(100)
    expect(await openToasts()).toEqual([{ type: 'success', text: '复制成功', centred: false, closable: false }])
    await advance(3000)
    expect(await openToasts()).toEqual([])
  })

  it('gives error toasts their own settings over the caller’s, and keeps the others’ options', async () => {
    await toast('error', { message: 'stays', duration: 2000, showClose: false, center: false })
    await advance(5000)
    expect(await openToasts()).toEqual([{ type: 'error', text: 'stays', centred: true, closable: true }])

    await toast('warning', { message: 'short', duration: 1000 })
    await advance(900)
    expect((await openToasts()).map((entry) => entry.text)).toEqual(['short'])
    await advance(200)
    expect(await openToasts()).toEqual([])
  })

  it('shows texts as text, never as HTML', async () => {
    await toast('info', {
      message: '<b>bold</b><img src=x onerror="window.injected=1">',
      dangerouslyUseHTMLString: true,
    })
    await advance(100)
    expect((await openToasts())[0].text).toBe('<b>bold</b><img src=x onerror="window.injected=1">')
    expect(await page.locator('.el-message b, .el-message img').count()).toBe(0)
    expect(await page.evaluate(() => window.injected)).toBeUndefined()
  })

  it('keeps a toast of a long service message inside the window, its text scrolling within it', async () => {
    const window = await page.evaluate(() => ({ width: innerWidth, height: innerHeight }))
    for (const repeat of [20, 400]) {
      await toast('error', '服务返回了一段很长的错误说明'.repeat(repeat))
      await advance(400)
      await page.waitForTimeout(500) // the entering slide is a CSS transition in real time
      const box = await page.locator('.el-message').last().boundingBox()
      expect(box.x).toBeGreaterThanOrEqual(0)
      expect(box.y).toBe(40)
      expect(box.x + box.width).toBeLessThanOrEqual(window.width)
      expect(box.y + box.height).toBeLessThanOrEqual(window.height)
      await env.screenshot(page, `toast-long-message-${repeat}`)
    }
    // The longest text scrolls to its end inside the toast.
    const content = page.locator('.el-message .el-message__content').last()
    const scroll = await content.evaluate((node) => {
      node.scrollTop = node.scrollHeight
      return { top: node.scrollTop, height: node.scrollHeight, shown: node.clientHeight }
    })
    expect(scroll.height).toBeGreaterThan(scroll.shown)
    expect(scroll.top + scroll.shown).toBe(scroll.height)
    // The error icon stays in view and closes the toast.
    const icon = await page.locator('.el-message .el-message__icon').last().boundingBox()
    expect(icon.y + icon.height).toBeLessThanOrEqual(window.height)
    await page.mouse.click(icon.x + icon.width / 2, icon.y + icon.height / 2)
    await advance(100)
    expect(await openToasts()).toEqual([])
  })

  it('sits 40 pixels down; a click on the error icon closes the toast, and so does Escape', async () => {
    await toast('error', '一段很长的错误说明'.repeat(12))
    await advance(400)
    // The entering slide is a CSS transition in real time. Vue starts it on
    // a real frame after the toast is added (the clock was frozen after the
    // page had loaded, so its frames are the browser's own), which a busy
    // machine may not have drawn yet: wait for the start, then the end.
    await page.waitForFunction(() => !document.querySelector('.el-message-fade-enter'))
    await animationsDone(page.locator('.el-message').last())
    const box = await page.locator('.el-message').last().boundingBox()
    expect(box.y).toBe(40)
    const icon = await page.locator('.el-message .el-message__icon').last().boundingBox()
    await page.mouse.click(icon.x + icon.width / 2, icon.y + icon.height / 2)
    await advance(100)
    expect(await openToasts()).toEqual([])

    await toast('info', 'escape')
    await advance(100)
    await page.keyboard.press('Escape')
    await advance(100)
    expect(await openToasts()).toEqual([])
  })
})
