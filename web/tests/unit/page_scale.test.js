// The page scaled to the desktop: laid out as at scale 1, drawn at 1/S by a
// transform, and every viewport value a script reads given in page pixels.
// Each test has a window of its own whose engine answers as a web engine at
// scale 2 does: viewport geometry in its CSS pixels, two device pixels each.
import { JSDOM } from 'jsdom'
import { describe, expect, it } from 'vitest'
import { onDeviceScaleChange, scalePage } from '@/app/page_scale'

function engineAtScale2() {
  const { window: win } = new JSDOM('<!DOCTYPE html><html><body><p id="text">文生图</p></body></html>')
  const doc = win.document
  win.Element.prototype.getBoundingClientRect = () => new win.DOMRect(5, 10, 20, 30)
  win.Element.prototype.getClientRects = () => [new win.DOMRect(5, 10, 20, 30), new win.DOMRect(0, 0, 1, 1)]
  // The root's client width is the viewport's; any other element's is its
  // layout width, already in page pixels.
  Object.defineProperty(win.Element.prototype, 'clientWidth', {
    configurable: true,
    get() {
      return this === doc.documentElement ? 200 : 57
    },
  })
  Object.defineProperty(win, 'innerWidth', { configurable: true, get: () => 200 })
  Object.defineProperty(win, 'innerHeight', { configurable: true, get: () => 425 })
  Object.defineProperty(win, 'devicePixelRatio', { configurable: true, get: () => 2 })
  const asked = []
  doc.elementFromPoint = (x, y) => {
    asked.push([x, y])
    return doc.getElementById('text')
  }
  return { win, doc, asked }
}

// What a script of the page reads.
function readings(win, doc) {
  const rect = doc.getElementById('text').getBoundingClientRect()
  const rects = doc.getElementById('text').getClientRects()
  const click = new win.MouseEvent('mousedown', { clientX: 7, clientY: 9, screenX: 100, screenY: 50 })
  return {
    rect: [rect.left, rect.top, rect.width, rect.height, rect.right, rect.bottom],
    rects: [rects.length, rects[1].width],
    pointer: [click.clientX, click.clientY, click.pageX, click.x, click.screenX, click.screenY],
    viewport: [win.innerWidth, win.innerHeight, doc.documentElement.clientWidth],
    layout: doc.body.clientWidth,
    ratio: win.devicePixelRatio,
  }
}

describe('scalePage', () => {
  it('lays the page out as at scale 1 and draws it at 1/S', () => {
    const { win, doc } = engineAtScale2()
    scalePage(0.5, win)
    const root = doc.documentElement.style
    expect([root.getPropertyValue('--page-width'), root.getPropertyValue('--page-height'), root.overflow]).toEqual([
      'calc(100vw * 2)',
      'calc(100vh * 2)',
      'hidden',
    ])
    const body = doc.body.style
    expect([body.width, body.height, body.transform]).toEqual(['var(--page-width)', 'var(--page-height)', 'scale(0.5)'])
    expect(body.transformOrigin).toMatch(/^0(px)? 0(px)?$/)

    scalePage(1, win)
    expect([root.getPropertyValue('--page-width'), root.overflow, body.width, body.transform]).toEqual(['', '', '', ''])
  })

  it('gives every viewport value in page pixels while scaled, and the engine values again at scale 1', () => {
    const { win, doc, asked } = engineAtScale2()
    const engine = readings(win, doc)
    scalePage(0.5, win)
    expect(readings(win, doc)).toEqual({
      rect: [10, 20, 40, 60, 50, 80],
      rects: [2, 2],
      pointer: [14, 18, 14, 14, 200, 100],
      viewport: [400, 850, 400],
      layout: 57,
      ratio: 1,
    })
    expect(doc.elementFromPoint(100, 50).id).toBe('text')
    expect(asked).toEqual([[50, 25]])

    scalePage(1, win)
    expect(readings(win, doc)).toEqual(engine)
  })

  it.each([0, -1, Number.NaN, Infinity, 'half', undefined, null])('changes nothing for the zoom %s', (zoom) => {
    const { win, doc } = engineAtScale2()
    const engine = readings(win, doc)
    scalePage(zoom, win)
    expect(doc.body.getAttribute('style')).toBeNull()
    expect(doc.documentElement.getAttribute('style')).toBeNull()
    expect(readings(win, doc)).toEqual(engine)
  })
})

describe('onDeviceScaleChange', () => {
  it("calls back whenever the engine's ratio changes, asking each time about the ratio then current", () => {
    const { win } = engineAtScale2()
    const queries = []
    win.matchMedia = (text) => {
      const query = { text, listeners: new Set() }
      query.addEventListener = (_type, listener) => query.listeners.add(listener)
      query.removeEventListener = (_type, listener) => query.listeners.delete(listener)
      queries.push(query)
      return query
    }
    let changes = 0
    scalePage(0.5, win)
    const stop = onDeviceScaleChange(() => (changes += 1), win)
    // The engine's ratio, not the page's (1 while scaled).
    expect(queries.map((query) => query.text)).toEqual(['(resolution: 2dppx)'])

    Object.defineProperty(win, 'devicePixelRatio', { configurable: true, get: () => 1 })
    scalePage(1, win)
    for (const listener of [...queries[0].listeners]) listener()
    expect(changes).toBe(1)
    expect(queries[0].listeners.size).toBe(0)
    expect(queries.map((query) => query.text)).toEqual(['(resolution: 2dppx)', '(resolution: 1dppx)'])

    stop()
    expect(queries[1].listeners.size).toBe(0)
  })
})
