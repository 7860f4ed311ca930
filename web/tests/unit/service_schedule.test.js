// The guard on the delays a service reply sets: a period between the floor
// and the timers' largest delay, a wait from none to that delay, and one
// reading of the reply's numbers for the three schedules that take them
// (the QR sign-in, the run's polling and the control preview).
import { describe, expect, it } from 'vitest'
import { previewSchedule } from '@/components/draw/control_preview'
import {
  LONGEST_DELAY_MS,
  SHORTEST_PERIOD_MS,
  periodMs,
  roundCount,
  serviceNumber,
  waitMs,
} from '@/utils/service_schedule'
import { pollingPlan } from '@/views/draw/polling'
import { qrSchedule } from '@/views/login/qr_sign_in'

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
    ['2', 2000, 2000],
    ['0.4', 400, 400],
    ['0', null, 0],
    ['-1', null, null],
    ['0.05', null, 50],
    ['3000000', null, null],
    [null, null, null],
    [undefined, null, null],
  ])('%j s: period %j, wait %j', (seconds, period, wait) => {
    expect(periodMs(seconds)).toBe(period)
    expect(waitMs(seconds)).toBe(wait)
  })
})

describe("the service's numbers", () => {
  // A JSON number, or a text that writes a decimal number; nothing else.
  it.each([
    [3, 3],
    [0.4, 0.4],
    [-2, -2],
    ['3', 3],
    ['0.4', 0.4],
    ['.5', 0.5],
    ['2.', 2],
    ['-1', -1],
    ['+1', 1],
    [' 2 ', 2],
    ['1e1', 10],
    ['2.5E-1', 0.25],
    ['', NaN],
    ['   ', NaN],
    ['0x10', NaN],
    ['0b11', NaN],
    ['Infinity', NaN],
    ['NaN', NaN],
    ['1,5', NaN],
    ['2 s', NaN],
    ['soon', NaN],
    [true, NaN],
    [false, NaN],
    [[3], NaN],
    [{}, NaN],
    [null, NaN],
    [undefined, NaN],
  ])('%j reads as %j', (value, number) => {
    expect(serviceNumber(value)).toBe(number)
    expect(roundCount(value)).toBe(Number.isNaN(number) ? null : number)
  })
})

// Every schedule a reply sets reads its numbers through the guard, so the
// three agree on them: the same period, the same count read (each schedule
// then applies its own rule to the count: polls per QR code, the polling
// limit, the preview's ticks), and a wait read alike.
describe('the three schedules of a reply read its numbers alike', () => {
  const qr = (data) => qrSchedule({ code: 'c', roundStart: 0, roundPeriod: 2, roundCount: 3, ...data })
  const periods = (value) => [
    qr({ roundPeriod: value })?.periodMs ?? null,
    pollingPlan(3, value)?.intervalMs ?? null,
    previewSchedule(3, value)?.periodMs ?? null,
  ]

  it.each([
    [2, 2000],
    ['2', 2000],
    [0.4, 400],
    ['0.4', 400],
    [' 0.4 ', 400],
    ['1e1', 10000],
    ['0.1', 100],
    ['0.099', null],
    ['0', null],
    ['-2', null],
    ['2147483.648', null],
    ['0x2', null],
    ['2s', null],
    ['', null],
    [true, null],
    [[2], null],
    [null, null],
    [undefined, null],
  ])('roundPeriod %j: every schedule ticks every %j ms', (value, ms) => {
    expect(periods(value)).toEqual([ms, ms, ms])
  })

  // roundCount, then the QR sign-in's polls per code, the polling limit and
  // the preview's ticks (null: a failed start or task).
  it.each([
    [3, 3, 3, 3],
    ['3', 3, 3, 3],
    [' 3 ', 3, 3, 3],
    [2.5, 2.5, 2, 3],
    ['2.5', 2.5, 2, 3],
    ['1e1', 10, 10, 10],
    // A limit of 0 or less is reached at the first status request.
    [0, null, 0, null],
    ['-1', null, 0, null],
    ['', null, null, null],
    ['three', null, null, null],
    ['0x3', null, null, null],
    [[3], null, null, null],
    [true, null, null, null],
    [null, null, null, null],
    [undefined, null, null, null],
  ])('roundCount %j: QR polls %j, polling limit %j, preview ticks %j', (value, polls, limit, ticks) => {
    expect([
      qr({ roundCount: value })?.count ?? null,
      pollingPlan(value, 2)?.limit ?? null,
      previewSchedule(value, 2)?.ticks ?? null,
    ]).toEqual([polls, limit, ticks])
  })

  // roundStart: only the QR sign-in waits before its first poll; a missing
  // one is no wait.
  it.each([
    [0, 0],
    ['0', 0],
    [1.5, 1500],
    ['1.5', 1500],
    [undefined, 0],
    [null, 0],
    ['', null],
    ['soon', null],
    ['-1', null],
    ['3000000', null],
  ])('roundStart %j: the QR sign-in waits %j ms', (value, ms) => {
    expect(qr({ roundStart: value })?.startMs ?? null).toBe(ms)
  })
})
