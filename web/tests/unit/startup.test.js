// @vitest-environment node
// The window's start-up steps and focus check as plain JavaScript, with a
// scripted bridge and request function and no page at all.
import { describe, expect, it, vi } from 'vitest'
import { createFrameStartup } from '@/app/startup'

const RETRY_URL = '/api/photoshop/collect'

// A scripted bridge: `replies` maps a command (or "osType", "checkUpdate") to
// { value } or { error } or { hold: true }; every call lands in `events`.
function harness({ replies = {}, stored = { photoshop_path: 'C:\\PS\\Photoshop.exe' }, failing = [] } = {}) {
  const events = []
  const held = new Map()
  const answer = (name, args) => {
    events.push(args === undefined ? name : [name, args])
    const reply = replies[name] ?? { value: null }
    if (reply.hold) return new Promise((resolve) => held.set(name, resolve))
    return 'error' in reply ? Promise.reject(reply.error) : Promise.resolve(reply.value)
  }
  const bridge = {
    invoke: (cmd, args) => answer(cmd, args),
    osType: () => answer('osType'),
    checkUpdate: () => answer('checkUpdate'),
  }
  const request = vi.fn((url, options) => {
    events.push(['POST', options.body])
    return failing.includes(options.body) ? Promise.reject(500) : Promise.resolve({ code: '200' })
  })
  const storage = { getItem: (key) => (key in stored ? stored[key] : null) }
  const view = {
    setZoom: (zoom) => events.push(['zoom', zoom]),
    showUpdate: (notes) => events.push(['update', notes]),
    showEditorPathDialog: () => events.push('editor path dialog'),
  }
  const log = { error: vi.fn() }
  const startup = createFrameStartup({ bridge, request, storage, retryUrl: RETRY_URL, view, log })
  return { startup, events, held, request, log }
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0))

describe('page zoom', () => {
  it.each([
    ['scale 1.25 on linux', { get_screen_info: { value: { scale_factor: 1.25 } } }, 0.8],
    [
      'scale 1.5 on windows',
      { get_screen_info: { value: { scale_factor: 1.5 } }, osType: { value: 'windows' } },
      2 / 3,
    ],
    ['scale 2 given as text', { get_screen_info: { value: { scale_factor: '2' } } }, 0.5],
    ['macOS', { get_screen_info: { value: { scale_factor: 2 } }, osType: { value: 'darwin' } }, null],
    ['a rejected screen query', { get_screen_info: { error: '无法获取显示器信息' } }, null],
    ['a scale of 0', { get_screen_info: { value: { scale_factor: 0 } } }, null],
    ['no scale', { get_screen_info: { value: {} } }, null],
    ['a failed system query', { get_screen_info: { value: { scale_factor: 2 } }, osType: { error: 'no' } }, null],
  ])('%s', async (_name, replies, zoom) => {
    const { startup, events } = harness({ replies: { osType: { value: 'linux' }, ...replies } })
    await startup.applyZoom()
    const set = events.filter((event) => event[0] === 'zoom')
    if (zoom === null) expect(set).toEqual([])
    else expect(set).toEqual([['zoom', expect.closeTo(zoom, 10)]])
  })
})

describe('start', () => {
  it('waits for the update check before the editor path, the script warning and the journal', async () => {
    const { startup, events, held } = harness({
      replies: { checkUpdate: { hold: true }, get_failed_requests: { value: ['{"a":1}'] } },
      stored: {},
    })
    const started = startup.start()
    await settle()
    expect(events).toEqual(['get_screen_info', 'checkUpdate'])
    held.get('checkUpdate')({ available: true, notes: '新版本' })
    const { resend } = await started
    await resend
    expect(events.slice(2)).toEqual([
      ['update', '新版本'],
      'editor path dialog',
      'set_config_warn',
      'get_failed_requests',
      ['POST', '{"a":1}'],
      ['remove_failed_request', { params: '{"a":1}' }],
      'release_failed_requests',
    ])
  })

  it.each([
    ['a failed update check', { checkUpdate: { error: 'network unreachable' } }],
    ['a refused script warning', { set_config_warn: { error: 'no editor' } }],
    ['no journal file yet', { get_failed_requests: { error: 'No such file or directory (os error 2)' } }],
  ])('goes on after %s', async (_name, replies) => {
    const { startup, events, request } = harness({ replies, stored: {} })
    const { resend } = await startup.start()
    await resend
    expect(events).toContain('editor path dialog')
    expect(events).toContain('get_failed_requests')
    expect(request).not.toHaveBeenCalled()
  })

  it.each([
    ['no offer', { available: false }, []],
    ['an offer with notes', { available: true, notes: 'n' }, [['update', 'n']]],
    ['an offer without notes', { available: true, notes: null }, [['update', '']]],
  ])('shows the update dialog for %s', async (_name, offer, shown) => {
    const { startup, events } = harness({ replies: { checkUpdate: { value: offer } } })
    await startup.checkUpdate()
    expect(events.filter((event) => event[0] === 'update')).toEqual(shown)
  })

  it('shows no editor-path dialog at start when a path is stored, even a wrong one', async () => {
    const { startup, events } = harness({ stored: { photoshop_path: 'D:\\PS\\PS.exe' } })
    await startup.start()
    expect(events).not.toContain('editor path dialog')
  })
})

