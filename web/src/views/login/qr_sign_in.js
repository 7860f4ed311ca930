// The QR sign-in schedule: a start request issues a code, then after
// `roundStart` seconds a poll every `roundPeriod` seconds; after `roundCount`
// polls it starts again with a new code. `stop()` ends it for good: no start,
// wait or poll runs after it and replies still on their way are ignored.
export const QR_START_PATH = '/PelmaronixServ/user/ignore/login/v1'
export const QR_POLL_PATH = '/PelmaronixServ/user/ignore/login/loop/v1'

export class QrSignIn {
  // request(path, body) -> promise of the service's reply envelope;
  // draw(info) puts the code's picture up; signedIn(data) completes a sign-in
  // (returns false when the reply cannot sign in); startFailed() reports a
  // start that did not reach the service.
  constructor({ request, draw, signedIn, startFailed, timers = globalThis }) {
    this.request = request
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
    this.request(QR_START_PATH, { channelType: 1, tenantCode: 'PS-SD', applicationType: 1 }).then(
      (reply) => {
        if (this.stopped || !reply || reply.code !== '200' || !reply.data) return
        const { info, code, roundStart, roundPeriod, roundCount } = reply.data
        Promise.resolve(this.draw(info)).catch((error) => console.error(error))
        this.schedule(code, roundStart, roundPeriod, roundCount)
      },
      (error) => {
        if (this.stopped) return
        console.error(error)
        this.startFailed()
      },
    )
  }

  schedule(code, roundStart, roundPeriod, roundCount) {
    let polls = 0
    this.wait = this.timers.setTimeout(() => {
      this.wait = null
      this.interval = this.timers.setInterval(() => {
        polls += 1
        this.poll(code)
        if (polls >= roundCount) {
          this.clearTimers()
          this.start()
        }
      }, roundPeriod * 1000)
    }, roundStart * 1000)
  }

  poll(code) {
    this.request(QR_POLL_PATH, { code }).then(
      (reply) => {
        if (this.stopped || !reply || reply.code !== '200') return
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
