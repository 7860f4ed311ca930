// Polling a generation task's status. The first status request goes out at
// once, each later one an interval after the previous reply or failure;
// after `limit` requests without an end the task counts as timed out.
import { isSuccess } from '@/api/request'
import { periodMs, roundCount } from '@/utils/service_schedule'

// How the run reads one status reply:
//   { kind: 'running', description, progress? }  progress as a percentage, only when it changes
//   { kind: 'waiting', description, progress? }  waiting in line (progress 99 for status 5)
//   { kind: 'done', reply }
//   { kind: 'failed', reply }
//   { kind: 'retry' }                             not the envelope's "200": ask again
export function readStatusReply(reply) {
  if (!isSuccess(reply)) return { kind: 'retry' }
  const data = reply.data || {}
  const status = Number(data.taskStatus)
  const description = data.description
  if (status === 1) {
    const decision = { kind: 'running', description }
    const raw = data.drawingTaskProgressVO && data.drawingTaskProgressVO.progress
    if (raw !== undefined && raw !== null && Number(raw) !== 0) {
      const percentage = Math.round(Number(raw) * 100 * 100) / 100
      if (Number.isFinite(percentage) && percentage !== 0) decision.progress = percentage
    }
    return decision
  }
  if (status === 3) return { kind: 'waiting', description }
  if (status === 5) return { kind: 'waiting', description, progress: 99 }
  if (status === 2) return { kind: 'done', reply }
  return { kind: 'failed', reply }
}

// The schedule a submit reply asks for: the polling limit and the interval
// in ms. -> { limit, intervalMs }, or null when the task cannot be followed:
// a limit that is not a number (missing too), or a period a page timer
// cannot keep. Both numbers are read as every schedule reads them
// (service_schedule). A limit of 0 or less is a limit reached at the first
// status request.
export function pollingPlan(count, roundPeriod) {
  const limit = roundCount(count)
  if (limit === null) return null
  const intervalMs = periodMs(roundPeriod)
  if (intervalMs === null) return null
  return { limit: Math.max(0, Math.floor(limit)), intervalMs }
}

// One task's polling. `query(taskCode)` sends a status request; `onReply`
// gets each decision of readStatusReply and returns true to go on; `onLimit`
// runs when the limit is exceeded. `stop()` ends it: no request goes out and
// no reply is handled after it.
export class TaskPoller {
  constructor({ taskCode, limit, intervalMs, query, onReply, onLimit, clock }) {
    Object.assign(this, { taskCode, limit, intervalMs, query, onReply, onLimit, clock })
    this.count = 0
    this.timer = null
    this.stopped = false
  }

  start() {
    this.next()
  }

  stop() {
    this.stopped = true
    if (this.timer !== null) this.clock.clearTimeout(this.timer)
    this.timer = null
  }

  next() {
    if (this.stopped) return
    this.count += 1
    if (this.count > this.limit) {
      this.stopped = true
      this.onLimit()
      return
    }
    this.query(this.taskCode).then(
      (reply) => this.handle(readStatusReply(reply)),
      () => this.handle({ kind: 'retry' }),
    )
  }

  handle(decision) {
    if (this.stopped) return
    const goOn = decision.kind === 'retry' ? true : this.onReply(decision)
    if (!goOn || this.stopped) {
      this.stopped = true
      return
    }
    this.timer = this.clock.setTimeout(() => {
      this.timer = null
      this.next()
    }, this.intervalMs)
  }
}
