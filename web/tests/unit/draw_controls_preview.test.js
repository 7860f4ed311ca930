// The control slots' preview: the checks before it, the timer a preview
// reply asks for, how each status reply is read and what it may do, and whole
// previews against a scripted service, overlapping ones included.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  ControlPreview,
  PREVIEW_TEXTS,
  failureText,
  previewRefusal,
  previewSchedule,
  readPreviewStatus,
  statusActions,
} from '@/components/draw/control_preview'

const IMAGE = 'data:image/png;base64,iVBORw0KGgo='
const ok = (data) => ({ code: '200', msg: 'ok', data })

describe('before a preview', () => {
  it.each([
    [{ controlImageUrl: '', preprocessor: '' }, '请上传图片'],
    [{ controlImageUrl: '', preprocessor: 'canny' }, '请上传图片'],
    [{ controlImageUrl: IMAGE, preprocessor: '' }, '请选择预处理器'],
    [{ controlImageUrl: IMAGE, preprocessor: 'canny' }, null],
    [undefined, '请上传图片'],
  ])('%j is refused with %j', (slot, text) => {
    expect(previewRefusal(slot)).toBe(text)
  })
})

describe('the schedule a preview reply asks for', () => {
  it.each([
    [3, 1, { ticks: 3, periodMs: 1000 }],
    ['3', '2', { ticks: 3, periodMs: 2000 }],
    [2.5, 0.5, { ticks: 3, periodMs: 500 }],
    [1, 1, { ticks: 1, periodMs: 1000 }],
    [0, 1, null],
    [-2, 1, null],
    [3, 0, null],
    [3, -1, null],
    ['abc', 1, null],
    [3, 'soon', null],
    [null, 1, null],
    [3, undefined, null],
    ['', 1, null],
    [true, 1, null],
    [Infinity, 1, null],
    // Periods a page timer cannot keep: too short, or longer than its
    // largest delay (which would wrap and fire at once).
    [3, 0.001, null],
    [3, 0.05, null],
    [3, 3_000_000, null],
    [3, 2147483.648, null],
    [3, 0.1, { ticks: 3, periodMs: 100 }],
    [3, 2147483.647, { ticks: 3, periodMs: 2147483647 }],
  ])('roundCount %j and roundPeriod %j give %j', (count, period, schedule) => {
    expect(previewSchedule(count, period)).toEqual(schedule)
  })
})

describe('failure texts', () => {
  it.each([
    [502, '502'],
    [new Error('Request timed out'), 'Request timed out'],
    [new TypeError('Failed to fetch'), 'Failed to fetch'],
  ])('%j shows as %j', (failure, text) => {
    expect(failureText(failure)).toBe(text)
  })
})

describe('status replies', () => {
  it.each([
    [ok({ taskStatus: 1 }), { kind: 'running' }],
    [ok({ taskStatus: '3' }), { kind: 'running' }],
    [ok({ taskStatus: 5 }), { kind: 'running' }],
    [
      ok({ taskStatus: 2, imageData: ['http://a/1.png', 'http://a/2.png'] }),
      { kind: 'done', imageUrl: 'http://a/1.png' },
    ],
    [ok({ taskStatus: '2', imageData: [] }), { kind: 'done', imageUrl: null }],
    [ok({ taskStatus: 4 }), { kind: 'failed' }],
    [ok({}), { kind: 'failed' }],
    [ok(null), { kind: 'failed' }],
    [
      { code: '500', msg: '预处理失败' },
      { kind: 'refused', message: '预处理失败' },
    ],
    ['<html>busy</html>', { kind: 'refused', message: null }],
  ])('%j reads as %j', (reply, outcome) => {
    expect(readPreviewStatus(reply)).toEqual(outcome)
  })

  // What a reply does depends on whether its preview is still the current
  // one and still the latest of its slot.
  const done = { kind: 'done', imageUrl: 'http://a/1.png' }
  const refused = { kind: 'refused', message: '预处理失败' }
  it.each([
    ['running', { kind: 'running' }, true, true, { goOn: true, image: null, endLoading: false, toast: null }],
    ['done, current', done, true, true, { goOn: false, image: 'http://a/1.png', endLoading: true, toast: null }],
    [
      'done, a newer preview in another slot',
      done,
      false,
      true,
      { goOn: false, image: 'http://a/1.png', endLoading: false, toast: null },
    ],
    [
      'done, a newer preview in its slot',
      done,
      false,
      false,
      { goOn: false, image: null, endLoading: false, toast: null },
    ],
    ['failed status', { kind: 'failed' }, true, true, { goOn: false, image: null, endLoading: true, toast: null }],
    ['refused, current', refused, true, true, { goOn: false, image: null, endLoading: true, toast: '预处理失败' }],
    ['refused, not current', refused, false, true, { goOn: false, image: null, endLoading: false, toast: null }],
    [
      'refused without envelope',
      { kind: 'refused', message: null },
      true,
      true,
      { goOn: false, image: null, endLoading: true, toast: null },
    ],
    ['unanswered', { kind: 'unanswered' }, true, true, { goOn: false, image: null, endLoading: true, toast: null }],
  ])('%s', (_name, outcome, current, latestOfSlot, actions) => {
    expect(statusActions(outcome, { current, latestOfSlot })).toEqual(actions)
  })
})

