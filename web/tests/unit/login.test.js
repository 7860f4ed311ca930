// Sign-in pieces that need no page: field checks, the SMS body cipher, the
// user api's replies, the QR schedule and the sign-out.
import crypto from 'node:crypto'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { NotAnEnvelopeError, pollQrSignIn, sendSmsCode, signInWithPhone, startQrSignIn } from '@/api/user'
import router from '@/router'
import { AES_ECB_ENCRYPT } from '@/utils/login_cipher'
import { signOut } from '@/utils/sign_out'
import { codeError, phoneError } from '@/views/login/checks'
import { QrSignIn } from '@/views/login/qr_sign_in'

const KEY = 'vellara-dev-login-key-24'

describe('field checks', () => {
  it.each([
    ['', '手机号不能为空'],
    ['13800138000', ''],
    ['19912345678', ''],
    ['12800138000', '手机号格式错误'],
    ['1380013800', '手机号格式错误'],
    ['+8613800138000', '手机号格式错误'],
    ['13800138000\n', '手机号格式错误'],
  ])('phone %o', (phone, message) => expect(phoneError(phone)).toBe(message))

  it('code', () => {
    expect(codeError('')).toBe('验证码不能为空')
    expect(codeError('0')).toBe('')
  })
})

describe('AES_ECB_ENCRYPT', () => {
  it('is AES-192-ECB with PKCS#7 under the UTF-8 key, in Base64', () => {
    const text = '{"messageChannelType":2,"terminalId":"13800138000","applicationType":1,"x":"陈"}'
    const cipher = AES_ECB_ENCRYPT(text, KEY)
    const decipher = crypto.createDecipheriv('aes-192-ecb', Buffer.from(KEY, 'utf8'), null)
    expect(Buffer.concat([decipher.update(cipher, 'base64'), decipher.final()]).toString('utf8')).toBe(text)
  })

  it('gives 80 cipher bytes (108 Base64 characters) for 70 bytes and a full padding block for 64', () => {
    expect(AES_ECB_ENCRYPT('a'.repeat(70), KEY)).toHaveLength(108)
    expect(Buffer.from(AES_ECB_ENCRYPT('a'.repeat(64), KEY), 'base64')).toHaveLength(80)
  })

  it('uses the development key of this build by default', () => {
    expect(AES_ECB_ENCRYPT('x')).toBe(AES_ECB_ENCRYPT('x', KEY))
  })
})

describe('user api replies', () => {
  afterEach(() => vi.restoreAllMocks())

  const CALLS = [
    ['QR start', () => startQrSignIn()],
    ['QR poll', () => pollQrSignIn('c')],
    ['SMS code', () => sendSmsCode('13800138000')],
    ['phone sign-in', () => signInWithPhone({ phone: '13800138000', code: '123456' })],
  ]
  const REPLIES = [
    ['an envelope', '{"code":"200","msg":"ok","data":{}}', 'application/json', 'resolves'],
    ['a refusal', '{"code":"1005","msg":"验证码错误","data":null}', 'application/json', 'resolves'],
    ['an HTML page from a proxy', '<html><body>Bad gateway</body></html>', 'text/html; charset=utf-8', 'rejects'],
    ['a bare text', 'ok', 'text/plain', 'rejects'],
    ['a JSON array', '[]', 'application/json', 'rejects'],
    ['JSON null', 'null', 'application/json', 'rejects'],
    ['an object without a code', '{"msg":"ok"}', 'application/json', 'rejects'],
    ['an untyped body', 'raw', null, 'rejects'],
  ]
  const cases = CALLS.flatMap(([call, send]) => REPLIES.map((reply) => [call, ...reply, send]))

  it.each(cases)('%s: a 2xx reply with %s %s', async (_call, _name, body, type, outcome, send) => {
    vi.spyOn(globalThis, 'fetch').mockResolvedValue(
      new Response(body, { status: 200, headers: type ? { 'Content-Type': type } : {} }),
    )
    if (outcome === 'resolves') await expect(send()).resolves.toEqual(JSON.parse(body))
    else await expect(send()).rejects.toBeInstanceOf(NotAnEnvelopeError)
  })
})

