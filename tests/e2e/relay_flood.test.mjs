// A flood of socket posts while a synchronous command holds the program's
// GUI thread: the messages wait in the bounded channel and the posters are
// held back, so the program's memory stays flat instead of growing with
// every post. The GUI thread is held by `open_folder`, which waits for the
// file manager it starts (here a stand-in that stays busy for a while).
//
// Prints the figures; the assertion uses a generous bound.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { connect } from 'node:net'

import { startApp, step } from './lib/app_session.mjs'
import { invokeAndForget, waitForMainShown } from './lib/page.mjs'
import { postToSocket } from './lib/socket_post.mjs'
import { makeStubOpener } from './lib/stub_opener.mjs'
import { SETUP_LIMIT_MS, sleep, WAIT_LIMIT_MS, waitFor } from './lib/wait.mjs'

const busySeconds = 30
const floodMs = 20_000
const clients = 32
// Far above what the bounded path holds (the channel's 100 messages and the
// posts waiting on open connections, whose number the server caps), far
// below what an unbounded queue reaches in the same flood.
const growthBoundMb = 100

function residentMb(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8')
  return Number(/VmRSS:\s+(\d+) kB/.exec(status)[1]) / 1024
}

// One post; settles when the server answers, closes or
// keeps it waiting longer than `waitMs`.
function postOnce(text, waitMs) {
  return new Promise((resolve) => {
    const socket = connect({ host: '127.0.0.1', port: 9313 })
    let answered = false
    const timer = setTimeout(() => socket.destroy(), waitMs)
    socket.once('connect', () => socket.end(text))
    socket.on('data', () => (answered = true))
    socket.once('error', () => {})
    socket.once('close', () => {
      clearTimeout(timer)
      resolve(answered)
    })
  })
}

describe('socket flood while the GUI thread is busy', () => {
  let app
  let driver
  let opener

  before(
    async () => {
      opener = makeStubOpener({ busySeconds })
      app = await startApp({ env: { PATH: opener.path } })
      driver = app.driver
    },
    { timeout: SETUP_LIMIT_MS },
  )

  after(async () => {
    await app?.stop()
    opener?.remove()
  })

  it(
    'keeps memory bounded and delivers again once the GUI thread is free',
    { timeout: SETUP_LIMIT_MS },
    step(
      () => app,
      async () => {
        await waitForMainShown(driver)
        await driver.executeScript(
          `window.__e2eNewData = [];
           window.__VELLARA__.listen('new-data', (event) => window.__e2eNewData.push(event.payload.data));`,
        )
        const pid = app.appPid()
        // Let start-up settle before the baseline.
        await sleep(3_000)
        const baseline = residentMb(pid)

        // The WebDriver reply itself waits for the GUI thread: not awaited.
        const holding = invokeAndForget(driver, 'open_folder', { folderpath: app.dirs.tmp }).catch(() => {})
        await waitFor(() => opener.opened().length > 0, { message: 'open_folder to start the file manager' })

        // Large posts (the socket takes up to 64 KB) make a queue that grows
        // with every post plain to see.
        const payload = 'x'.repeat(32_000)
        const started = Date.now()
        let posts = 0
        let answered = 0
        let peak = baseline
        const sampler = setInterval(() => (peak = Math.max(peak, residentMb(pid))), 200)
        await Promise.all(
          Array.from({ length: clients }, async () => {
            while (Date.now() - started < floodMs) {
              posts += 1
              if (await postOnce(JSON.stringify({ type_: 'layerInfo', data: payload }), 1_000)) answered += 1
            }
          }),
        )
        clearInterval(sampler)
        peak = Math.max(peak, residentMb(pid))
        console.log(
          `flood: ${posts} posts in ${floodMs} ms, ${answered} answered while the GUI thread was busy; ` +
            `resident ${baseline.toFixed(1)} MB before, ${peak.toFixed(1)} MB at most (growth ${(peak - baseline).toFixed(1)} MB)`,
        )
        assert.equal(app.exitStatus(), null, 'the program ended')
        assert.ok(peak - baseline < growthBoundMb, `memory grew by ${(peak - baseline).toFixed(1)} MB`)

        // Once the file manager ends, the GUI thread is free: the waiting
        // messages reach the page and a new post is answered and delivered.
        await holding
        await waitFor(
          async () => {
            try {
              return (await postToSocket(JSON.stringify({ type_: 'layerInfo', data: 'after the flood' }))) !== ''
            } catch {
              return false
            }
          },
          { timeoutMs: busySeconds * 1000 + WAIT_LIMIT_MS, intervalMs: 500, message: 'a post to be answered again' },
        )
        await waitFor(
          async () => (await driver.executeScript('return window.__e2eNewData')).includes('after the flood'),
          { message: 'the last post to reach the page' },
        )
      },
    ),
  )
})
