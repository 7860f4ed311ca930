// The drawing run's pure pieces: selection data, status replies, the polling
// plan, the audit, placement messages, the log record and the flux request.
import { describe, expect, it } from 'vitest'
import { buildLogRecord, sendLogRecord, timingFieldsOf } from '@/views/draw/log_record'
import { pollingPlan, readStatusReply } from '@/views/draw/polling'
import { addressesOf, auditResults, placedIndex, savedFileCount } from '@/views/draw/placement'
import { buildFluxRequest } from '@/views/draw/requests/flux'
import { sizeRefusal } from '@/views/draw/requests/size'
import { safeJson } from '@/views/draw/safe_json'
import { parseSelection, placementBox } from '@/views/draw/selection'
import { MemoryStorage, flush } from './draw_run_support'

describe('selection data', () => {
  it.each([
    ['10,20,110,70,0,0,200,100', { position: { x: 10, y: 20, width: 100, height: 50, pxWidth: 200, pxHeight: 100 } }],
    ['0.5,1.25,10.5,3,0,0,30,8', { position: { x: 0.5, y: 1.25, width: 10, height: 1.75, pxWidth: 30, pxHeight: 8 } }],
    ['-5,-5,5,5,0,0,10,10', { position: { x: -5, y: -5, width: 10, height: 10, pxWidth: 10, pxHeight: 10 } }],
    ['1000', { code: '1000', text: '请在Photoshop中选择区域！' }],
    ['1006', { code: '1006', text: '没有找到活动文档' }],
    ['1009', { invalid: true }],
    [' 1000', { invalid: true }],
    ['1,2,3,4,5,6,7', { invalid: true }],
    ['1,2,3,4,5,6,7,8,9', { invalid: true }],
    ['1,2,3,four,5,6,7,8', { invalid: true }],
    ['1,2,3,,5,6,7,8', { invalid: true }],
    ['1,2,3,Infinity,5,6,7,8', { invalid: true }],
    ['0x10,2,3,4,5,6,7,8', { invalid: true }],
    ['', { invalid: true }],
    [null, { invalid: true }],
    [undefined, { invalid: true }],
  ])('%j', (data, expected) => {
    expect(parseSelection(data)).toEqual(expected)
  })

  it('rounds the box the placement commands take', () => {
    expect(placementBox({ x: 10.4, y: 20.5, width: 99.6, height: 50.49 })).toEqual({
      x: 10,
      y: 21,
      width: 100,
      height: 50,
    })
  })
})

describe('status replies', () => {
  const reply = (data, code = '200') => ({ code, msg: '', data })
  it.each([
    [
      reply({ taskStatus: 1, description: '排队', drawingTaskProgressVO: { progress: 0.4567 } }),
      { kind: 'running', description: '排队', progress: 45.67 },
    ],
    [
      reply({ taskStatus: '1', description: 'a', drawingTaskProgressVO: { progress: 0 } }),
      { kind: 'running', description: 'a' },
    ],
    [
      reply({ taskStatus: 1, description: 'a', drawingTaskProgressVO: { progress: 0.00001 } }),
      { kind: 'running', description: 'a' },
    ],
    [reply({ taskStatus: 1, description: 'a' }), { kind: 'running', description: 'a' }],
    [reply({ taskStatus: 3, description: 'w' }), { kind: 'waiting', description: 'w' }],
    [reply({ taskStatus: 5, description: 'w5' }), { kind: 'waiting', description: 'w5', progress: 99 }],
    [reply({ taskStatus: 4 }), 'failed'],
    [reply({ taskStatus: 'x' }), 'failed'],
    [reply({}), 'failed'],
    [reply({ taskStatus: 1 }, '500'), { kind: 'retry' }],
    ['<html>', { kind: 'retry' }],
    [null, { kind: 'retry' }],
  ])('%j', (given, expected) => {
    const decision = readStatusReply(given)
    if (expected === 'failed') expect(decision).toEqual({ kind: 'failed', reply: given })
    else expect(decision).toEqual(expected)
  })

  it('reads a done task with its reply', () => {
    const done = reply({ taskStatus: 2, result: [] })
    expect(readStatusReply(done)).toEqual({ kind: 'done', reply: done })
  })

  it.each([
    [3, 2, { limit: 3, intervalMs: 2000 }],
    ['3', '2', { limit: 3, intervalMs: 2000 }],
    // A period below a second is kept: the service sets the pace.
    [3, 0.4, { limit: 3, intervalMs: 400 }],
    [3, 0.1, { limit: 3, intervalMs: 100 }],
    [3, 2147483.647, { limit: 3, intervalMs: 2147483647 }],
    [2.7, 1, { limit: 2, intervalMs: 1000 }],
    // A limit of 0 or less is reached at the first status request.
    [0, 2, { limit: 0, intervalMs: 2000 }],
    [-1, 2, { limit: 0, intervalMs: 2000 }],
    // A period a timer cannot keep: the task cannot be followed.
    [3, 0, null],
    [3, -4, null],
    [3, 0.001, null],
    [3, 0.099, null],
    [3, 3_000_000, null],
    [3, 2147483.648, null],
    [3, 'soon', null],
    [3, '', null],
    [3, true, null],
    [3, undefined, null],
    [3, null, null],
    // No limit: the task cannot be followed either.
    [undefined, 2, null],
    [null, 2, null],
    ['', 2, null],
    ['many', 2, null],
  ])('polling plan for roundCount %j and roundPeriod %j', (count, period, expected) => {
    expect(pollingPlan(count, period)).toEqual(expected)
  })
})

