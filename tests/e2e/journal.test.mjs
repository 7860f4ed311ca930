// The failed-request journal resent by the real application's windows to a
// slow retry collector (the loopback stand-in on port 8790, the address the
// interface is built against). Every window that loads the pages resends
// the journal, and so does every press of the title bar's reload button:
//
// - the main window reloaded with records in the journal, and a chooser
//   window opened while that resend waits on the collector, send each
//   record once between them;
// - a window that goes away in the middle of its resend (reloaded, or
//   closed) leaves the records it had not removed to the next resend: they
//   all arrive, the one in flight at most twice, none is lost.
//
// The steps share one application run and follow each other.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { By } from 'selenium-webdriver'

import { startApp, step } from './lib/app_session.mjs'
import { readJournal, records, tally, writeJournal } from './lib/journal_files.mjs'
import { findWindow, invokeAndForget, waitForMainShown } from './lib/page.mjs'
import { startStandIn } from './lib/standin_service.mjs'
import { SETUP_LIMIT_MS, TEST_LIMIT_MS, waitFor } from './lib/wait.mjs'

const RETRY = '/api/photoshop/collect'
// The collector holds back each reply this long: well inside the pages' 10 s
// wait for headers, long enough that a resend of several records is still
// under way while a second window opens.
const COLLECTOR_DELAY_MS = 2_500
const limit = { timeout: TEST_LIMIT_MS }

describe('journal resend across windows', () => {
  let service
  let app
  let driver
  let mainHandle

  const journalText = () => readJournal(app.dirs.data)
  const putJournal = (texts) => writeJournal(app.dirs.data, texts)
  // The bodies the retry collector received, in order.
  const posted = () => service.journal.entries({ path: RETRY, method: 'POST' }).map((entry) => entry.body)
  // How many listings of the journal the program has made (each prints this
  // line).
  const listings = () => (readFileSync(app.logPath, 'utf8').match(/^Attempting to read from path: /gm) ?? []).length

  // Reloads the main window with the title bar's button.
  async function reloadMain() {
    await driver.switchTo().window(mainHandle)
    await driver.executeScript('window.__journalMarker = true;')
    await driver.findElement(By.css('.title-bar__reload')).click()
    await waitFor(async () => (await driver.executeScript('return window.__journalMarker === undefined;')) === true, {
      message: 'the main window to load again',
    })
  }

  // Opens a chooser window the way the drawing page does and returns its
  // handle, leaving the driver on the main window. The chooser is told by
  // its handle alone: signed out, its page may move on to the sign-in route
  // at once.
  async function openChooser() {
    await driver.switchTo().window(mainHandle)
    const before = await driver.getAllWindowHandles()
    await invokeAndForget(driver, 'open_new_window', { title: '基础模型' })
    return waitFor(
      async () => (await driver.getAllWindowHandles()).find((handle) => !before.includes(handle)) ?? null,
      { message: 'the chooser window' },
    )
  }

  // Closes a chooser window the way WebDriver closes a window.
  async function closeChooser(handle) {
    if (!(await driver.getAllWindowHandles()).includes(handle)) return
    await driver.switchTo().window(handle)
    await driver.close()
    await waitFor(async () => !(await driver.getAllWindowHandles()).includes(handle), {
      message: 'the chooser window to close',
    })
  }

  // Waits until the journal is empty and the collector has heard nothing
  // for longer than one of its delays, so no resend is still under way.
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
        return Date.now() - quietSince > COLLECTOR_DELAY_MS * 2
      },
      { intervalMs: 200, message: `${what}: the collector to fall quiet` },
    )
  }

  before(
    async () => {
      service = await startStandIn()
      app = await startApp()
      driver = app.driver
      await waitForMainShown(driver)
      mainHandle = await findWindow(driver, 'index.html')
      // An editor path, so the editor-path dialog stays away.
      await driver.executeScript("localStorage.setItem('photoshop_path', '/opt/editor/Photoshop.app');")
      // The main window's own start-up resend finds no journal yet.
      await waitFor(() => listings() >= 1, { message: 'the first listing of the journal' })
      service.scenario.apply({ routes: { [RETRY]: { delayMs: COLLECTOR_DELAY_MS } } })
    },
    { timeout: SETUP_LIMIT_MS },
  )

  after(async () => {
    await app?.stop()
    await service?.close()
  })

  it(
    'the main window and a chooser opened during its resend send each record once',
    limit,
    step(
      () => app,
      async () => {
        const texts = records('two windows', 8)
        putJournal(texts)
        const before = { posts: posted().length, listings: listings() }
        await reloadMain()
        // The main window's resend has listed the journal and its first post
        // waits at the collector.
        await waitFor(() => posted().length > before.posts, {
          message: "the main window's first resent record",
        })
        const chooser = await openChooser()
        try {
          await waitFor(() => listings() >= before.listings + 2, {
            message: "the chooser's listing of the journal",
          })
          const postsAtChooserListing = posted().length - before.posts
          assert.ok(
            postsAtChooserListing < texts.length,
            `the chooser listed the journal only after the main window had sent every record (${postsAtChooserListing})`,
          )
          await waitUntilResent('two windows')
          const sent = posted().slice(before.posts)
          const twice = [...tally(sent)].filter(([, count]) => count > 1).map(([text]) => text)
          assert.deepEqual(twice, [], `records sent more than once: ${twice.length} of ${sent.length} sends`)
          assert.deepEqual([...sent].sort(), [...texts].sort())
        } finally {
          await closeChooser(chooser)
        }
      },
    ),
  )

  it(
    'a main window reloaded during its resend leaves its records to the new page',
    limit,
    step(
      () => app,
      async () => {
        const texts = records('reloaded', 4)
        putJournal(texts)
        const before = posted().length
        await reloadMain()
        await waitFor(() => posted().length > before, { message: 'the first resent record' })
        // Reloaded again while that post waits for the collector's reply.
        await reloadMain()
        await waitUntilResent('reloaded')
        const counts = tally(posted().slice(before))
        for (const text of texts) assert.ok(counts.get(text) >= 1, `lost: ${text}`)
        // Only the record in flight when the page went may arrive twice.
        assert.ok(
          [...counts.values()].filter((count) => count > 1).length <= 1,
          `sent twice: ${JSON.stringify([...counts])}`,
        )
        assert.equal(counts.size, texts.length)
      },
    ),
  )

  it(
    'a chooser closed during its resend leaves its records to the next resend',
    limit,
    step(
      () => app,
      async () => {
        const texts = records('closed', 4)
        putJournal(texts)
        const before = posted().length
        const chooser = await openChooser()
        await waitFor(() => posted().length > before, {
          message: "the chooser's first resent record",
        })
        await closeChooser(chooser)
        assert.notEqual(journalText(), '[]', 'the chooser had sent every record before it was closed')
        await reloadMain()
        await waitUntilResent('closed')
        const counts = tally(posted().slice(before))
        for (const text of texts) assert.ok(counts.get(text) >= 1, `lost: ${text}`)
        assert.ok(
          [...counts.values()].filter((count) => count > 1).length <= 1,
          `sent twice: ${JSON.stringify([...counts])}`,
        )
        assert.equal(counts.size, texts.length)
      },
    ),
  )
})
