// Shared steps of the prompt, model and scene flows: a signed-in user at the
// stand-in service, the drawing page opened for that user, and the chooser
// window the program would build on `open_new_window`, played by a second
// page of the same browser context (so of the same origin and the same
// local storage, whose writes reach the other page as storage events).
import { WAIT_LIMIT_MS, pageWait } from './lib/browser.js'

export const PHOTOSHOP_PATH = 'C:\\PS\\Photoshop.exe'

// A session at the stand-in for a user of its own, so scenes saved by one
// test stay out of the others' lists.
export async function signIn(service, userCode) {
  const response = await fetch(`${service.url}/standin/sign-in`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ userCode, userName: userCode }),
  })
  const session = await response.json()
  return { token: session.token, userCode: session.userCode, photoshop_path: PHOTOSHOP_PATH }
}

export async function setScenario(service, scenario) {
  const response = await fetch(`${service.url}/standin/scenario`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(scenario),
  })
  if (!response.ok) throw new Error(`scenario refused: ${await response.text()}`)
}

// Opens the drawing page signed in as `userCode` and waits until the start-up
// and the base-model list are done.
export async function openDrawing(env, userCode, storage = {}) {
  const session = await signIn(env.service, userCode)
  const opened = await env.open({ storage: { ...session, ...storage } })
  await pageWait(opened.page, () => window.__standin.callsOf('set_config_warn').length === 1)
  return { ...opened, session }
}

export function chooseMode(page, key) {
  return page.locator(`.function-tabs__item[data-key="${key}"]`).click()
}

// Answers the main page's `open_new_window` as the program does: at once,
// building the chooser window on the side unless one is open already (its
// label is unique; the open one is left as it is), on the chooser's route
// with the window's title in it. The chooser's own close (the shell's
// window.close) closes its page. Returns the windows' record:
// { titles, current(), waitForChooser(), holdNextLoad() }; holdNextLoad()
// keeps the next chooser from loading its page until the function it
// returns is called.
export async function playChooserWindows(env, { page, context }) {
  const record = { titles: [], chooser: null, building: null, pageErrors: [], hold: null }
  async function build(title) {
    const hold = record.hold
    record.hold = null
    const chooser = await context.newPage()
    record.chooser = chooser
    chooser.on('pageerror', (error) => record.pageErrors.push(error))
    await chooser.setViewportSize({ width: 840, height: 600 })
    await chooser.exposeFunction('__closeOwnWindow', () => {
      setTimeout(() => chooser.close().catch(() => {}), 0)
    })
    if (hold) await hold
    await chooser.goto(`${env.origin}/index.html#/modelAndLora?title=${encodeURIComponent(title)}`)
    await chooser.waitForFunction(() => window.__standin && window.__standin.app)
    await chooser.evaluate(() =>
      window.__standin.handle('shell|window.close', () => {
        window.__closeOwnWindow()
        return null
      }),
    )
    record.titles.push(title)
    return chooser
  }
  await page.exposeFunction('__openChooserWindow', (title) => {
    const open = record.building || (record.chooser && !record.chooser.isClosed())
    if (open) return
    record.building = build(title).finally(() => {
      record.building = null
    })
  })
  await page.evaluate(() =>
    window.__standin.handle('open_new_window', (args) => {
      window.__openChooserWindow(args.title)
      return null
    }),
  )
  return {
    titles: record.titles,
    pageErrors: record.pageErrors,
    current: () => (record.chooser && !record.chooser.isClosed() ? record.chooser : null),
    holdNextLoad() {
      let release
      record.hold = new Promise((resolve) => (release = resolve))
      return release
    },
    // The chooser once it is built and its page has loaded.
    async waitForChooser() {
      const deadline = Date.now() + WAIT_LIMIT_MS
      for (;;) {
        if (record.building) await record.building
        if (record.chooser && !record.chooser.isClosed()) return record.chooser
        if (Date.now() > deadline) throw new Error('no chooser window was opened')
        await new Promise((resolve) => setTimeout(resolve, 25))
      }
    },
    async waitForClose() {
      const chooser = record.chooser
      if (!chooser || chooser.isClosed()) return
      await chooser.waitForEvent('close', { timeout: WAIT_LIMIT_MS })
    },
  }
}

// The texts of the toasts a page shows, leaving out those that are closing.
export function toastTexts(page) {
  return page.$$eval('.el-message', (nodes) =>
    nodes.filter((node) => !node.className.includes('fade-leave')).map((node) => node.textContent.trim()),
  )
}
