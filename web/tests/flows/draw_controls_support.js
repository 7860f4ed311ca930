// What the control-slot and recognition flows share: the drawing page opened
// for a user of its own at the stand-in service, modes chosen through the
// mode tabs, pictures handed to the picture inputs through the file dialog
// of the test bridge, the stand-in's scenarios and journal, and the page's
// toasts.
import { encodePng } from '../../../standins/service/lib/render/png.mjs'
import { pageWait } from './lib/browser.js'

export const EDITOR_PATH = 'C:\\PS\\Photoshop.exe'
export const SAVE_FOLDER = '/home/standin/Downloads'

// The build settings of a file that talks to the stand-in at `url`: the
// service, object storage and the log collectors.
export function standinBuild(url) {
  return {
    VUE_APP_DOMAIN: url,
    VUE_APP_STORAGE_ENDPOINT_URL: url,
    VUE_APP_STORAGE_ORIGIN_URL: url,
    VUE_APP_LOG_COLLECT_URL: `${url}/api/photoshop/log`,
    VUE_APP_LOG_RETRY_URL: `${url}/api/photoshop/collect`,
  }
}

async function postJson(url, body) {
  const response = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  })
  if (!response.ok) throw new Error(`${url} refused: ${await response.text()}`)
  return response.json()
}

export function setScenario(service, scenario) {
  return postJson(`${service.url}/standin/scenario`, scenario)
}

// Opens the drawing page signed in as `userCode` (a user of the test's own,
// so its requests are easy to tell apart), with `storage` stored besides, and
// waits until it has started.
export async function openDrawing(env, userCode, storage = {}) {
  const session = await postJson(`${env.service.url}/standin/sign-in`, { userCode, userName: userCode })
  const opened = await env.open({
    route: '/draw',
    storage: {
      token: session.token,
      userCode: session.userCode,
      photoshop_path: EDITOR_PATH,
      serverAddress: SAVE_FOLDER,
      ...storage,
    },
  })
  await pageWait(opened.page, () => window.__standin.callsOf('set_config_warn').length === 1)
  return opened
}

export async function chooseMode(page, key) {
  // The mode tabs render with the drawing page; under load that can come
  // after the start-up steps the caller waited for.
  await page.waitForSelector('.function-tabs__item')
  const main = page.locator(`.function-tabs__item[data-key="${key}"]`)
  if (await main.count()) {
    await main.click()
    return
  }
  await page.hover('.function-tabs__tools')
  await page.click(`.function-tabs__tool[data-key="${key}"]`)
  await page.mouse.move(200, 500)
}

// A PNG of width × height pixels, each from `colour(x, y)` as [r, g, b, a].
export function png(width, height, colour) {
  const data = new Uint8Array(width * height * 4)
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) data.set(colour(x, y), (y * width + x) * 4)
  }
  return encodePng({ width, height, data })
}

// A picture with shapes in it, so preprocessors find edges.
export function controlPicture() {
  return png(256, 256, (x, y) => {
    const inSquare = x > 64 && x < 192 && y > 64 && y < 192
    const inRing = Math.abs(Math.hypot(x - 128, y - 128) - 100) < 6
    return inSquare || inRing ? [250, 210, 40, 255] : [30, 60, 120, 255]
  })
}

// Hands `bytes` to the picture input that `areaSelector` names: the file
// dialog of the test bridge answers with a path whose bytes it serves.
export async function choosePicture(page, areaSelector, bytes, path = '/pictures/control.png') {
  await page.evaluate(
    ({ path, bytes }) => {
      window.__standin.files[path] = Uint8Array.from(bytes)
      window.__standin.dialogAnswers.push(path)
    },
    { path, bytes: Array.from(bytes) },
  )
  await page.click(areaSelector)
  await page.locator(`${areaSelector} img`).waitFor()
}

// Error toasts on screen that are not on their way out.
export function errorToasts(page) {
  return page.$$eval('.el-message--error', (nodes) =>
    nodes
      .filter((node) => !node.classList.contains('el-message-fade-leave-active') && node.style.display !== 'none')
      .map((node) => node.querySelector('.el-message__content').textContent),
  )
}

export function toastTexts(page) {
  return page.$$eval('.el-message .el-message__content', (nodes) => nodes.map((node) => node.textContent))
}

// Requests the stand-in received for `path` that it answered.
export function answered(service, path) {
  return service.journal.entries({ path }).filter((entry) => entry.status !== null)
}