describe('QrSignIn', () => {
  beforeEach(() => vi.useFakeTimers({ now: 0 }))
  afterEach(() => vi.useRealTimers())

  const START = { code: '200', data: { info: 'i', code: 'c', roundStart: 0, roundPeriod: 2, roundCount: 3 } }
  const withData = (data) => ({ code: '200', msg: '', data: { info: 'i', code: 'c', ...data } })

  // What a start reply makes happen in the first 7 s: when the starts and
  // polls went out (ms), and how often the start was reported as failed.
  it.each([
    ['polls at 2, 4 and 6 s, then starts again', START, { starts: [0, 6000], polls: [2000, 4000, 6000], failed: 0 }],
    [
      'waits roundStart before the first poll',
      withData({ roundStart: 1, roundPeriod: 1.5, roundCount: 2 }),
      { starts: [0, 4000], polls: [2500, 4000, 6500], failed: 0 },
    ],
    [
      'takes a missing wait as none',
      withData({ roundPeriod: 3, roundCount: 5 }),
      { starts: [0], polls: [3000, 6000], failed: 0 },
    ],
    ['fails without a period', withData({ roundStart: 0, roundCount: 3 }), { starts: [0], polls: [], failed: 1 }],
    ['fails with a period of 0', withData({ roundPeriod: 0, roundCount: 3 }), { starts: [0], polls: [], failed: 1 }],
    [
      'fails with a negative period',
      withData({ roundPeriod: -2, roundCount: 3 }),
      { starts: [0], polls: [], failed: 1 },
    ],
    [
      'takes numbers given as text, as every schedule of a reply does',
      withData({ roundStart: '1', roundPeriod: '1.5', roundCount: '2' }),
      { starts: [0, 4000], polls: [2500, 4000, 6500], failed: 0 },
    ],
    [
      'fails with a period as a text that is no decimal number',
      withData({ roundPeriod: '0x2', roundCount: 3 }),
      { starts: [0], polls: [], failed: 1 },
    ],
    [
      'polls at a period below a second',
      withData({ roundStart: 0, roundPeriod: 0.4, roundCount: 20 }),
      {
        starts: [0],
        polls: [400, 800, 1200, 1600, 2000, 2400, 2800, 3200, 3600, 4000, 4400, 4800, 5200, 5600, 6000, 6400, 6800],
        failed: 0,
      },
    ],
    // Periods and waits a page timer cannot keep: a longer one would wrap and
    // fire at once, a tiny one as fast as the timers allow.
    [
      'fails with a period past the timers',
      withData({ roundStart: 0, roundPeriod: 3_000_000, roundCount: 3 }),
      { starts: [0], polls: [], failed: 1 },
    ],
    [
      'fails with a period of a millisecond',
      withData({ roundStart: 0, roundPeriod: 0.001, roundCount: 3 }),
      { starts: [0], polls: [], failed: 1 },
    ],
    [
      'fails with a wait past the timers',
      withData({ roundStart: 3_000_000, roundPeriod: 2, roundCount: 3 }),
      { starts: [0], polls: [], failed: 1 },
    ],
    [
      'fails with a negative wait',
      withData({ roundStart: -1, roundPeriod: 2, roundCount: 3 }),
      { starts: [0], polls: [], failed: 1 },
    ],
    [
      'fails with a wait that is no number',
      withData({ roundStart: 'soon', roundPeriod: 2, roundCount: 3 }),
      { starts: [0], polls: [], failed: 1 },
    ],
    ['fails without a count', withData({ roundPeriod: 2 }), { starts: [0], polls: [], failed: 1 }],
    ['fails with a count of 0', withData({ roundPeriod: 2, roundCount: 0 }), { starts: [0], polls: [], failed: 1 }],
    ['fails without data', { code: '200', msg: '', data: null }, { starts: [0], polls: [], failed: 1 }],
    ['stays quiet on a refusal', { code: '500', msg: 'busy', data: null }, { starts: [0], polls: [], failed: 0 }],
    ['fails on a rejected start', new Error('Request timed out'), { starts: [0], polls: [], failed: 1 }],
  ])('%s', async (_name, reply, expected) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const seen = { starts: [], polls: [], failed: 0 }
    const api = {
      start: () => {
        seen.starts.push(Date.now())
        return reply instanceof Error ? Promise.reject(reply) : Promise.resolve(reply)
      },
      poll: () => {
        seen.polls.push(Date.now())
        return Promise.resolve({ code: '404', msg: 'not scanned' })
      },
    }
    const draw = vi.fn()
    const qr = new QrSignIn({ api, draw, signedIn: () => true, startFailed: () => (seen.failed += 1) })
    qr.start()
    await vi.advanceTimersByTimeAsync(7000)
    qr.stop()
    expect(seen).toEqual(expected)
    expect(draw).toHaveBeenCalledTimes(expected.polls.length ? expected.starts.length : 0)
    vi.restoreAllMocks()
  })

  it('keeps polling after a reply 200 without a token, and stops for good after a sign-in', async () => {
    const replies = [
      { code: '200', data: {} },
      { code: '200', data: { token: 't' } },
    ]
    const api = {
      start: vi.fn(() =>
        Promise.resolve({ code: '200', data: { info: 'i', code: 'c', roundStart: 1, roundPeriod: 1, roundCount: 5 } }),
      ),
      poll: vi.fn(() => Promise.resolve(replies.shift())),
    }
    const signedIn = vi.fn((data) => Boolean(data.token))
    const qr = new QrSignIn({ api, draw: () => {}, signedIn, startFailed: () => {} })
    qr.start()
    await vi.advanceTimersByTimeAsync(2000)
    await vi.advanceTimersByTimeAsync(1000)
    expect(signedIn).toHaveBeenCalledTimes(2)
    expect(qr.stopped).toBe(true)
    await vi.advanceTimersByTimeAsync(60_000)
    expect(api.start).toHaveBeenCalledTimes(1)
    expect(api.poll).toHaveBeenCalledTimes(2)
  })
})

