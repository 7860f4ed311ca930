// The QR sign-in schedule: a start request issues a code, then after
// `roundStart` seconds a poll every `roundPeriod` seconds; after `roundCount`
// polls it starts again with a new code. `stop()` ends it for good: no start,
// wait or poll runs after it and replies still on their way are ignored.
import { isSuccess } from '@/api/request'
import { pollQrSignIn, startQrSignIn } from '@/api/user'
import { periodMs, roundCount, waitMs } from '@/utils/service_schedule'

// The schedule of a successful start reply's data, or null when it cannot
// drive one: a count that is not a positive number would never end a round,
// and a period or wait a page timer cannot keep (see service_schedule) would
// poll as fast as the timers allow. The numbers are read as every schedule
// reads them (service_schedule).
export function qrSchedule(data) {
  if (!data || typeof data !== 'object') return null
  const { code, roundStart } = data
  const count = roundCount(data.roundCount)
  if (count === null || count <= 0) return null
  const pollMs = periodMs(data.roundPeriod)
  // A missing wait means none.
  const startMs = roundStart === undefined || roundStart === null ? 0 : waitMs(roundStart)
  if (pollMs === null || startMs === null) return null
  return { code, startMs, periodMs: pollMs, count }
}

export class QrSignIn {
  // draw(info) puts the code's picture up; signedIn(data) completes a sign-in
  // (returns false when the reply cannot sign in); startFailed() reports a
  // start that failed (no reply, or a reply that cannot drive a schedule).
  // `api` holds the two service calls and `timers` the clock, for tests.
  constructor({
    draw,
    signedIn,
    startFailed,
    api = { start: startQrSignIn, poll: pollQrSignIn },
    timers = globalThis,
  }) {
    this.api = api
    this.draw = draw
    this.signedIn = signedIn
    this.startFailed = startFailed
    this.timers = timers
    this.stopped = false
    this.wait = null
    this.interval = null
  }

  start() {
    if (this.stopped) return
    this.api.start().then(
      (reply) => {
        // A refusal leaves the page without a code and without a new attempt.
        if (this.stopped || !isSuccess(reply)) return
        const schedule = qrSchedule(reply.data)
        if (!schedule) {
          console.error('QR start reply without a usable schedule', reply.data)
          this.startFailed()
          return
        }
        Promise.resolve(this.draw(reply.data.info)).catch((error) => console.error(error))
        this.schedule(schedule)
      },
      (error) => {
        if (this.stopped) return
        console.error(error)
        this.startFailed()
      },
    )
  }

  schedule({ code, startMs, periodMs, count }) {
    let polls = 0
    this.wait = this.timers.setTimeout(() => {
      this.wait = null
      this.interval = this.timers.setInterval(() => {
        polls += 1
        this.poll(code)
        if (polls >= count) {
          this.clearTimers()
          this.start()
        }
      }, periodMs)
    }, startMs)
  }

  poll(code) {
    this.api.poll(code).then(
      (reply) => {
        if (this.stopped || !isSuccess(reply)) return
        if (this.signedIn(reply.data) !== false) this.stop()
      },
      (error) => {
        if (!this.stopped) console.error(error)
      },
    )
  }

  clearTimers() {
    if (this.wait !== null) this.timers.clearTimeout(this.wait)
    if (this.interval !== null) this.timers.clearInterval(this.interval)
    this.wait = null
    this.interval = null
  }

  stop() {
    this.stopped = true
    this.clearTimers()
  }
}