// ---- whole previews ------------------------------------------------------

// The service as a script: each call takes the next answer of its list
// (a reply, or { fail } to reject), or waits while the list is empty.
const UPLOADED = ok(['http://cdn/control.jpg'])

function scriptedService({ upload = [UPLOADED, UPLOADED, UPLOADED], start = [], status = [] } = {}) {
  const calls = { upload: [], start: [], status: [] }
  const waiting = []
  const answer = (list, name) => (arg) => {
    calls[name].push(arg)
    if (list.length === 0) return new Promise((resolve, reject) => waiting.push({ name, resolve, reject }))
    const next = list.shift()
    return next && next.fail !== undefined ? Promise.reject(next.fail) : Promise.resolve(next)
  }
  return {
    calls,
    waiting,
    api: {
      uploadImages: answer(upload, 'upload'),
      startControlPreview: answer(start, 'start'),
      queryTaskStatus: answer(status, 'status'),
    },
  }
}

// The owner's side of previews, as the control slots keep it.
function owner(api) {
  const state = { loading: false, images: [null, null, null], toasts: [], current: null, bySlot: [null, null, null] }
  const clock = { setInterval: (fn, ms) => setInterval(fn, ms), clearInterval: (id) => clearInterval(id) }
  state.preview = (slotIndex, preprocessor = 'canny') => {
    const preview = new ControlPreview({
      slotIndex,
      file: new File(['x'], 'originImage.jpg', { type: 'image/png' }),
      preprocessor,
      api,
      clock,
      standing: () => ({ current: state.current === preview, latestOfSlot: state.bySlot[slotIndex] === preview }),
      onImage: (index, url) => {
        state.images[index] = url
      },
      onEnd: () => {
        state.loading = false
      },
      toast: { error: (text) => state.toasts.push(text) },
    })
    state.current = preview
    state.bySlot[slotIndex] = preview
    state.loading = true
    preview.start()
    return preview
  }
  return state
}

const started = (roundCount = 3, roundPeriod = 1, taskCode = 'T1') =>
  ok({ taskCode, roundCount, roundPeriod, roundStart: 0 })

