// One page pixel per device pixel, at every desktop scale.
//
// On a desktop at scale S the web engine draws a CSS pixel as S device
// pixels, while the windows keep their size in device pixels (400 × 850 for
// the main window): the page would see a viewport of 400/S × 850/S and draw
// everything S times larger. Zooming the page out by 1/S lays it out as at
// scale 1, but a zoomed-out page is one on which the engine draws no text
// smaller than its minimum logical font size (9 px, not a setting it lets us
// change): at scale 2 a 12 px label came out 18 device pixels tall, too wide
// for its tab. So the page is scaled, not zoomed: the body is laid out S
// times the size of the viewport and drawn at 1/S by a transform, which font
// sizes never see. Text, pictures, borders and scroll bars then have the
// same size in device pixels as at scale 1.
//
// Under the transform the engine still gives viewport geometry in its own
// CSS pixels, S page pixels each: element rectangles, pointer positions, the
// viewport's and the screen's size, hit tests. Scripts set those against
// layout sizes (offsetWidth, clientWidth, style values), which are page
// pixels: Element UI places its drop-downs and tool tips that way, its
// sliders and scroll bars follow the pointer that way. So while the page is
// scaled, every such value is given in page pixels, and the page sees itself
// exactly as at scale 1 (devicePixelRatio included).
//
// CSS viewport units stay the engine's: rules that need the window's size
// use the custom properties --page-width and --page-height (styles/index.css)
// instead of 100vw and 100vh. Media queries and intersection observers see
// the engine's viewport too; the pages use neither.

// Values read through getters of these prototypes, by name, that are
// lengths in viewport pixels.
const MOUSE_LENGTHS = ['clientX', 'clientY', 'pageX', 'pageY', 'x', 'y', 'screenX', 'screenY', 'movementX', 'movementY']
const WINDOW_LENGTHS = ['innerWidth', 'innerHeight', 'outerWidth', 'outerHeight']
const ROOT_LENGTHS = ['clientWidth', 'clientHeight', 'scrollWidth', 'scrollHeight']
const SCREEN_LENGTHS = ['width', 'height', 'availWidth', 'availHeight']
const VIEWPORT_LENGTHS = ['width', 'height', 'offsetLeft', 'offsetTop', 'pageLeft', 'pageTop']
const POINT_QUERIES = ['elementFromPoint', 'elementsFromPoint', 'caretRangeFromPoint', 'caretPositionFromPoint']

// The property `name` as `object` or its prototypes define it.
function findDescriptor(object, name) {
  for (let owner = object; owner; owner = Object.getPrototypeOf(owner)) {
    const descriptor = Object.getOwnPropertyDescriptor(owner, name)
    if (descriptor) return descriptor
  }
  return null
}

// Redefines the getter `name` on `target` as the engine's value times
// factor(); does nothing when the engine has no such getter.
function scaleGetter(target, source, name, factor) {
  const descriptor = findDescriptor(source, name)
  if (!descriptor || typeof descriptor.get !== 'function') return
  const read = descriptor.get
  Object.defineProperty(target, name, {
    configurable: true,
    enumerable: descriptor.enumerable,
    get() {
      const value = read.call(this)
      return typeof value === 'number' ? value * factor() : value
    },
  })
}

function scaledRect(win, rect, s) {
  if (s === 1) return rect
  const [x, y, width, height] = [rect.left * s, rect.top * s, rect.width * s, rect.height * s]
  if (typeof win.DOMRect === 'function') return new win.DOMRect(x, y, width, height)
  return { x, y, width, height, left: x, top: y, right: x + width, bottom: y + height }
}