describe('signOut', () => {
  const KEYS = ['token', 'userCode', 'username', 'accountPhone', 'selectModel', 'selectLora']
  let fetch
  beforeEach(() => {
    for (const key of [...KEYS, 'photoshop_path']) localStorage.setItem(key, 'v')
    fetch = vi.spyOn(globalThis, 'fetch')
  })
  afterEach(() => {
    vi.restoreAllMocks()
    localStorage.clear()
  })

  const reply = (body, status = 200) =>
    new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } })

  it('posts without a body with the sign-in headers, then forgets the six keys and shows the sign-in page', async () => {
    fetch.mockResolvedValue(reply({ code: '200', msg: 'ok', data: null }))
    const push = vi.spyOn(router, 'push').mockResolvedValue()
    await signOut()
    const [url, init] = fetch.mock.calls[0]
    expect(url).toMatch(/\/PelmaronixServ\/user\/logout\/v1$/)
    expect(init.method).toBe('POST')
    expect(init.body).toBeUndefined()
    expect(init.headers.get('Content-Type')).toBe('application/json')
    expect(init.headers.get('Authorization')).toBe('v')
    for (const key of KEYS) expect(localStorage.getItem(key)).toBeNull()
    expect(localStorage.getItem('photoshop_path')).toBe('v')
    expect(push).toHaveBeenCalledWith('/login')
    expect(document.querySelector('.el-message')?.textContent).toContain('退出登录成功')
  })

  it('changes nothing on a refusal or a failure', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    fetch.mockResolvedValueOnce(reply({ code: '500', msg: 'no' }))
    await signOut()
    fetch.mockRejectedValueOnce(new TypeError('Failed to fetch'))
    await signOut()
    for (const key of KEYS) expect(localStorage.getItem(key)).toBe('v')
  })
})