describe('results', () => {
  it.each([
    [[true, true, true, true], 4, 0],
    [[true, false, true, false], 2, 2],
    [[false, false], 0, 2],
    [[true, undefined, 'true', 1], 1, 3],
  ])('audit %j keeps %i', (flags, kept, dropped) => {
    const list = flags.map((flag, index) => ({ targetImageUrl: `u${index}`, imageAuditStatus: flag }))
    const outcome = auditResults(list)
    expect(outcome.kept).toHaveLength(kept)
    expect(outcome.dropped).toBe(dropped)
  })

  it('counts a missing list as empty', () => {
    expect(auditResults(undefined)).toEqual({ kept: [], dropped: 0 })
    expect(auditResults({ not: 'a list' })).toEqual({ kept: [], dropped: 0 })
  })

  it('takes addresses from audited items or from a plain list', () => {
    expect(addressesOf([{ targetImageUrl: 'a' }, { targetImageUrl: 'b' }], true)).toEqual(['a', 'b'])
    expect(addressesOf(['a', 'b'], false)).toEqual(['a', 'b'])
  })

  it.each([
    ['/d/qmv_1_1000.png;/d/qmv_1_2000.png', 2],
    ['C:\\out\\qmv_1_1000.png', 1],
    ['', 0],
    [null, 0],
  ])('saved files in %j: %i', (data, count) => {
    expect(savedFileCount(data)).toBe(count)
  })

  it.each([
    ['0', 0],
    ['12', 12],
    ['-1', null],
    ['1.5', null],
    ['1000x', null],
    ['', null],
    [3, null],
  ])('placement index %j', (data, index) => {
    expect(placedIndex(data)).toBe(index)
  })
})

describe('flux request', () => {
  const base = { promptValue: 'cat', quality: '2', dimensions: { checked: false, widthValue: 512, heightValue: 512 } }
  const selection = { x: 0, y: 0, width: 100, height: 100, pxWidth: 300, pxHeight: 400 }
  const build = (inputs, position = selection) => {
    const events = []
    const outcome = buildFluxRequest({ inputs, position, report: (ui, element) => events.push([ui, element]) })
    return { ...outcome, events }
  }

  it('sends the prompt alone, the typed size as held and the quality', () => {
    const typed = { ...base, dimensions: { checked: false, widthValue: '768', heightValue: 512 } }
    const outcome = build(typed)
    expect(JSON.stringify(outcome.body)).toBe(
      '{"prompt":"cat","targetImgHigh":512,"targetImgWidth":"768","quality":"2"}',
    )
    expect(outcome.events).toEqual([['flux文生图', 'flux文生图']])
  })

  it('follows the selection and reports it', () => {
    const outcome = build({ ...base, dimensions: { checked: true, widthValue: '-', heightValue: '-' } })
    expect(outcome.body).toMatchObject({ targetImgWidth: 300, targetImgHigh: 400 })
    expect(outcome.events).toEqual([
      ['flux文生图', 'flux文生图'],
      ['跟随选区', '跟随选区'],
    ])
  })

  it('refuses a followed selection 2048 pixels wide and one 200 pixels wide', () => {
    const follow = { ...base, dimensions: { checked: true } }
    expect(build(follow, { ...selection, pxWidth: 2048 })).toMatchObject({ refusal: '宽高不得大于1024' })
    expect(build(follow, { ...selection, pxWidth: 200 })).toMatchObject({ refusal: '宽高不得小于256' })
  })

  it.each([
    [1025, 512, 256, '宽高不得大于1024'],
    [1024, 1024, 256, null],
    [256, 256, 256, null],
    [255, 512, 256, '宽高不得小于256'],
    [512, '255', 256, '宽高不得小于256'],
    [128, 128, 128, null],
    [127, 128, 128, '宽高不得小于128'],
    [100, 2000, 128, '宽高不得大于1024'],
    ['', 512, 256, '宽高不得小于256'],
    ['-', 512, 256, '宽高不得小于256'],
  ])('size %j x %j with minimum %i', (width, height, min, expected) => {
    expect(sizeRefusal(width, height, min)).toBe(expected)
  })
})

