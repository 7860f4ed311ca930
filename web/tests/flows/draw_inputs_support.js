// What the picture-input and mask-area flows share on top of the common flow
// set-up (lib/environment.js, with the interface built once for all flows):
// the drawing page opened with an editor path and a save folder stored,
// pictures made as real PNG files, files handed to the test bridge or
// dropped on an element, and reading the page's toasts and dialogs.
import { beforeAll } from 'vitest'
import { encodePng } from '../../../standins/service/lib/render/png.mjs'
import { pageWait } from './lib/browser.js'
import { useFlowEnvironment } from './lib/environment.js'
import { sendJson } from './lib/server.js'

export const EDITOR_PATH = 'C:\\PS\\Photoshop.exe'
export const SAVE_FOLDER = '/home/standin/Downloads'
const SAMPLER_PATH = '/PelmaronixServ/configs/sampler/query/v1'
const FIXTURE_PREFIX = '/fixtures/'

// Registers the set-up of one test file. `env.open` opens the drawing page
// with the editor path and the save folder stored, the test bridge on
// Windows; `env.fixture(name,
// bytes)` serves bytes to the pages under /fixtures/<name>.
export function useInputsFlows() {
  const env = useFlowEnvironment()
  const open = env.open
  // The editor's paths in these flows are Windows paths, so the test bridge
  // says it runs on Windows unless a test says otherwise.
  env.open = async ({ storage = {}, standin = {}, ...options } = {}) => {
    const opened = await open({
      route: '/draw',
      storage: { photoshop_path: EDITOR_PATH, serverAddress: SAVE_FOLDER, ...storage },
      standin: { osType: 'windows', ...standin },
      ...options,
    })
    await opened.page.locator('.draw-page').waitFor()
    await opened.page.evaluate(installPageHelpers)
    return opened
  }
  env.fixture = (name, bytes, type = 'application/octet-stream') => {
    env.server.route(FIXTURE_PREFIX + name, (_request, response) => {
      response.writeHead(200, { 'Content-Type': type })
      response.end(bytes)
    })
    return FIXTURE_PREFIX + name
  }
  beforeAll(() => {
    env.server.route(SAMPLER_PATH, (_request, response) =>
      sendJson(response, 200, { code: '200', msg: 'ok', data: ['Euler a', 'DPM++ 2M Karras'] }),
    )
  })
  return env
}

// Page-side helpers: window.__draw() finds the drawing page's component;
// window.__loadFile(path, address) hands the bytes at `address` to the test
// bridge as the local file `path`; window.__drop(selector, address, name,
// type) drops them on an element as a file.
function installPageHelpers() {
  window.__draw = () => {
    const stack = [window.__standin.app.vm]
    while (stack.length) {
      const component = stack.pop()
      if (component.$options.name === 'Draw') return component
      stack.push(...component.$children)
    }
    return null
  }
  const bytesAt = async (address) => new Uint8Array(await (await fetch(address)).arrayBuffer())
  window.__loadFile = async (path, address) => {
    window.__standin.files[path] = await bytesAt(address)
  }
  window.__drop = async (selector, address, name, type) => {
    const data = new DataTransfer()
    data.items.add(new File([await bytesAt(address)], name, { type }))
    const target = document.querySelector(selector)
    target.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }))
  }
}

export async function chooseMode(page, key) {
  const main = page.locator(`.function-tabs__item[data-key="${key}"]`)
  if (await main.count()) {
    await main.click()
    return
  }
  await page.hover('.function-tabs__tools')
  await page.click(`.function-tabs__tool[data-key="${key}"]`)
  await page.mouse.move(0, 400)
}

// A PNG of width × height pixels, each from `colour(x, y)` as [r, g, b, a].
export function png(width, height, colour) {
  const data = new Uint8Array(width * height * 4)
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) data.set(colour(x, y), (y * width + x) * 4)
  }
  return encodePng({ width, height, data })
}

// A PNG of about 4.2 MB (1024 × 1024 pixels of noise that does not
// compress): under 5 × 1024 × 1024 bytes, over it as a data URL.
export function heavyPng() {
  let seed = 12345
  const next = () => {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0
    return seed >>> 24
  }
  return png(1024, 1024, () => [next(), next(), next(), 1 + (next() % 254)])
}

// The texts of the error toasts on screen that are not on their way out.
export function errorToasts(page) {
  return page.$$eval('.el-message--error', (nodes) =>
    nodes
      .filter((node) => !node.classList.contains('el-message-fade-leave-active') && node.style.display !== 'none')
      .map((node) => node.querySelector('.el-message__content').textContent),
  )
}

export function waitForErrorToast(page, text) {
  return pageWait(
    page,
    (text) =>
      Array.from(document.querySelectorAll('.el-message--error .el-message__content')).some(
        (node) => node.textContent === text,
      ),
    text,
  )
}

// Whether any editor-path dialog is on screen.
export function pathDialogShown(page) {
  return page.$$eval('.reopen-dialog .el-dialog', (nodes) =>
    nodes.some((node) => node.offsetParent !== null && getComputedStyle(node).visibility !== 'hidden'),
  )
}