// Replaces getBoundingClientRect and getClientRects of `proto` (Element,
// Range) with versions in page pixels.
function scaleRectMethods(win, proto, factor) {
  if (!proto) return
  const bounding = proto.getBoundingClientRect
  if (typeof bounding === 'function') {
    proto.getBoundingClientRect = function getBoundingClientRect() {
      return scaledRect(win, bounding.call(this), factor())
    }
  }
  const all = proto.getClientRects
  if (typeof all === 'function') {
    proto.getClientRects = function getClientRects() {
      const rects = all.call(this)
      const s = factor()
      if (s === 1) return rects
      const list = Array.from(rects, (rect) => scaledRect(win, rect, s))
      list.item = (index) => list[index] ?? null
      return list
    }
  }
}

function installViewportInPagePixels(win, state) {
  const doc = win.document
  const factor = () => state.scale
  scaleRectMethods(win, win.Element?.prototype, factor)
  scaleRectMethods(win, win.Range?.prototype, factor)
  if (win.MouseEvent) {
    for (const name of MOUSE_LENGTHS) scaleGetter(win.MouseEvent.prototype, win.MouseEvent.prototype, name, factor)
  }
  for (const name of WINDOW_LENGTHS) scaleGetter(win, win, name, factor)
  // The root element's client and scroll sizes are the viewport's.
  for (const name of ROOT_LENGTHS) scaleGetter(doc.documentElement, doc.documentElement, name, factor)
  if (win.screen) for (const name of SCREEN_LENGTHS) scaleGetter(win.screen, win.screen, name, factor)
  if (win.visualViewport) {
    for (const name of VIEWPORT_LENGTHS) scaleGetter(win.visualViewport, win.visualViewport, name, factor)
  }
  for (const name of POINT_QUERIES) {
    const query = doc[name]
    if (typeof query !== 'function') continue
    doc[name] = function (x, y, ...rest) {
      return query.call(this, x / state.scale, y / state.scale, ...rest)
    }
  }
  // A page pixel is a device pixel.
  scaleGetter(win, win, 'devicePixelRatio', () => 1 / state.scale)
}

const states = new WeakMap()

function stateOf(win) {
  let state = states.get(win)
  if (!state) {
    state = { scale: 1, installed: false }
    states.set(win, state)
  }
  return state
}

/**
 * Lays the page out as at scale 1 and draws it at `zoom` (1 / the desktop's
 * scale; 1 undoes it). Anything but a positive number changes nothing.
 */
export function scalePage(zoom, win = window) {
  const z = Number(zoom)
  if (!Number.isFinite(z) || z <= 0) return
  const scale = 1 / z
  const state = stateOf(win)
  const root = win.document.documentElement
  const body = win.document.body
  if (scale !== 1 && !state.installed) {
    installViewportInPagePixels(win, state)
    state.installed = true
  }
  state.scale = scale
  if (scale === 1) {
    root.style.removeProperty('--page-width')
    root.style.removeProperty('--page-height')
    root.style.removeProperty('overflow')
    for (const name of ['width', 'height', 'transform', 'transform-origin', 'overflow']) body.style.removeProperty(name)
    return
  }
  root.style.setProperty('--page-width', `calc(100vw * ${scale})`)
  root.style.setProperty('--page-height', `calc(100vh * ${scale})`)
  root.style.overflow = 'hidden'
  body.style.width = 'var(--page-width)'
  body.style.height = 'var(--page-height)'
  body.style.transform = `scale(${z})`
  body.style.transformOrigin = '0 0'
  body.style.overflow = 'hidden'
}

/**
 * Calls `changed` whenever the engine's scale changes (the window moved to a
 * monitor of another scale, or the desktop's scale changed). Returns the
 * function that stops it.
 */
export function onDeviceScaleChange(changed, win = window) {
  if (typeof win.matchMedia !== 'function') return () => {}
  const state = stateOf(win)
  let query = null
  const listener = () => {
    arm()
    changed()
  }
  function arm() {
    query?.removeEventListener('change', listener)
    // The engine's own ratio, not the page's.
    const ratio = win.devicePixelRatio * state.scale
    query = win.matchMedia(`(resolution: ${ratio}dppx)`)
    query.addEventListener('change', listener)
  }
  arm()
  return () => query?.removeEventListener('change', listener)
}
