// The sign-in page, usage reporting and crash reporting in Chromium against
// the stand-in service, in a production-like build: the interface is built
// with the stand-in's settings (its service address, AES key, usage
// collectors and crash-report address), so both reporters are on.
import crypto from 'node:crypto'
import { beforeEach, describe, expect, it } from 'vitest'
import { animationsDone, pageSettled, WAIT_LIMIT_MS } from './lib/browser.js'
import { useFlowEnvironment } from './lib/environment.js'

const AES_KEY = 'vellara-dev-login-key-24'
const PRODUCT_ID = '3f9a1c7e5b2d4a6c8e0f1'
const QR_START = '/PelmaronixServ/user/ignore/login/v1'
const QR_POLL = '/PelmaronixServ/user/ignore/login/loop/v1'
const SMS_CODE = '/PelmaronixServ/user/ignore/send/verifyCode/v1'
const PHONE_SIGN_IN = '/PelmaronixServ/user/ignore/login/v2'
const EDITOR = { photoshop_path: 'C:\\PS\\Photoshop.exe' }

const env = useFlowEnvironment({
  service: true,
  serviceOptions: { aesKey: AES_KEY },
  build: (url) => ({
    VUE_APP_DOMAIN: url,
    VUE_APP_LOGIN_AES_KEY: AES_KEY,
    VUE_APP_USER_STAT_URL: `${url}/UserStatServ/reportV2`,
    VUE_APP_EVENT_STAT_URL: `${url}/EventStatServ/report.do`,
    VUE_APP_ERROR_REPORT_DSN: `http://5f1c2e9a7b3d4c6e8f0a1b2c3d4e5f60@${new URL(url).host}/61`,
    VUE_APP_PRODUCT_ID: PRODUCT_ID,
    VUE_APP_AGREEMENT_URL: `${url}/agreement`,
    VUE_APP_PRIVACY_POLICY_URL: 'not a web address',
  }),
})
let service

beforeEach(() => {
  service = env.service
  service.journal.clear()
  service.scenario.reset()
  service.collectors.clear()
})

// Opens the sign-in page with the page's timers frozen until the test moves
// them with page.clock.runFor; requests still go out at once.
async function openLogin(storage = EDITOR) {
  const opened = await env.open({ route: '/login', storage, frozenClock: true })
  if (process.env.SIGNIN_DEBUG) opened.page.on('console', (m) => console.log('PAGE', m.type(), m.text()))
  return opened
}

const requests = (path) => service.journal.entries({ path })
// Every request the page started to one of `paths` has ended, so it is in
// the service's journal, after the page's queued work has run.
async function requestsEnded({ page, network }, ...paths) {
  await pageSettled(page)
  await network.idle((url) => paths.some((path) => url.endsWith(path)))
}

