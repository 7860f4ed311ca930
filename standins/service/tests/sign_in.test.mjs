import assert from 'node:assert/strict'
import { describe, it } from 'node:test'
import { aesEcbEncrypt } from '../lib/aes.mjs'
import { DEFAULT_AES_KEY } from '../lib/options.mjs'
import { call, scenario, useService } from './support.mjs'

const service = useService({ smsCode: '246810' })

const QR_START = { channelType: 1, tenantCode: 'PS-SD', applicationType: 1 }

function sealed(inner, key = DEFAULT_AES_KEY) {
  return { bodyData: aesEcbEncrypt(JSON.stringify(inner), key) }
}

function smsSend(phone) {
  return sealed({ messageChannelType: 2, terminalId: phone, applicationType: 1 })
}

function smsLogin(phone, verifyCode, tenantId) {
  const inner = { channelType: 2, terminalId: phone, verifyCode, applicationType: 1 }
  if (tenantId !== undefined) inner.tenantId = tenantId
  return sealed(inner)
}

describe('QR sign-in', () => {
  it('issues a code, waits for the scan, then signs in once', async () => {
    await scenario(service(), { qr: { roundStart: 0, roundPeriod: 2, roundCount: 3 } })
    const start = await call(service(), 'user/ignore/login/v1', QR_START)
    assert.equal(start.json.code, '200')
    const { info, code, roundStart, roundPeriod, roundCount } = start.json.data
    assert.deepEqual([roundStart, roundPeriod, roundCount], [0, 2, 3])
    assert.ok(info.startsWith(`${service().url}/standin/qr/scan?code=`))

    const waiting = await call(service(), 'user/ignore/login/loop/v1', { code })
    assert.equal(waiting.json.code, '1001')

    // The code's own text is the scan link.
    const scan = await fetch(info)
    assert.equal(scan.status, 200)
    const done = await call(service(), 'user/ignore/login/loop/v1', { code })
    assert.equal(done.json.code, '200')
    assert.deepEqual(Object.keys(done.json.data), ['token', 'code', 'userName'])
    assert.equal(done.json.data.userName, '陈一鸣')
    const samplers = await call(service(), 'configs/sampler/query/v1', undefined, {
      token: done.json.data.token,
      userCode: done.json.data.code,
    })
    assert.equal(samplers.json.code, '200')

    const again = await call(service(), 'user/ignore/login/loop/v1', { code })
    assert.equal(again.json.code, '1004')
  })

  it('scans the newest waiting code when none is named', async () => {
    const first = (await call(service(), 'user/ignore/login/v1', QR_START)).json.data.code
    const second = (await call(service(), 'user/ignore/login/v1', QR_START)).json.data.code
    const scan = await fetch(`${service().url}/standin/qr/scan?user=${encodeURIComponent('测试员')}`)
    assert.deepEqual(await scan.json(), { scanned: second })
    assert.equal((await call(service(), 'user/ignore/login/loop/v1', { code: first })).json.code, '1001')
    const done = await call(service(), 'user/ignore/login/loop/v1', { code: second })
    assert.equal(done.json.data.userName, '测试员')
  })

  it('refuses start bodies and poll codes it does not know', async () => {
    const cases = [
      { path: 'user/ignore/login/v1', body: { ...QR_START, tenantCode: 'OTHER' }, code: '400' },
      { path: 'user/ignore/login/v1', body: { channelType: 1, tenantCode: 'PS-SD' }, code: '400' },
      { path: 'user/ignore/login/loop/v1', body: { code: 'QRunknown' }, code: '1002' },
      { path: 'user/ignore/login/loop/v1', body: {}, code: '400' },
    ]
    for (const c of cases)
      assert.equal((await call(service(), c.path, c.body)).json.code, c.code, JSON.stringify(c.body))
  })
})