describe('journal resend', () => {
  const RECORDS = ['{"seq":1}', '{"seq":2}', '{"seq":3}']

  it('resends each record in turn and removes only the ones that went through', async () => {
    const { startup, events, request, log } = harness({
      replies: { get_failed_requests: { value: RECORDS } },
      failing: [RECORDS[1]],
    })
    await startup.resendFailedRequests()
    expect(request.mock.calls.map(([url, options]) => [url, options])).toEqual(
      RECORDS.map((body) => [RETRY_URL, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body }]),
    )
    expect(events.filter((event) => event[0] === 'remove_failed_request')).toEqual([
      ['remove_failed_request', { params: RECORDS[0] }],
      ['remove_failed_request', { params: RECORDS[2] }],
    ])
    expect(log.error).toHaveBeenCalledWith('Failed to resend request:', 500)
  })

  it('hands back what it could not send once it has gone through every record', async () => {
    const { startup, events } = harness({
      replies: { get_failed_requests: { value: RECORDS } },
      failing: [RECORDS[0], RECORDS[2]],
    })
    await startup.resendFailedRequests()
    expect(events.slice(-2)).toEqual([['POST', RECORDS[2]], 'release_failed_requests'])
    expect(events.filter((event) => event === 'release_failed_requests')).toHaveLength(1)
  })

  it.each([
    ['a rejected listing', { get_failed_requests: { error: 'File does not exist at path: "/x"' } }],
    ['an empty listing', { get_failed_requests: { value: [] } }],
  ])('has nothing to hand back after %s', async (_name, replies) => {
    const { startup, events } = harness({ replies })
    await startup.resendFailedRequests()
    expect(events).toEqual(['get_failed_requests'])
  })

  it('logs a refused hand-back and still resolves', async () => {
    const { startup, log } = harness({
      replies: { get_failed_requests: { value: RECORDS.slice(0, 1) }, release_failed_requests: { error: 'gone' } },
    })
    await expect(startup.resendFailedRequests()).resolves.toBeUndefined()
    expect(log.error).toHaveBeenCalledWith('gone')
  })

  it('goes on with the next record when a removal fails', async () => {
    const { startup, request, log } = harness({
      replies: { get_failed_requests: { value: RECORDS.slice(0, 2) }, remove_failed_request: { error: 'disk full' } },
    })
    await startup.resendFailedRequests()
    expect(request).toHaveBeenCalledTimes(2)
    expect(log.error.mock.calls).toEqual([
      ['Failed to resend request:', 'disk full'],
      ['Failed to resend request:', 'disk full'],
    ])
  })
})

describe('focus check', () => {
  it.each([
    ['C:\\Program Files\\Adobe\\Adobe Photoshop 2024\\Photoshop.exe', false],
    ['C:\\Program Files\\Adobe\\Adobe Photoshop 2024\\photoshop.exe', true],
    ['/Applications/Adobe Photoshop 2024/Adobe Photoshop 2024.app', false],
    ['D:\\PS\\PS.exe', true],
    ['', true],
    [undefined, true],
  ])('stored path %j shows the dialog: %s', async (path, shown) => {
    const { startup, events } = harness({ stored: path === undefined ? {} : { photoshop_path: path } })
    await startup.onFocus()
    expect(events.includes('editor path dialog')).toBe(shown)
    expect(events).toContain('checkUpdate')
  })

  it('does not wait for its update check', () => {
    const { startup, events } = harness({ replies: { checkUpdate: { hold: true } }, stored: {} })
    startup.onFocus()
    expect(events).toEqual(['checkUpdate', 'editor path dialog'])
  })
})
