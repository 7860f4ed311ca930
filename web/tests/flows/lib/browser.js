// Debian's Chromium driven by playwright-core (no downloaded browser), and
// the interface opened in it with the test bridge.
import { chromium } from 'playwright-core'

const FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
]

// playwright gives every launch a fresh temporary profile (--user-data-dir).
// Its headless default hides scroll bars; the pages are shown with theirs,
// as in the program's windows, so a layout that overflows takes their room.
export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
    headless: true,
    chromiumSandbox: false,
    args: FLAGS,
    ignoreDefaultArgs: ['--hide-scrollbars'],
  })
}

// Opens index.html at `route` in a fresh context (so fresh local storage).
// `storage` seeds local storage before the first load only; `standin`
// presets the test bridge before the interface loads, on every load;
// `frozenClock` puts the page's timers under the test's control (see
// freezeClock) before the first script runs. Resolves once the interface has
// mounted.
export async function openApp(
  browser,
  origin,
  { route = '/draw', storage = {}, standin = {}, frozenClock = false } = {},
) {
  const context = await browser.newContext({ viewport: { width: 400, height: 850 } })
  const page = await context.newPage()
  const consoleLines = []
  const pageErrors = []
  page.on('console', (message) => consoleLines.push({ type: message.type(), text: message.text() }))
  page.on('pageerror', (error) => pageErrors.push(error))
  await page.addInitScript(
    ({ storage, standin }) => {
      if (!sessionStorage.getItem('seeded')) {
        for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value)
        sessionStorage.setItem('seeded', '1')
      }
      window.__standin = JSON.parse(JSON.stringify(standin))
    },
    { storage, standin },
  )
  if (frozenClock) await freezeClock(page)
  await page.goto(`${origin}/index.html#${route}`)
  await page.waitForFunction(() => window.__standin && window.__standin.app)
  return { context, page, consoleLines, pageErrors }
}

// Polls `fn` in the page until it returns a truthy value.
export function pageWait(page, fn, arg) {
  return page.waitForFunction(fn, arg, { timeout: 10_000 })
}

// Puts the page's timers under the test's control: the clock stands still
// until the test moves it with page.clock.runFor. (Installed, the clock first
// runs on by itself; the pause jumps a minute ahead, which only fires timers
// that were due anyway.)
export async function freezeClock(page) {
  const start = Date.now()
  await page.clock.install({ time: start })
  await page.clock.pauseAt(start + 60_000)
}
