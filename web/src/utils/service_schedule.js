// Delays of the schedules a service reply sets (the QR sign-in's wait and
// poll period, a task's polling interval, the control preview's tick). The
// pages' timers take at most 2^31 - 1 ms: a longer delay wraps and fires at
// once, and a tiny one fires as fast as the timers allow, so either would
// flood the service for as long as the schedule runs. Only a delay between a
// small floor and the timers' largest one is followed; anything else (zero,
// negative, not a number, too large) cannot drive a schedule, and its caller
// treats the reply as a failed start or a failed task.

// The shortest period followed, in ms.
export const SHORTEST_PERIOD_MS = 100
// The longest delay a page timer takes, in ms.
export const LONGEST_DELAY_MS = 2 ** 31 - 1

function milliseconds(seconds) {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds)) return null
  return seconds * 1000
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