describe('SMS sign-in', () => {
  it('sends a code, then signs in with the development code and the tenant', async () => {
    const sent = await call(service(), 'user/ignore/send/verifyCode/v1', smsSend('13800138000'))
    assert.equal(sent.json.code, '200')
    const { tenantId } = sent.json.data
    const login = await call(service(), 'user/ignore/login/v2', smsLogin('13800138000', '246810', tenantId))
    assert.equal(login.json.code, '200')
    assert.deepEqual(Object.keys(login.json.data), ['token', 'code', 'userName', 'userPhone'])
    assert.equal(login.json.data.userName, '周岚')
    assert.equal(login.json.data.userPhone, '13800138000')
  })

  it('signs in a number without a user name, and without a tenant', async () => {
    const login = await call(service(), 'user/ignore/login/v2', smsLogin('15912345678', '246810'))
    assert.equal(login.json.code, '200')
    assert.equal(login.json.data.userName, null)
  })

  it('refuses what does not decrypt, check or match', async () => {
    const cases = [
      { name: 'wrong code', path: 'user/ignore/login/v2', body: smsLogin('13912345678', '000000'), code: '1005' },
      {
        name: 'number with +86',
        path: 'user/ignore/send/verifyCode/v1',
        body: smsSend('+8613912345678'),
        code: '400',
        msg: '手机号格式错误',
      },
      {
        name: 'number beginning 12',
        path: 'user/ignore/send/verifyCode/v1',
        body: smsSend('12912345678'),
        code: '400',
        msg: '手机号格式错误',
      },
      {
        name: 'ten digits',
        path: 'user/ignore/send/verifyCode/v1',
        body: smsSend('1391234567'),
        code: '400',
        msg: '手机号格式错误',
      },
      {
        name: 'other key',
        path: 'user/ignore/send/verifyCode/v1',
        body: sealed(
          { messageChannelType: 2, terminalId: '13912345678', applicationType: 1 },
          'another-24-character-key',
        ),
        code: '400',
      },
      { name: 'not Base64', path: 'user/ignore/login/v2', body: { bodyData: 'not base64!' }, code: '400' },
      {
        name: 'plain body',
        path: 'user/ignore/login/v2',
        body: { channelType: 2, terminalId: '13912345678' },
        code: '400',
      },
      {
        name: 'channel as text',
        path: 'user/ignore/send/verifyCode/v1',
        body: sealed({ messageChannelType: '2', terminalId: '13912345678', applicationType: 1 }),
        code: '400',
      },
      {
        name: 'extra field',
        path: 'user/ignore/login/v2',
        body: sealed({ channelType: 2, terminalId: '13912345678', verifyCode: '246810', applicationType: 1, extra: 1 }),
        code: '400',
      },
      {
        name: 'unknown tenant',
        path: 'user/ignore/login/v2',
        body: smsLogin('13912345678', '246810', 'T-other'),
        code: '400',
      },
    ]
    for (const c of cases) {
      const reply = await call(service(), c.path, c.body)
      assert.equal(reply.json.code, c.code, c.name)
      if (c.msg) assert.equal(reply.json.msg, c.msg, c.name)
    }
  })
})

describe('sign-out', () => {
  it('ends the token: later requests and a second sign-out get 401', async () => {
    const login = (await call(service(), 'user/ignore/login/v2', smsLogin('13700000000', '246810'))).json.data
    const auth = { token: login.token, userCode: login.code }
    assert.equal((await call(service(), 'user/logout/v1', undefined, auth)).json.code, '200')
    assert.equal((await call(service(), 'configs/sampler/query/v1', undefined, auth)).status, 401)
    assert.equal((await call(service(), 'user/logout/v1', undefined, auth)).status, 401)
  })
})

describe('AES bodies', () => {
  it('pads to whole blocks: 70 bytes give 80 cipher bytes, 108 Base64 characters', () => {
    const text = 'x'.repeat(70)
    const sealedText = aesEcbEncrypt(text, DEFAULT_AES_KEY)
    assert.equal(Buffer.from(sealedText, 'base64').length, 80)
    assert.equal(sealedText.length, 108)
  })
})