async function until(condition, what, timeout = WAIT_LIMIT_MS) {
  const deadline = Date.now() + timeout
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`)
    await new Promise((resolve) => setTimeout(resolve, 20))
  }
}

// The page has taken the start's reply: it draws the code and sets the
// code's schedule in the same step, so the schedule's timers exist from here
// on (a clock moved on before that would find none to run).
function codeShown(page) {
  return page.waitForFunction(() => {
    const canvas = document.querySelector('.login-page__qr-canvas')
    return canvas && canvas.width === 224
  })
}

const storage = (page) => page.evaluate(() => ({ ...localStorage }))
const errorLine = (page) => page.locator('.login-page__error').textContent()
const toastText = (page) => page.evaluate(() => document.querySelector('.el-message__content')?.textContent ?? null)
const route = (page) => page.evaluate(() => window.location.hash)

function decryptBodyData(entry) {
  const decipher = crypto.createDecipheriv('aes-192-ecb', Buffer.from(AES_KEY, 'utf8'), null)
  const { bodyData } = JSON.parse(entry.body)
  return Buffer.concat([decipher.update(bodyData, 'base64'), decipher.final()]).toString('utf8')
}

describe('QR sign-in', () => {
  it('polls at 2, 4 and 6 s, then starts again at once', async () => {
    service.scenario.apply({ qr: { roundStart: 0, roundPeriod: 2, roundCount: 3 } })
    const opened = await openLogin()
    const { context, page } = opened
    await until(() => requests(QR_START).length === 1, 'the first start')
    await codeShown(page)
    for (const [ms, polls, starts] of [
      [1999, 0, 1],
      [1, 1, 1],
      [1999, 1, 1],
      [1, 2, 1],
      [2000, 3, 2],
    ]) {
      await page.clock.runFor(ms)
      await until(
        () => requests(QR_POLL).length === polls && requests(QR_START).length === starts,
        `${polls} polls, ${starts} starts`,
      )
      await requestsEnded(opened, QR_POLL, QR_START)
      expect([requests(QR_POLL).length, requests(QR_START).length]).toEqual([polls, starts])
    }
    // The new code's schedule begins anew.
    await page.clock.runFor(2000)
    await until(() => requests(QR_POLL).length === 4, 'the first poll of the new code')
    const codes = requests(QR_POLL).map((entry) => JSON.parse(entry.body).code)
    expect(new Set(codes.slice(0, 3)).size).toBe(1)
    expect(codes[3]).not.toBe(codes[0])
    await context.close()
  })

  it('signs in once the code is scanned, without a phone number, and reports the sign-in', async () => {
    service.scenario.apply({ qr: { roundStart: 0, roundPeriod: 2, roundCount: 3 } })
    const { context, page } = await openLogin()
    await until(() => requests(QR_START).length === 1, 'the start')
    await codeShown(page)
    await page.clock.runFor(0)
    expect(service.accounts.scanQr({})).toBeTruthy()
    await page.clock.runFor(2000)
    await page.waitForFunction(() => window.location.hash === '#/draw')
    const stored = await storage(page)
    expect(stored).toMatchObject({ userCode: 'U20001', username: '陈一鸣' })
    expect(stored.token).toMatch(/^[0-9a-f]{32}$/)
    expect(stored).not.toHaveProperty('accountPhone')
    expect(await page.evaluate(() => document.body.style.backgroundImage)).toBe('')

    // The reporter: the user record, then the event, both with the new identity.

    await until(() => service.collectors.kept.usageEvent.length === 1, 'the usage event')
    const { usageUser, usageEvent, usageRejected } = service.collectors.kept
    expect(usageRejected).toEqual([])
    expect(usageUser).toHaveLength(1)
    expect(usageUser[0].record).toMatchObject({
      properties: { _chnl: '', _name: '陈一鸣' },
      _dev_id: '陈一鸣',
      _vqk_id: PRODUCT_ID,
    })
    expect(Object.keys(usageUser[0].record.properties)).toEqual(['_chnl', '_name'])
    expect(usageUser[0].contentType).toBe('application/x-www-form-urlencoded; charset=UTF-8')
    const event = usageEvent[0].record
    expect(event.data[0]).toMatchObject({ _event_name: 'element_use' })
    expect(event.data[0].properties).toEqual({ ui_name: 'TESSMONT AI', element_name: '当前版本1.2.0', _name: '陈一鸣' })
    expect(event).toMatchObject({ _dev_model: 'Chrome', _chnl: '', _dev_id: '陈一鸣', _vqk_id: PRODUCT_ID })

    // Polls went to the service with the crash reporter's trace headers.
    expect(requests(QR_POLL)[0].headers).toHaveProperty('sentry-trace')
    await context.close()
  })

  it('sends nothing after the page is left, even when the start reply was on its way', async () => {
    service.scenario.apply({ qr: { roundStart: 0, roundPeriod: 2, roundCount: 3 } })
    // A live session, so the drawing page's own requests are not refused with
    // 401, which would bring the sign-in page (and a new QR sign-in) back.
    const session = service.accounts.issue({ userCode: 'U1', userName: '林' })
    // The start request is held on its way until the page has been left.
    let startSent
    const sent = new Promise((resolve) => {
      startSent = resolve
    })
    let releaseStart
    const released = new Promise((resolve) => {
      releaseStart = resolve
    })
    const opened = await env.open({
      route: '/login',
      storage: { ...EDITOR, token: session.token, userCode: session.userCode },
      frozenClock: true,
      routes: {
        [QR_START]: async (held) => {
          startSent()
          await released
          await held.continue()
        },
      },
    })
    const { context, page } = opened
    await sent
    await page.evaluate(() => window.__standin.app.router.push('/draw'))
    expect(await route(page)).toBe('#/draw')
    releaseStart()
    await until(() => requests(QR_START).length === 1, 'the start')
    await requestsEnded(opened, QR_START)
    await page.clock.runFor(20_000)
    await requestsEnded(opened, QR_POLL, QR_START)
    expect(await route(page)).toBe('#/draw')
    expect(requests(QR_POLL)).toHaveLength(0)
    expect(requests(QR_START)).toHaveLength(1)
    await context.close()
  })

  it.each([
    ['the start fails', { status: 500 }],
    [
      'the start reply has no positive poll period',
      { code: '200', data: { info: 'x', code: 'q1', roundStart: 0, roundPeriod: 0, roundCount: 3 } },
    ],
    [
      'the start reply is a proxy page',
      { body: '<html><body>502 Bad Gateway</body></html>', contentType: 'text/html' },
    ],
  ])('shows a toast when %s and tries no more', async (_name, rule) => {
    service.scenario.apply({ routes: { [QR_START]: rule } })
    const opened = await openLogin()
    const { context, page } = opened
    await until(() => requests(QR_START).length === 1, 'the start')
    await page.waitForFunction(() => document.querySelector('.el-message__content'))
    expect(await toastText(page)).toBe('获取二维码失败,请稍后重试')
    await page.clock.runFor(30_000)
    await requestsEnded(opened, QR_POLL, QR_START)
    expect(requests(QR_START)).toHaveLength(1)
    expect(requests(QR_POLL)).toHaveLength(0)
    await context.close()
  })
})

describe('SMS sign-in', () => {
  it('checks the phone number when its field loses the focus', async () => {
    const { context, page } = await openLogin()
    const field = page.locator('.login-page__phone-input input')
    const cases = [
      ['', '手机号不能为空'],
      ['13800138000', ''],
      ['12800138000', '手机号格式错误'],
      ['1380013800', '手机号格式错误'],
      ['+8613800138000', '手机号格式错误'],
      ['138001380001', '手机号格式错误'],
    ]
    for (const [phone, message] of cases) {
      await field.fill(phone)
      await field.blur()
      expect(await errorLine(page), phone).toBe(message)
    }
    await page.locator('.login-page__code-input input').focus()
    await page.locator('.login-page__code-input input').blur()
    expect(await errorLine(page)).toBe('验证码不能为空')
    await context.close()
  })

  it('asks for the agreement, counts down 60 s and sends the code request once', async () => {
    const opened = await openLogin()
    const { context, page } = opened
    const button = page.locator('.login-page__code-button')
    await page.locator('.login-page__phone-input input').fill('13800138000')
    await button.click()
    expect(await toastText(page)).toBe('请先阅读并同意《用户协议》和《隐私政策》')
    expect(requests(SMS_CODE)).toHaveLength(0)

    await page.locator('.login-page__agreement-box').click()
    await button.click()
    await page.waitForFunction(
      () => document.querySelector('.login-page__code-button').textContent.trim() === '60s后重试',
    )
    expect(decryptBodyData(requests(SMS_CODE)[0])).toBe(
      '{"messageChannelType":2,"terminalId":"13800138000","applicationType":1}',
    )

    // During the countdown the button still checks the number but sends nothing.
    await button.click()
    await page.locator('.login-page__phone-input input').fill('')
    await button.click()
    expect(await errorLine(page)).toBe('手机号不能为空')
    await requestsEnded(opened, SMS_CODE)
    expect(requests(SMS_CODE)).toHaveLength(1)

    await page.clock.runFor(59_000)
    expect((await button.textContent()).trim()).toBe('1s后重试')
    await page.clock.runFor(1000)
    expect((await button.textContent()).trim()).toBe('获取验证码')
    await page.locator('.login-page__phone-input input').fill('13800138000')
    await button.click()
    await until(() => requests(SMS_CODE).length === 2, 'the second code request')

    // The sign-in carries the tenant of the code reply.
    await page.locator('.login-page__code-input input').fill('123456')
    await page.locator('.login-page__submit').click()
    await page.waitForFunction(() => window.location.hash === '#/draw')
    expect(decryptBodyData(requests(PHONE_SIGN_IN)[0])).toBe(
      '{"channelType":2,"terminalId":"13800138000","verifyCode":"123456","applicationType":1,"tenantId":"10001"}',
    )
    expect(await storage(page)).toMatchObject({
      userCode: 'P13800138000',
      username: '周岚',
      accountPhone: '13800138000',
    })
    await context.close()
  })

  it('keeps one countdown when the code is asked twice before the first reply', async () => {
    const opened = await openLogin()
    const { context, page } = opened
    const button = page.locator('.login-page__code-button')
    await page.locator('.login-page__phone-input input').fill('13800138000')
    await page.locator('.login-page__agreement-box').click()
    // The first request's reply is held until the second one is answered.
    service.scenario.apply({ routes: { [SMS_CODE]: { hold: true, times: 1 } } })
    await button.click()
    await until(() => service.scenario.heldPaths().includes(SMS_CODE), 'the first code request held')
    await button.click()
    await page.waitForFunction(
      () => document.querySelector('.login-page__code-button').textContent.trim() === '60s后重试',
    )
    expect(service.scenario.release(SMS_CODE)).toBe(1)
    await requestsEnded(opened, SMS_CODE)
    expect(requests(SMS_CODE)).toHaveLength(2)

    await page.clock.runFor(60_000)
    expect((await button.textContent()).trim()).toBe('获取验证码')
    await button.click()
    await page.waitForFunction(
      () => document.querySelector('.login-page__code-button').textContent.trim() === '60s后重试',
    )
    await page.clock.runFor(1000)
    expect((await button.textContent()).trim()).toBe('59s后重试')
    await context.close()
  })

  it('signs in without a code request of this visit, leaving tenantId out', async () => {
    const { context, page } = await openLogin()
    await page.locator('.login-page__phone-input input').fill('13900139000')
    await page.locator('.login-page__code-input input').fill('123456')
    await page.locator('.login-page__submit').click()
    await page.waitForFunction(() => window.location.hash === '#/draw')
    const inner = decryptBodyData(requests(PHONE_SIGN_IN)[0])
    expect(inner).toBe('{"channelType":2,"terminalId":"13900139000","verifyCode":"123456","applicationType":1}')
    // Base64 of 16 × (floor(n / 16) + 1) cipher bytes.
    const cipher = JSON.parse(requests(PHONE_SIGN_IN)[0].body).bodyData
    expect(Buffer.from(cipher, 'base64').length).toBe(16 * (Math.floor(Buffer.byteLength(inner) / 16) + 1))
    expect(await storage(page)).toMatchObject({ accountPhone: '13900139000', username: 'null' })
    await context.close()
  })

  it.each([
    ['a refusal shows its msg in the error line', { code: '1005', msg: '验证码错误' }, { line: '验证码错误' }],
    [
      'a reply 200 without a token is a failed sign-in',
      { code: '200', msg: 'ok', data: { code: 'P1' } },
      { toast: '登录失败,请稍后重试' },
    ],
    ['a transport failure shows a toast', { status: 500 }, { toast: '登录失败,请稍后重试' }],
  ])('%s', async (_name, rule, shown) => {
    service.scenario.apply({ routes: { [PHONE_SIGN_IN]: { ...rule, times: 1 } } })
    const { context, page } = await openLogin()
    await page.locator('.login-page__phone-input input').fill('13800138000')
    await page.locator('.login-page__code-input input').fill('123456')
    await page.locator('.login-page__submit').click()
    await until(() => requests(PHONE_SIGN_IN).length === 1, 'the sign-in request')
    if (shown.line)
      await page.waitForFunction(
        (line) => document.querySelector('.login-page__error').textContent === line,
        shown.line,
      )
    else
      await page.waitForFunction(
        (text) => document.querySelector('.el-message__content')?.textContent === text,
        shown.toast,
      )
    expect(await route(page)).toBe('#/login')
    const stored = await storage(page)
    for (const key of ['token', 'userCode', 'username', 'accountPhone']) expect(stored).not.toHaveProperty(key)
    await context.close()
  })
})

describe('replies that are not the service envelope', () => {
  const PROXY_PAGE = { body: '<html><body>502 Bad Gateway</body></html>', contentType: 'text/html; charset=utf-8' }

  it('a proxy page for the SMS code is a failed request: a toast, no countdown', async () => {
    service.scenario.apply({ routes: { [SMS_CODE]: { ...PROXY_PAGE, times: 1 } } })
    const { context, page } = await openLogin()
    await page.locator('.login-page__phone-input input').fill('13800138000')
    await page.locator('.login-page__agreement-box').click()
    await page.locator('.login-page__code-button').click()
    await until(() => requests(SMS_CODE).length === 1, 'the code request')
    await page.waitForFunction(() => document.querySelector('.el-message__content'))
    expect(await toastText(page)).toBe('获取验证码失败,请稍后重试')
    expect((await page.locator('.login-page__code-button').textContent()).trim()).toBe('获取验证码')
    // Let the toast's entering transition run (its frames follow the frozen
    // clock; the transition itself runs in real time).
    await page.clock.runFor(500)
    await animationsDone(page)
    await env.screenshot(page, 'login-sms-code-proxy-page')
    await context.close()
  })

  it('a proxy page for the sign-in is a failed sign-in: a toast, nothing stored', async () => {
    service.scenario.apply({ routes: { [PHONE_SIGN_IN]: { ...PROXY_PAGE, times: 1 } } })
    const { context, page } = await openLogin()
    await page.locator('.login-page__phone-input input').fill('13800138000')
    await page.locator('.login-page__code-input input').fill('123456')
    await page.locator('.login-page__submit').click()
    await until(() => requests(PHONE_SIGN_IN).length === 1, 'the sign-in request')
    await page.waitForFunction(() => document.querySelector('.el-message__content'))
    expect(await toastText(page)).toBe('登录失败,请稍后重试')
    expect(await route(page)).toBe('#/login')
    const stored = await storage(page)
    for (const key of ['token', 'userCode', 'username', 'accountPhone']) expect(stored).not.toHaveProperty(key)
    await context.close()
  })
})

describe('links', () => {
  it('opens the agreement through the shell and names a refused address in a toast', async () => {
    const { context, page } = await openLogin()
    await page.locator('.login-page__agreement-link').click()
    await page.clock.runFor(10)
    expect(await page.evaluate(() => window.__standin.opened)).toEqual([`${service.url}/agreement`])
    await page.locator('.login-page__privacy-link').click()
    await page.clock.runFor(10)
    await page.waitForFunction(() => document.querySelector('.el-message__content'))
    expect(await toastText(page)).toBe('无法打开反馈链接，请手动复制地址：not a web address')
    await context.close()
  })
})

describe('crash reporter', () => {
  it('sends a thrown component error to the crash-report sink', async () => {
    const { context, page } = await openLogin()
    await page.evaluate(() => {
      const { vm } = window.__standin.app
      const Component = vm.constructor.extend({
        render() {
          throw new Error('component render failed on purpose')
        },
      })
      new Component({ parent: vm }).$mount()
    })
    const mentions = () =>
      service.collectors.kept.crash.some((entry) =>
        JSON.stringify(entry.items).includes('component render failed on purpose'),
      )
    const deadline = Date.now() + WAIT_LIMIT_MS
    while (!mentions() && Date.now() < deadline) {
      await page.clock.runFor(1000)
      await new Promise((resolve) => setTimeout(resolve, 100))
    }
    expect(mentions()).toBe(true)
    expect(service.collectors.kept.crash[0].project).toBe('61')
    await context.close()
  })
})
