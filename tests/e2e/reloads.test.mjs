// The title bar's reload button, pressed again and again on the drawing page
// of the signed-in main window: every press loads the interface anew, and
// the page it replaces must go from the web process with everything it
// held. A page left behind keeps its script heap, its DOM and the engine's
// threads for it (one per page that used the crypto API, with a descriptor
// of its own), so the web process would grow by one of each per press.
//
// The web process's threads, open descriptors and anonymous memory after
// the first five presses are the floor; after 25 more they are back near
// it. Each reading is taken once the figures have stopped falling (the
// engine collects the dropped pages as the next ones allocate, or on its
// own timer), so a slow collection on a busy machine costs time, never the
// verdict.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { By } from 'selenium-webdriver'

import { step } from './lib/app_session.mjs'
import { startDrawSession } from './lib/draw_session.mjs'
import { processHoldings, webProcesses } from './lib/process_tree.mjs'
import { SETUP_LIMIT_MS, TEST_LIMIT_MS, sleep, waitFor } from './lib/wait.mjs'

const FIRST_PRESSES = 5
const MORE_PRESSES = 25
// A page left behind holds one thread, one descriptor and about 2.5 MB of
// anonymous memory (measured: 25 presses kept 27 threads, 25 descriptors and
// 68 MB), so these margins are far from 25 kept pages. The memory margin
// leaves room for what the engine's allocator and caches take while the same
// page is loaded over and over with nothing kept: about 19 MB over these
// presses, flattening out after them.
const THREAD_MARGIN = 4
const DESCRIPTOR_MARGIN = 4
const MEMORY_MARGIN_KIB = 32 * 1024
// Readings of a settling process: one every READING_MS, done once CALM_READINGS
// in a row have brought nothing lower.
const READING_MS = 2000
const CALM_READINGS = 5
const MAX_READINGS = 90

describe('reloads of the main window', () => {
  let session
  let driver

  before(
    async () => {
      session = await startDrawSession()
      driver = session.driver
    },
    { timeout: SETUP_LIMIT_MS },
  )

  after(async () => {
    await session?.stop()
  })

  // The main window's web process: the only one once the splash is gone.
  function mainWebProcess() {
    return waitFor(
      () => {
        const pids = webProcesses(session.app.appPid())
        return pids.length === 1 ? pids[0] : null
      },
      { message: "the main window's web process, alone" },
    )
  }

  // Presses the title bar's reload button and waits for the drawing page of
  // the new load.
  async function pressReload() {
    await driver.executeScript('window.__reloadMarker = true;')
    await driver.findElement(By.css('.title-bar__reload')).click()
    await waitFor(
      () =>
        driver.executeScript(`return window.__reloadMarker === undefined && document.readyState === 'complete'
          && !!document.querySelector('.draw-page__generate');`),
      { message: 'the drawing page after the reload' },
    )
  }

  // The lowest threads, descriptors and anonymous memory of `pid` over its
  // readings, once several in a row have brought nothing lower.
  async function settledHoldings(pid) {
    let floor = null
    for (let calm = 0, readings = 0; calm < CALM_READINGS && readings < MAX_READINGS; readings++) {
      await sleep(READING_MS)
      const now = processHoldings(pid)
      assert.ok(now, 'the web process ended')
      const lower =
        !floor ||
        now.threads < floor.threads ||
        now.descriptors < floor.descriptors ||
        now.anonymousKiB < floor.anonymousKiB - 512
      calm = lower ? 0 : calm + 1
      floor = floor
        ? {
            threads: Math.min(floor.threads, now.threads),
            descriptors: Math.min(floor.descriptors, now.descriptors),
            anonymousKiB: Math.min(floor.anonymousKiB, now.anonymousKiB),
          }
        : now
    }
    return floor
  }

  it(
    'the pages a reload replaces leave the web process',
    { timeout: TEST_LIMIT_MS },
    step(
      () => session?.app,
      async (t) => {
        const pid = await mainWebProcess()
        for (let press = 0; press < FIRST_PRESSES; press++) await pressReload()
        const floor = await settledHoldings(pid)
        for (let press = 0; press < MORE_PRESSES; press++) await pressReload()
        const later = await settledHoldings(pid)
        assert.deepEqual(webProcesses(session.app.appPid()), [pid], 'the reloads ran in another web process')
        const grown = `after ${FIRST_PRESSES} presses ${JSON.stringify(floor)}, after ${FIRST_PRESSES + MORE_PRESSES} ${JSON.stringify(later)}`
        t.diagnostic(grown)
        assert.ok(later.threads <= floor.threads + THREAD_MARGIN, `threads grew: ${grown}`)
        assert.ok(later.descriptors <= floor.descriptors + DESCRIPTOR_MARGIN, `descriptors grew: ${grown}`)
        assert.ok(later.anonymousKiB <= floor.anonymousKiB + MEMORY_MARGIN_KIB, `anonymous memory grew: ${grown}`)
      },
    ),
  )
})
