// Delays of the schedules a service reply sets (the QR sign-in's wait and
// poll period, a task's polling interval, the control preview's tick). The
// pages' timers take at most 2^31 - 1 ms: a longer delay wraps and fires at
// once, and a tiny one fires as fast as the timers allow, so either would
// flood the service for as long as the schedule runs. Only a delay between a
// small floor and the timers' largest one is followed; anything else (zero,
// negative, not a number, too large) cannot drive a schedule, and its caller
// treats the reply as a failed start or a failed task.
//
// All three schedules read the reply's `roundStart`, `roundPeriod` and
// `roundCount` here, so they agree on what counts as a number: a JSON number,
// or a text that writes a decimal number ("0.4", "3", " 2 ", "1e1"), as a
// service that sends its numbers as texts writes them. Anything else
// (missing, an empty or blank text, true or false, a list, a hexadecimal or
// other text) is no number.

// The shortest period followed, in ms.
export const SHORTEST_PERIOD_MS = 100
// The longest delay a page timer takes, in ms.
export const LONGEST_DELAY_MS = 2 ** 31 - 1

const DECIMAL_TEXT = /^\s*[-+]?(\d+\.?\d*|\.\d+)(e[-+]?\d+)?\s*$/i

// A number of a service reply, or NaN when the field holds none.
export function serviceNumber(value) {
  if (typeof value === 'number') return value
  if (typeof value === 'string' && DECIMAL_TEXT.test(value)) return Number(value)
  return NaN
}

// A round count of a reply (polls, status requests or ticks before the
// schedule ends) as a finite number, or null when it is none. What a count
// of 0 or less, or a fraction, means is each schedule's own rule.
export function roundCount(value) {
  const count = serviceNumber(value)
  return Number.isFinite(count) ? count : null
}

function milliseconds(value) {
  const seconds = serviceNumber(value)
  return Number.isFinite(seconds) ? seconds * 1000 : null
}

// A repeating period given in seconds, in ms; null when it cannot be followed.
export function periodMs(seconds) {
  const ms = milliseconds(seconds)
  return ms !== null && ms >= SHORTEST_PERIOD_MS && ms <= LONGEST_DELAY_MS ? ms : null
}

// A one-off wait given in seconds, in ms: 0 is no wait; null when it cannot
// be followed (negative, not a number, too large).
export function waitMs(seconds) {
  const ms = milliseconds(seconds)
  return ms !== null && ms >= 0 && ms <= LONGEST_DELAY_MS ? ms : null
}
