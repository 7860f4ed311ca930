// Schedules the service's replies set, on the real program with both
// stand-ins: a period that a page timer cannot keep (longer than its largest
// delay, which would wrap and fire at once, or a millisecond) is a failed
// start of the QR sign-in and a failed task of a run, never a flood of
// requests.
//
// The steps share one application run and follow each other.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'

import { step } from './lib/app_session.mjs'
import { startDrawSession } from './lib/draw_session.mjs'
import { pageRunState, watchedRun } from './lib/draw_runs.mjs'
import { screenshotWhilePainting } from './lib/painting.mjs'
import { SETUP_LIMIT_MS, sleep, TEST_LIMIT_MS, waitFor } from './lib/wait.mjs'

const QR_START_PATH = '/PelmaronixServ/user/ignore/login/v1'
const QR_POLL_PATH = '/PelmaronixServ/user/ignore/login/loop/v1'
const FLUX_PATH = '/PelmaronixServ/drawing/tool/v1/flux/txt2Img'
const STATUS_PATH = '/PelmaronixServ/drawing/task/status/query/v1'
const limit = { timeout: TEST_LIMIT_MS }

describe('schedules set by the service', () => {
  let session
  let driver

  const since = () => session.service.journal.seq
  const requestsSince = (path, seq) => session.service.journal.entries({ path, since: seq })

  before(
    async () => {
      session = await startDrawSession()
      driver = session.driver
    },
    { timeout: SETUP_LIMIT_MS },
  )

  after(() => session?.stop(), limit)

  it(
    'fails a task whose polling period is past the timers, without a status request',
    limit,
    step(
      () => session.app,
      async () => {
        session.service.scenario.apply({ task: { roundPeriod: 3_000_000, roundCount: 40 } })
        await session.typePrompt('a lighthouse at dusk')
        const seq = since()
        const run = await watchedRun(session, { shots: 'schedule-huge-polling-period' })
        assert.equal(run.started, true)
        assert.equal(requestsSince(FLUX_PATH, seq).length, 1)
        // A failed task keeps its code.
        const { taskId } = await pageRunState(driver)
        assert.match(taskId, /\S/)
        assert.deepEqual(await session.errorToasts(), [`任务失败！任务Id：${taskId}`])
        await sleep(2000)
        assert.equal(requestsSince(STATUS_PATH, seq).length, 0)
        session.service.scenario.apply({ task: null })
      },
    ),
  )

  // Each: the QR start reply's period; the page shows the failed start's
  // toast and sends no poll and no second start.
  for (const roundPeriod of [3_000_000, 0.001]) {
    it(
      `fails a QR sign-in whose period is ${roundPeriod} s, without polling`,
      limit,
      step(
        () => session.app,
        async () => {
          session.service.scenario.apply({ qr: { roundStart: 0, roundPeriod, roundCount: 30 } })
          const seq = since()
          // The sign-in page, shown or loaded anew: it starts a QR sign-in at once.
          await driver
            .executeScript(
              `localStorage.removeItem('token');
               if (location.hash === '#/login') location.reload();
               else location.hash = '#/login';`,
            )
            .catch(() => {})
          await waitFor(() => requestsSince(QR_START_PATH, seq).length >= 1, { message: 'the QR start request' })
          await waitFor(async () => (await session.errorToasts()).includes('获取二维码失败,请稍后重试'), {
            message: "the failed start's toast",
          })
          await sleep(4000)
          assert.equal(requestsSince(QR_START_PATH, seq).length, 1)
          assert.equal(requestsSince(QR_POLL_PATH, seq).length, 0)
          await screenshotWhilePainting(driver, `schedule-qr-period-${roundPeriod}`)
        },
      ),
    )
  }
})