describe('log record', () => {
  const timings = {
    ps_status_time: 12,
    position_time: 30,
    picture_upload_time: 0,
    request_time: 4000,
    picture_download_time: 300,
    picture_paint_time: 900,
    total_time: 5300,
    polling_time: 3900,
    mask_origin_time: 77,
  }
  const now = new Date(2026, 0, 5, 7, 8, 9, 45)

  it('writes the fields in order with the generation timings', () => {
    const storage = new MemoryStorage({ username: '周岚', photoshop_path: 'C:\\PS\\Photoshop.exe' })
    const record = buildLogRecord({
      mode: 'fluxVincentianPicture',
      prompt: 'cat',
      responseText: 'done',
      taskId: 'T-9',
      timings,
      storage,
      productId: 'p',
      now,
    })
    expect(Object.keys(record)).toEqual([
      'draw_type',
      'user_id',
      'input_str',
      'response_str',
      'datetime',
      'product_id',
      'task_id',
      'photoshop_path',
      'client_version',
      'ps_status_time',
      'position_time',
      'picture_upload_time',
      'request_time',
      'picture_download_time',
      'picture_paint_time',
      'total_time',
      'polling_time',
    ])
    expect(record).toMatchObject({
      user_id: '周岚',
      datetime: '2026-01-05 07:08:09.045',
      task_id: 'T-9',
      photoshop_path: 'C:\\PS\\Photoshop.exe',
      client_version: '1.1.38',
    })
  })

  it.each([
    [{ username: '周岚', accountPhone: '13800138000' }, '周岚'],
    [{ username: 'null', accountPhone: '13800138000' }, '13800138000'],
    [{ username: 'undefined', accountPhone: '13800138000' }, '13800138000'],
    [{ username: '', accountPhone: '13800138000' }, '13800138000'],
    [{ accountPhone: '' }, undefined],
    [{}, undefined],
  ])('user_id from %j', (stored, expected) => {
    const record = buildLogRecord({ mode: 'style', storage: new MemoryStorage(stored), timings, now })
    expect(record.user_id).toBe(expected)
    if (expected === undefined) expect(JSON.stringify(record)).not.toContain('user_id')
    expect(record.photoshop_path).toBe('未获取到路径')
    expect(record.task_id).toBe('')
  })

  it.each([
    ['redraw', ['mask_origin_time'], ['position_time']],
    ['erase', ['mask_origin_time'], ['position_time']],
    ['resolution', ['position_time'], ['mask_origin_time']],
    ['style', [], ['ps_status_time', 'total_time']],
  ])('%s carries its own timings', (mode, present, absent) => {
    const record = buildLogRecord({ mode, storage: new MemoryStorage(), timings, now })
    for (const field of present) expect(record).toHaveProperty(field)
    for (const field of absent) expect(record).not.toHaveProperty(field)
    expect(Object.keys(record).slice(9)).toEqual(timingFieldsOf(mode))
  })

  it('journals exactly the posted text when the post fails, and nothing when it goes through', async () => {
    const kept = []
    const invoke = (name, args) => {
      kept.push([name, args])
      return Promise.resolve(null)
    }
    sendLogRecord('{"a":1}', { post: () => Promise.reject(new Error('Request timed out')), invoke })
    sendLogRecord('{"b":2}', { post: () => Promise.resolve({}), invoke })
    sendLogRecord('{"c":3}', {
      post: () => {
        throw new Error('no collector')
      },
      invoke,
    })
    await flush()
    expect(kept.map(([name, args]) => `${name} ${args.params}`).sort()).toEqual([
      'save_failed_request {"a":1}',
      'save_failed_request {"c":3}',
    ])
  })

  it('never throws while writing failure texts', () => {
    const circular = { a: 1 }
    circular.self = circular
    expect(safeJson(circular)).toBe('{}')
    expect(safeJson(new Error('x'))).toBe('{}')
    expect(safeJson(undefined)).toBe('{}')
    expect(safeJson(10n)).toBe('{}')
    expect(safeJson(500)).toBe('500')
    expect(safeJson('a "quoted" text')).toBe('"a \\"quoted\\" text"')
  })
})

describe('save folder', () => {
  it('stores the Downloads folder only when no folder is stored, also after the look-up', async () => {
    const { ensureSaveFolder } = await import('@/views/draw/save_folder')
    const empty = new MemoryStorage()
    expect(await ensureSaveFolder({ storage: empty, downloadDir: async () => '/home/u/Downloads' })).toBe(
      '/home/u/Downloads',
    )
    expect(empty.getItem('serverAddress')).toBe('/home/u/Downloads')

    const racing = new MemoryStorage()
    const lookUp = async () => {
      racing.setItem('serverAddress', '/chosen')
      return '/home/u/Downloads'
    }
    expect(await ensureSaveFolder({ storage: racing, downloadDir: lookUp })).toBe('/chosen')
    expect(racing.getItem('serverAddress')).toBe('/chosen')

    await expect(ensureSaveFolder({ storage: new MemoryStorage(), downloadDir: async () => '' })).rejects.toThrow()
  })
})
