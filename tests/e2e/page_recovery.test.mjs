// A window whose web process dies while the window stays (the system ends
// it for want of memory, the engine crashes): here the test kills it.
//
// - The window shows its page again by itself, the main window and a chooser
//   alike; the journal records the dead page was resending are resent by
//   the new page, each once.
// - A page that dies at every load is loaded again only a few times; then
//   the window shows a page of its own with "重新加载", which loads the page
//   again, and "关闭", which closes the window (the main window's last: the
//   program ends). The recovery page itself, should its web process die,
//   is shown again.
//
// WebKitWebDriver deletes its session when a page's web process dies, so the
// application runs attached (the harness starts it and the driver connects
// to it), and a new session is opened after each death. What happens in
// between is told by the program's own lines and the stand-in's journal.
//
// The steps share one application run and follow each other.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { By } from 'selenium-webdriver'

import { startApp, step } from './lib/app_session.mjs'
import { readJournal, records, tally, writeJournal } from './lib/journal_files.mjs'
import { findWindow, invokeAndForget, waitForMainShown } from './lib/page.mjs'
import { screenshotWhilePainting } from './lib/painting.mjs'
import { webProcesses } from './lib/process_tree.mjs'
import { startStandIn } from './lib/standin_service.mjs'
import { SETUP_LIMIT_MS, TEST_LIMIT_MS, waitFor } from './lib/wait.mjs'

const RETRY = '/api/photoshop/collect'
// Once the journal is empty, how long no further record may reach the
// collector before the resends count as over.
const QUIET_MS = 3_000
// More deaths in a row than any window reloads for: a window that never
// gives up fails here instead of spinning.
const MOST_KILLS = 10
const limit = { timeout: TEST_LIMIT_MS }