describe('a whole preview', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('uploads the image, starts the preview and shows the picture at status 2 (1, 1, 2)', async () => {
    const service = scriptedService({
      start: [started(5, 2)],
      status: [ok({ taskStatus: 1 }), ok({ taskStatus: 1 }), ok({ taskStatus: 2, imageData: ['http://cdn/p.png'] })],
    })
    const state = owner(service.api)
    state.preview(1, 'depth_midas')
    await vi.advanceTimersByTimeAsync(0)
    expect(service.calls.upload[0].map((file) => file.name)).toEqual(['originImage.jpg'])
    expect(service.calls.start).toEqual([{ preprocessor: 'depth_midas', controlImage: 'http://cdn/control.jpg' }])
    // roundStart plays no part: the first tick is one period after the reply.
    await vi.advanceTimersByTimeAsync(1999)
    expect(service.calls.status).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(service.calls.status).toEqual(['T1'])
    await vi.advanceTimersByTimeAsync(4000)
    expect(service.calls.status).toEqual(['T1', 'T1', 'T1'])
    expect(state.images).toEqual([null, 'http://cdn/p.png', null])
    expect(state.loading).toBe(false)
    await vi.advanceTimersByTimeAsync(10000)
    expect(service.calls.status).toHaveLength(3)
    expect(state.toasts).toEqual([])
  })

  it('ends quietly when the ticks run out (all 1), without waiting for the last reply', async () => {
    const service = scriptedService({ start: [started(3, 1)], status: [ok({ taskStatus: 1 }), ok({ taskStatus: 1 })] })
    const state = owner(service.api)
    state.preview(0)
    await vi.advanceTimersByTimeAsync(2000)
    expect(state.loading).toBe(true)
    await vi.advanceTimersByTimeAsync(1000)
    // The third status request is still unanswered; loading has ended.
    expect(service.calls.status).toHaveLength(3)
    expect(service.waiting).toHaveLength(1)
    expect(state.loading).toBe(false)
    service.waiting[0].resolve(ok({ taskStatus: 1 }))
    await vi.advanceTimersByTimeAsync(5000)
    expect(service.calls.status).toHaveLength(3)
    expect([state.images, state.toasts]).toEqual([[null, null, null], []])
  })

  it('still shows the picture of the last tick when its reply comes after the end', async () => {
    const service = scriptedService({ start: [started(1, 1)] })
    const state = owner(service.api)
    state.preview(0)
    await vi.advanceTimersByTimeAsync(1000)
    expect(state.loading).toBe(false)
    service.waiting[0].resolve(ok({ taskStatus: 2, imageData: ['http://cdn/late.png'] }))
    await vi.advanceTimersByTimeAsync(0)
    expect(state.images[0]).toBe('http://cdn/late.png')
  })

  // Each row: the status reply (or a failure) that ends the preview, and the
  // toasts shown.
  it.each([
    ['status 4', ok({ taskStatus: 4 }), []],
    ['status reply refused', { code: '500', msg: '预处理失败' }, ['预处理失败']],
    ['status request failed', { fail: 502 }, []],
    ['status reply no envelope', '<html>busy</html>', []],
  ])('%s ends it at once', async (_name, reply, toasts) => {
    const service = scriptedService({ start: [started(10, 1)], status: [ok({ taskStatus: 3 }), reply] })
    const state = owner(service.api)
    state.preview(0)
    await vi.advanceTimersByTimeAsync(2000)
    expect(state.loading).toBe(false)
    await vi.advanceTimersByTimeAsync(5000)
    expect(service.calls.status).toHaveLength(2)
    expect([state.images, state.toasts]).toEqual([[null, null, null], toasts])
  })

  // Each row: the upload and preview answers, the toast, and how many
  // preview requests went out.
  it.each([
    ['upload refused', { upload: [{ code: '413', msg: '图片过大' }] }, '图片过大', 0],
    ['upload failed', { upload: [{ fail: 502 }] }, '502', 0],
    ['upload timed out', { upload: [{ fail: new Error('Request timed out') }] }, 'Request timed out', 0],
    ['upload names no address', { upload: [ok([])] }, PREVIEW_TEXTS.noAddress, 0],
    ['upload reply no envelope', { upload: ['<html/>'] }, PREVIEW_TEXTS.noAddress, 0],
    ['preview refused', { start: [{ code: '400', msg: '预处理器无效' }] }, '预处理器无效', 1],
    ['preview failed', { start: [{ fail: new TypeError('Failed to fetch') }] }, 'Failed to fetch', 1],
    ['preview without a task code', { start: [ok({ roundCount: 3, roundPeriod: 1 })] }, PREVIEW_TEXTS.badTask, 1],
    ['preview with period 0', { start: [started(3, 0)] }, PREVIEW_TEXTS.badTask, 1],
    ['preview with a period past the timers', { start: [started(3, 3_000_000)] }, PREVIEW_TEXTS.badTask, 1],
    ['preview with a period of a millisecond', { start: [started(3, 0.001)] }, PREVIEW_TEXTS.badTask, 1],
    ['preview with a negative count', { start: [started(-1, 1)] }, PREVIEW_TEXTS.badTask, 1],
    ['preview with a count that is no number', { start: [started('many', 1)] }, PREVIEW_TEXTS.badTask, 1],
  ])('%s: error toast, loading ends, no status request', async (_name, script, toast, previews) => {
    const service = scriptedService(script)
    const state = owner(service.api)
    state.preview(0)
    await vi.advanceTimersByTimeAsync(10000)
    expect(state.toasts).toEqual([toast])
    expect(state.loading).toBe(false)
    expect(service.calls.start).toHaveLength(previews)
    expect(service.calls.status).toEqual([])
  })
})

