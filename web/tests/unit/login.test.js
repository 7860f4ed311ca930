// Sign-in pieces that need no page: field checks, the SMS body cipher, the
// QR schedule's edge and the sign-out.
import crypto from 'node:crypto'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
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

describe('QrSignIn', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('keeps polling after a reply 200 without a token, and stops for good after a sign-in', async () => {
    const replies = [
      { code: '200', data: {} },
      { code: '200', data: { token: 't' } },
    ]
    const request = vi.fn((path) =>
      Promise.resolve(
        path.endsWith('/login/v1')
          ? { code: '200', data: { info: 'i', code: 'c', roundStart: 1, roundPeriod: 1, roundCount: 5 } }
          : replies.shift(),
      ),
    )
    const signedIn = vi.fn((data) => Boolean(data.token))
    const qr = new QrSignIn({ request, draw: () => {}, signedIn, startFailed: () => {} })
    qr.start()
    await vi.advanceTimersByTimeAsync(2000)
    await vi.advanceTimersByTimeAsync(1000)
    expect(signedIn).toHaveBeenCalledTimes(2)
    expect(qr.stopped).toBe(true)
    await vi.advanceTimersByTimeAsync(60_000)
    expect(request).toHaveBeenCalledTimes(3)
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
