// What a test does with the application's windows through WebDriver:
// find a window by its page, read page state, call the page bridge, and
// keep screenshots.
//
// Every web view of the application is one window handle; a window that the
// application closes disappears from the handle list, and commands on it
// fail with NoSuchWindowError.
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'

import { countColours } from './png.mjs'
import { WAIT_LIMIT_MS, waitFor } from './wait.mjs'

const defaultScreenshots = fileURLToPath(new URL('../screenshots', import.meta.url))

export function screenshotDir() {
  return process.env.E2E_SCREENSHOTS || defaultScreenshots
}

/** The file name of the page a window shows ("index.html"), or "" if none. */
export function pageOf(url) {
  try {
    return new URL(url).pathname.split('/').pop()
  } catch {
    return ''
  }
}

/**
 * Waits for a window showing `page` (e.g. "splashscreen.html"), switches the
 * driver to it and returns its handle.
 */
export async function findWindow(driver, page, { timeoutMs = WAIT_LIMIT_MS } = {}) {
  return waitFor(
    async () => {
      // The current window first: switching costs up to a second.
      const current = await driver.getWindowHandle().catch(() => null)
      const others = (await driver.getAllWindowHandles()).filter((handle) => handle !== current)
      for (const handle of current ? [current, ...others] : others) {
        try {
          if (handle !== current) await driver.switchTo().window(handle)
          if (pageOf(await driver.getCurrentUrl()) === page) return handle
        } catch {
          // The window closed between listing and switching.
        }
      }
      return null
    },
    { timeoutMs, message: `a window showing ${page}` },
  )
}

/** Size and visibility as the page in the current window sees them. */
export function pageState(driver) {
  return driver.executeScript(`return {
    visibility: document.visibilityState,
    readyState: document.readyState,
    innerWidth: window.innerWidth, innerHeight: window.innerHeight,
    outerWidth: window.outerWidth, outerHeight: window.outerHeight,
    screenWidth: screen.width, screenHeight: screen.height,
    devicePixelRatio: window.devicePixelRatio,
  };`)
}

/**
 * Calls a back-end command through the page bridge of the current window and
 * returns its value; a rejected call throws an Error carrying the rejection
 * text.
 */
export async function invoke(driver, name, args = {}) {
  const reply = await driver.executeAsyncScript(
    `const [name, args, done] = arguments;
     if (!window.__VELLARA__) { done({ ok: false, error: 'window.__VELLARA__ is missing' }); return; }
     window.__VELLARA__.invoke(name, args).then(
       (value) => done({ ok: true, value: value === undefined ? null : value }),
       (error) => done({ ok: false, error: typeof error === 'string' ? error : String(error && error.message || error) }));`,
    name,
    args,
  )
  if (!reply.ok) throw new Error(`${name} was rejected: ${reply.error}`)
  return reply.value
}

/**
 * Starts a bridge call without waiting for its answer: for calls that close
 * the calling window or end the application.
 */
export function invokeAndForget(driver, name, args = {}) {
  return driver.executeScript(
    `const [name, args] = arguments;
     window.__VELLARA__.invoke(name, args).catch(() => {});
     return true;`,
    name,
    args,
  )
}

/**
 * Takes a screenshot of the current window, writes it to the screenshot
 * folder as `${name}.png` and returns its path, size and colour count.
 *
 * With WebKitGTK 2.50 and the DMA-BUF renderer off, a second screenshot of
 * a page without animation can wait for ever, and a window closed while a
 * screenshot is pending brings the application down. Take one per window
 * state, and none of a window that is about to close.
 */
export async function saveScreenshot(driver, name) {
  const bytes = Buffer.from(await driver.takeScreenshot(), 'base64')
  const dir = screenshotDir()
  mkdirSync(dir, { recursive: true })
  const path = join(dir, `${name}.png`)
  writeFileSync(path, bytes)
  return { path, ...countColours(bytes) }
}

// Finds the main window and waits until it is shown and its page loaded.
export async function waitForMainShown(driver, { timeoutMs = WAIT_LIMIT_MS } = {}) {
  await findWindow(driver, 'index.html', { timeoutMs })
  await waitFor(
    async () => {
      const state = await pageState(driver)
      return state.visibility === 'visible' && state.readyState === 'complete'
    },
    { timeoutMs, message: 'main to be shown and loaded' },
  )
}

/**
 * Stores `storage` (key → text) in the current window's local storage, moves
 * the window to the route `hash` and reloads it, then waits until the new
 * page has loaded and shows `ready` (a CSS selector). The reload may cut the
 * script short; a marker left on the old page tells the new one apart.
 */
export async function reloadWith(driver, { storage = {}, hash, ready, message = `${hash} after the reload` }) {
  await driver
    .executeScript(
      `const [storage, hash] = arguments;
       window.__reloadMarker = true;
       for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
       location.hash = hash;
       location.reload();`,
      storage,
      hash,
    )
    .catch(() => {})
  await waitFor(
    () =>
      driver.executeScript(
        `return window.__reloadMarker === undefined && document.readyState === 'complete'
           && !!document.querySelector(arguments[0]);`,
        ready,
      ),
    { message },
  )
}

/**
 * Records every toast the page shows from now on, until the page loads
 * again: a success toast closes itself after 3 s, which a busy machine can
 * spend before a test looks at the screen. Calling it again clears the record.
 */
export function recordToasts(driver) {
  return driver.executeScript(`
    if (window.__toastsSeen) {
      window.__toastsSeen.length = 0
      return
    }
    const seen = (window.__toastsSeen = [])
    const types = ['success', 'warning', 'info', 'error']
    const note = (node) => {
      const content = node.querySelector('.el-message__content')
      seen.push({
        type: types.find((type) => node.classList.contains('el-message--' + type)),
        text: content ? content.textContent : '',
      })
    }
    new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) {
          if (node.nodeType !== 1) continue
          if (node.matches('.el-message')) note(node)
          else node.querySelectorAll('.el-message').forEach(note)
        }
      }
    }).observe(document.body, { childList: true, subtree: true })
  `)
}

/** The texts of the toasts of `type` recorded since recordToasts. */
export function toastsSeen(driver, type) {
  return driver.executeScript(
    'return (window.__toastsSeen || []).filter((toast) => toast.type === arguments[0]).map((toast) => toast.text);',
    type,
  )
}
