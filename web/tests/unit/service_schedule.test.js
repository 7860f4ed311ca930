// The guard on the delays a service reply sets: a period between the floor
// and the timers' largest delay, a wait from none to that delay.
import { describe, expect, it } from 'vitest'
import { LONGEST_DELAY_MS, SHORTEST_PERIOD_MS, periodMs, waitMs } from '@/utils/service_schedule'

describe('delays from a service reply', () => {
  it('bounds by the floor and the timers’ largest delay', () => {
    expect(SHORTEST_PERIOD_MS).toBe(100)
    expect(LONGEST_DELAY_MS).toBe(2147483647)
  })

  // seconds, the period in ms, the wait in ms (null: not followed)
  it.each([
    [2, 2000, 2000],
    [0.4, 400, 400],
    [0.1, 100, 100],
    [0.099, null, 99],
    [0.001, null, 1],
    [0, null, 0],
    [-1, null, null],
    [2147483.647, 2147483647, 2147483647],
    [2147483.648, null, null],
    [3_000_000, null, null],
    [Infinity, null, null],
    [NaN, null, null],
    ['2', null, null],
    [null, null, null],
    [undefined, null, null],
  ])('%j s: period %j, wait %j', (seconds, period, wait) => {
    expect(periodMs(seconds)).toBe(period)
    expect(waitMs(seconds)).toBe(wait)
  })
})