describe('overlapping previews', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it("a late picture lands in its own slot and leaves the newer preview's loading alone", async () => {
    const service = scriptedService({ start: [started(1, 1, 'A'), started(5, 1, 'B')] })
    const state = owner(service.api)
    state.preview(0)
    await vi.advanceTimersByTimeAsync(1000)
    expect(state.loading).toBe(false)
    const lateReply = service.waiting.shift()
    state.preview(1)
    await vi.advanceTimersByTimeAsync(0)
    expect(state.loading).toBe(true)
    lateReply.resolve(ok({ taskStatus: 2, imageData: ['http://cdn/a.png'] }))
    await vi.advanceTimersByTimeAsync(0)
    expect(state.images).toEqual(['http://cdn/a.png', null, null])
    expect(state.loading).toBe(true)
    await vi.advanceTimersByTimeAsync(1000)
    service.waiting.shift().resolve(ok({ taskStatus: 2, imageData: ['http://cdn/b.png'] }))
    await vi.advanceTimersByTimeAsync(0)
    expect(state.images).toEqual(['http://cdn/a.png', 'http://cdn/b.png', null])
    expect(state.loading).toBe(false)
  })

  it("a stale preview's refusal shows nothing and ends nothing", async () => {
    const service = scriptedService({ start: [started(1, 1, 'A'), started(5, 1, 'B')] })
    const state = owner(service.api)
    state.preview(0)
    await vi.advanceTimersByTimeAsync(1000)
    const lateReply = service.waiting.shift()
    state.preview(1)
    await vi.advanceTimersByTimeAsync(0)
    lateReply.resolve({ code: '500', msg: '预处理失败' })
    await vi.advanceTimersByTimeAsync(0)
    expect([state.toasts, state.loading]).toEqual([[], true])
  })

  it('an older picture does not replace that of a newer preview of the same slot', async () => {
    const service = scriptedService({ start: [started(1, 1, 'A'), started(5, 1, 'B')] })
    const state = owner(service.api)
    state.preview(2)
    await vi.advanceTimersByTimeAsync(1000)
    const lateReply = service.waiting.shift()
    state.preview(2, 'lineart')
    await vi.advanceTimersByTimeAsync(1000)
    service.waiting.shift().resolve(ok({ taskStatus: 2, imageData: ['http://cdn/new.png'] }))
    await vi.advanceTimersByTimeAsync(0)
    lateReply.resolve(ok({ taskStatus: 2, imageData: ['http://cdn/old.png'] }))
    await vi.advanceTimersByTimeAsync(0)
    expect(state.images[2]).toBe('http://cdn/new.png')
  })

  it('a stopped preview sends nothing more and handles no reply', async () => {
    const service = scriptedService({ start: [started(5, 1)] })
    const state = owner(service.api)
    const preview = state.preview(0)
    await vi.advanceTimersByTimeAsync(1000)
    preview.stop()
    service.waiting.shift().resolve(ok({ taskStatus: 2, imageData: ['http://cdn/p.png'] }))
    await vi.advanceTimersByTimeAsync(5000)
    expect(service.calls.status).toHaveLength(1)
    expect(state.images).toEqual([null, null, null])
  })
})