describe('a window whose web process dies', () => {
  let service
  let app
  let driver
  let mainHandle

  const journalText = () => readJournal(app.dirs.data)
  const putJournal = (texts) => writeJournal(app.dirs.data, texts)
  const posted = () => service.journal.entries({ path: RETRY, method: 'POST' }).map((entry) => entry.body)
  const logText = () => readFileSync(app.logPath, 'utf8')
  const listings = () => (logText().match(/^Attempting to read from path: /gm) ?? []).length
  // How often a window has given up loading its page and shown the recovery page.
  const recoveryPagesShown = () => (logText().match(/showing the recovery page$/gm) ?? []).length
  // How often the recovery page's own web process died and it was shown again.
  const recoveryPagesShownAgain = () => (logText().match(/showing the recovery page again$/gm) ?? []).length
  const webProcessesNow = () => webProcesses(app.appPid())

  // Opens a new driver session (the last one went with the dead page) and
  // waits for a window whose page answers `script` (run with `args`) with a
  // truthy value; returns its handle, the driver on it.
  async function windowAfterDeath(script, args, message) {
    driver = await app.reconnect()
    return waitFor(
      async () => {
        for (const handle of await driver.getAllWindowHandles()) {
          try {
            await driver.switchTo().window(handle)
            if (await driver.executeScript(script, ...args)) return handle
          } catch {
            // A window closed or still loading meanwhile.
          }
        }
        return null
      },
      { message },
    )
  }

  // The window of the chooser's size or of the main window's, showing a
  // page loaded to the end that holds `ready` (a CSS selector).
  const LOADED = `const [ready, chooser] = arguments;
    return document.readyState === 'complete' && !!document.querySelector(ready)
      && (window.innerWidth > 600) === chooser;`

  async function reloadMain() {
    await driver.switchTo().window(mainHandle)
    await driver.executeScript('window.__beforeReload = true;')
    await driver.findElement(By.css('.title-bar__reload')).click()
    await waitFor(
      () =>
        driver.executeScript(
          "return window.__beforeReload === undefined && document.readyState === 'complete' && !!document.querySelector('.title-bar__reload');",
        ),
      { message: 'the main window to load again' },
    )
  }

  async function openChooser() {
    await driver.switchTo().window(mainHandle)
    const before = await driver.getAllWindowHandles()
    await invokeAndForget(driver, 'open_new_window', { title: '基础模型' })
    return waitFor(
      async () => (await driver.getAllWindowHandles()).find((handle) => !before.includes(handle)) ?? null,
      { message: 'the chooser window' },
    )
  }

  async function closeChooser(handle) {
    if (!(await driver.getAllWindowHandles()).includes(handle)) return
    await driver.switchTo().window(handle)
    await driver.close()
    await waitFor(async () => !(await driver.getAllWindowHandles()).includes(handle), {
      message: 'the chooser window to close',
    })
  }

  async function waitUntilResent(what) {
    await waitFor(() => journalText() === '[]', { message: `${what}: the journal to empty` })
    let count = posted().length
    let quietSince = Date.now()
    await waitFor(
      () => {
        if (posted().length !== count) {
          count = posted().length
          quietSince = Date.now()
        }
        return Date.now() - quietSince > QUIET_MS
      },
      { intervalMs: 200, message: `${what}: the collector to fall quiet` },
    )
  }

  // The collector holds its reply to the next resent record until the test
  // lets it go: the resend is under way, its page holds the records.
  const holdNextResend = () => service.scenario.apply({ routes: { [RETRY]: { hold: true, times: 1 } } })

  // Kills the page's web process in the middle of its resend of `texts`
  // (its first record waits at the collector) and checks that the window
  // shows its page again and the new page sends every record once. Returns
  // the window's handle in the new session.
  async function killDuringResend({ texts, processesBefore, chooser, what }) {
    await waitFor(() => service.scenario.heldPaths().includes(RETRY), { message: `${what}: the first resent record` })
    const pid = await waitFor(() => webProcessesNow().find((found) => !processesBefore.includes(found)) ?? null, {
      message: `${what}: its web process`,
    })
    process.kill(pid, 'SIGKILL')
    const postsAtDeath = posted().length
    // The reply goes to a page that is no more.
    service.scenario.release(RETRY)
    const handle = await windowAfterDeath(LOADED, ['.app', chooser], `${what}: its page shown again`)
    assert.ok(!webProcessesNow().includes(pid), `${what}: the killed web process is still there`)
    await waitUntilResent(what)
    const resent = tally(posted().slice(postsAtDeath))
    assert.deepEqual(
      texts.map((text) => resent.get(text) ?? 0),
      texts.map(() => 1),
      `${what}: how often each record was sent after the page died`,
    )
    assert.equal(resent.size, texts.length)
    return handle
  }

  // Kills the main window's web process, and the next one each time the
  // window has loaded its page again (the page has listed the journal, as
  // every load does), until the window shows the recovery page. Returns how
  // many it killed. (A web process killed while it is being started takes
  // the application down with it, in WebKit itself: each is killed only
  // once its page has run.)
  async function killUntilRecoveryPage() {
    const shownBefore = recoveryPagesShown()
    const killed = new Set()
    let pid = await waitFor(() => (webProcessesNow().length === 1 ? webProcessesNow()[0] : null), {
      message: "the main window's web process, alone",
    })
    for (;;) {
      assert.ok(killed.size < MOST_KILLS, `still loading its page again after ${killed.size} deaths`)
      const listed = listings()
      process.kill(pid, 'SIGKILL')
      killed.add(pid)
      // The program says it gives up before it loads the recovery page.
      pid = await waitFor(
        () => {
          if (recoveryPagesShown() > shownBefore) return 'gave up'
          const fresh = webProcessesNow().find((found) => !killed.has(found))
          return fresh !== undefined && listings() > listed ? fresh : null
        },
        { message: 'the main window to load its page again or give up' },
      )
      if (pid === 'gave up') return killed.size
    }
  }

  // The recovery page in the main window: its texts.
  async function recoveryPage() {
    await windowAfterDeath(
      "return document.readyState === 'complete' && !!document.getElementById('recovery-reload');",
      [],
      'the recovery page',
    )
    return driver.executeScript(`return { title: document.querySelector('h1').textContent,
      reload: document.getElementById('recovery-reload').textContent,
      close: document.getElementById('recovery-close').textContent,
      bar: !!document.getElementById('recovery-bar') };`)
  }

  before(
    async () => {
      service = await startStandIn()
      app = await startApp({ attached: true })
      driver = app.driver
      await waitForMainShown(driver)
      mainHandle = await findWindow(driver, 'index.html')
      await driver.executeScript("localStorage.setItem('photoshop_path', '/opt/editor/Photoshop.app');")
      await waitFor(() => listings() >= 1, { message: 'the first listing of the journal' })
      await waitFor(() => webProcessesNow().length === 1, { message: "the main window's web process, alone" })
    },
    { timeout: SETUP_LIMIT_MS },
  )

  after(async () => {
    await app?.stop()
    await service?.close()
  })

  it(
    'the main window shows its page again, and its new page resends what the dead one held',
    limit,
    step(
      () => app,
      async () => {
        const texts = records('main window', 3)
        putJournal(texts)
        holdNextResend()
        await reloadMain()
        mainHandle = await killDuringResend({
          texts,
          processesBefore: [],
          chooser: false,
          what: 'the main window',
        })
      },
    ),
  )

  it(
    'a chooser shows its page again, and its new page resends what the dead one held',
    limit,
    step(
      () => app,
      async () => {
        const texts = records('chooser', 3)
        putJournal(texts)
        const processesBefore = webProcessesNow()
        holdNextResend()
        await openChooser()
        const chooser = await killDuringResend({
          texts,
          processesBefore,
          chooser: true,
          what: 'the chooser',
        })
        await closeChooser(chooser)
        mainHandle = await findWindow(driver, 'index.html')
      },
    ),
  )

  it(
    'a page that dies at every load is loaded again a few times, then the window offers to reload or close',
    limit,
    step(
      () => app,
      async () => {
        const kills = await killUntilRecoveryPage()
        assert.ok(kills >= 2, `the window gave up at the first death, without loading its page again`)
        assert.deepEqual(await recoveryPage(), {
          title: '页面已停止运行',
          reload: '重新加载',
          close: '关闭',
          bar: true,
        })
        const shot = await screenshotWhilePainting(driver, 'page-recovery')
        assert.ok(shot.colours > 1, `the recovery page's screenshot is blank: ${shot.path}`)
        // Its own web process dies: the window shows it again, not its page.
        const shownAgain = recoveryPagesShownAgain()
        const pid = await waitFor(() => (webProcessesNow().length === 1 ? webProcessesNow()[0] : null), {
          message: "the recovery page's web process, alone",
        })
        process.kill(pid, 'SIGKILL')
        await waitFor(() => recoveryPagesShownAgain() > shownAgain, { message: 'the recovery page shown again' })
        assert.equal((await recoveryPage()).title, '页面已停止运行')
        // "重新加载" loads the window's own page again.
        const listed = listings()
        await driver.findElement(By.id('recovery-reload')).click()
        await waitFor(
          () =>
            driver.executeScript(
              "return document.readyState === 'complete' && !!document.querySelector('.title-bar__reload');",
            ),
          { message: 'the main window\'s page after "重新加载"' },
        )
        await waitFor(() => listings() > listed, { message: 'the page after "重新加载" to start' })
      },
    ),
  )

  it(
    '"关闭" on the recovery page closes the window',
    limit,
    step(
      () => app,
      async () => {
        await killUntilRecoveryPage()
        await recoveryPage()
        // The window may go before the driver has answered the click.
        await driver
          .findElement(By.id('recovery-close'))
          .then((button) => button.click())
          .catch(() => {})
        // The main window was the last one: the program ends as after the
        // title bar's close button.
        assert.equal(await app.waitForExit(), 0)
      },
    ),
  )
})
