// What the results and settings flows share on top of the common flow set-up
// (lib/environment.js, with the interface built once for all flows, whose
// service address is the pages' own origin): the drawing page opened with an
// editor path and a save folder stored, the sampler list answered, and
// reading the page's toasts and bridge calls.
import { beforeAll } from 'vitest'
import { pageSettled, pageWait } from './lib/browser.js'
import { useFlowEnvironment } from './lib/environment.js'
import { sendJson } from './lib/server.js'

export const EDITOR_PATH = 'C:\\PS\\Photoshop.exe'
export const SAVE_FOLDER = '/home/standin/Downloads'
export const SAMPLER_PATH = '/PelmaronixServ/configs/sampler/query/v1'

// Registers the set-up of one test file. `env.open` opens the drawing page
// (or `route`) with the editor path and the save folder stored, plus
// `storage`; the other fields are lib/environment.js's.
export function useResultsFlows() {
  const env = useFlowEnvironment()
  const open = env.open
  env.open = async ({ route = '/draw', storage = {}, ...options } = {}) => {
    const opened = await open({
      route,
      storage: { photoshop_path: EDITOR_PATH, serverAddress: SAVE_FOLDER, ...storage },
      ...options,
    })
    if (route === '/draw') await opened.page.locator('.draw-page').waitFor()
    return opened
  }
  beforeAll(() => {
    env.server.route(SAMPLER_PATH, (_request, response) =>
      sendJson(response, 200, { code: '200', msg: 'ok', data: ['Euler a', 'DPM++ 2M Karras'] }),
    )
  })
  return env
}

// The toasts on screen that are not on their way out: [type, text].
export function openToasts(page) {
  return page.$$eval('.el-message', (nodes) =>
    nodes
      .filter((node) => !node.classList.contains('el-message-fade-leave-active') && node.style.display !== 'none')
      .map((node) => [
        ['success', 'warning', 'info', 'error'].find((type) => node.classList.contains(`el-message--${type}`)),
        node.querySelector('.el-message__content').textContent,
      ]),
  )
}

// Waits until the toast [type, text] is on screen.
export function waitForToast(page, type, text) {
  return pageWait(
    page,
    ([type, text]) =>
      Array.from(document.querySelectorAll(`.el-message--${type} .el-message__content`)).some(
        (node) => node.textContent === text,
      ),
    [type, text],
  )
}

// The arguments of every call of `name` the page made through the bridge.
export function callsOf(page, name) {
  return page.evaluate((name) => window.__standin.callsOf(name), name)
}

export function waitForCalls(page, name, count) {
  return pageWait(page, ([name, count]) => window.__standin.callsOf(name).length >= count, [name, count])
}

// Delivers an editor message as the shell does.
export function editorMessage(page, type, data) {
  return page.evaluate(([type_, data]) => window.__standin.emit('new-data', { type_, data }), [type, data])
}

export { pageSettled, pageWait }
