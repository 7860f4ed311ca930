// Debian's Chromium driven by playwright-core (no downloaded browser), and
// the interface opened in it with the test bridge, with the ways tests wait
// on the page: for a condition, for the page's queued work, for its
// animations, for its requests. None waits for a stretch of time, so a slow
// or busy machine changes how long a test takes, not whether it passes.
import { chromium } from 'playwright-core'

// Far above what an idle machine needs for any one step; a limit only ends
// a wait that would hang. Every wait of a page in a context from openApp
// (Playwright's own included) has it.
export const WAIT_LIMIT_MS = 60_000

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
// freezeClock) before the first script runs; `routes` maps the end of a
// request path to a handler given Playwright's route of each such request,
// to hold it on its way (route.continue() lets it go); `scale` is the
// desktop's: the window stays 400 x 850 device pixels, a viewport of
// 400/scale x 850/scale CSS pixels at that device scale factor (the stand-in
// bridge reports the scale only when `standin` says so). Resolves once the interface has
// mounted, with { context, page, consoleLines, pageErrors, network }:
// `network` follows the page's requests from its first (watchRequests).
export async function openApp(
  browser,
  origin,
  { route = '/draw', storage = {}, standin = {}, frozenClock = false, routes = {}, scale = 1 } = {},
) {
  const context = await browser.newContext({
    viewport: { width: 400 / scale, height: 850 / scale },
    deviceScaleFactor: scale,
  })
  context.setDefaultTimeout(WAIT_LIMIT_MS)
  const page = await context.newPage()
  const consoleLines = []
  const pageErrors = []
  page.on('console', (message) => consoleLines.push({ type: message.type(), text: message.text() }))
  page.on('pageerror', (error) => pageErrors.push(error))
  const network = watchRequests(page)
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
  for (const [path, handler] of Object.entries(routes)) {
    await page.route((url) => url.pathname.endsWith(path), handler)
  }
  await page.goto(`${origin}/index.html#${route}`)
  await page.waitForFunction(() => window.__standin && window.__standin.app)
  return { context, page, consoleLines, pageErrors, network }
}

// Polls `fn` in the page until it returns a truthy value.
export function pageWait(page, fn, arg) {
  return page.waitForFunction(fn, arg, { timeout: WAIT_LIMIT_MS })
}

// Lets the work the page has queued run out: `turns` tasks one after
// another in the page, each queued behind what the one before let run, so a
// chain of that many test-bridge replies (each settles on a later task), the
// promises between them and the view updates they cause have run, however
// slow the machine. For checks that something did NOT happen; a check that
// something did happen waits for it with pageWait. Under a frozen clock
// (freezeClock) the page's timers wait for the test, so the turns are
// message tasks then.
export function pageSettled(page, turns = 10) {
  return page.evaluate(async (turns) => {
    const timersAreReal = /\[native code\]/.test(Function.prototype.toString.call(window.setTimeout))
    const turn = () =>
      new Promise((resolve) => {
        if (timersAreReal) {
          setTimeout(resolve, 0)
          return
        }
        const channel = new MessageChannel()
        channel.port1.onmessage = () => resolve()
        channel.port2.postMessage(null)
      })
    for (let i = 0; i < turns; i += 1) await turn()
  }, turns)
}

// Waits until the CSS animations and transitions running on the element of
// a locator and inside it (or on the whole page, given a page) have ended,
// so what is measured or shown next is their end state. Ones cancelled on
// the way count as ended; endless ones (spinners) are not waited for.
export async function animationsDone(target) {
  const settle = async (element) => {
    // A transition starts on the frame after its classes change; under a
    // frozen clock the frames wait for the test, which moves it itself.
    if (/\[native code\]/.test(Function.prototype.toString.call(window.requestAnimationFrame))) {
      for (let i = 0; i < 2; i += 1) await new Promise((resolve) => requestAnimationFrame(resolve))
    }
    const animations = element ? element.getAnimations({ subtree: true }) : document.getAnimations()
    const ending = animations.filter((animation) => {
      const timing = animation.effect && animation.effect.getComputedTiming()
      return timing && Number.isFinite(timing.endTime)
    })
    await Promise.all(ending.map((animation) => animation.finished.catch(() => null)))
  }
  if ('goto' in target) await target.evaluate(settle, null)
  else await target.evaluate(settle)
}

// Follows the page's requests from now on: idle(matches) resolves once every
// one started so far whose address `matches` has finished or failed, so what
// they brought is at the server (and its reply in the page) before a test
// looks. The page can have called fetch before the browser reports the
// request here, so a test that knows how many the page started passes
// `count`: idle then also waits until that many matching ones were seen.
export function watchRequests(page) {
  const open = new Set()
  const seen = []
  const waiting = new Set()
  let closed = false
  const check = () => {
    for (const waiter of waiting) {
      if (!closed && seen.filter((request) => waiter.matches(request.url())).length < waiter.count) continue
      if ([...open].some((request) => waiter.matches(request.url()))) continue
      waiting.delete(waiter)
      waiter.resolve()
    }
  }
  const ended = (request) => {
    if (open.delete(request)) check()
  }
  page.on('request', (request) => {
    open.add(request)
    seen.push(request)
  })
  page.on('requestfinished', ended)
  page.on('requestfailed', ended)
  page.on('close', () => {
    open.clear()
    closed = true
    check()
  })
  return {
    idle(matches = () => true, { count = 0 } = {}) {
      return new Promise((resolve) => {
        waiting.add({ matches, count, resolve })
        check()
      })
    },
  }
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
