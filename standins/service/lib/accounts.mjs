// Sign-in: sessions and their tokens, the QR flow (a code that a control
// route "scans") and the SMS flow (AES-encrypted bodies and a development
// verification code).
import crypto from 'node:crypto'
import { aesEcbDecrypt } from './aes.mjs'
import { Refusal, invalid } from './reply.mjs'
import { checkFields } from './validate.mjs'

export const TENANT_ID = '10001'
export const QR_USER = { userCode: 'U20001', userName: '陈一鸣' }

// Phone numbers with a user name on file; other numbers sign in without one
// (`userName` null), as phone-only accounts do.
const NAMED_PHONES = { 13800138000: '周岚' }

const PHONE = /^1[3-9]\d{9}$/
const QR_DEFAULTS = { roundStart: 1, roundPeriod: 2, roundCount: 30 }

export class Accounts {
  constructor({ aesKey, smsCode, scenario, baseUrl, log }) {
    this.aesKey = aesKey
    this.smsCode = smsCode
    this.scenario = scenario
    this.baseUrl = baseUrl
    this.log = log
    this.sessions = new Map()
    this.qrCodes = new Map()
  }

  issue({ userCode, userName = null, phone = null, via = 'direct' }) {
    const session = { token: crypto.randomBytes(16).toString('hex'), userCode, userName, phone, via, signedOut: false }
    this.sessions.set(session.token, session)
    return session
  }

  // The live session named by an Authorization header (the URI-encoded
  // token), or null.
  sessionFor(header) {
    if (!header) return null
    let token
    try {
      token = decodeURIComponent(header)
    } catch {
      return null
    }
    const session = this.sessions.get(token)
    return session && !session.signedOut ? session : null
  }

  signOut(session) {
    session.signedOut = true
  }

  startQr(body) {
    const error = checkFields(body, {
      channelType: { type: 'one-of', values: [1], required: true },
      tenantCode: { type: 'one-of', values: ['PS-SD'], required: true },
      applicationType: { type: 'one-of', values: [1], required: true },
    })
    if (error) throw invalid(error)
    const round = { ...QR_DEFAULTS, ...(this.scenario.qr ?? {}) }
    const code = `QR${crypto.randomBytes(8).toString('hex')}`
    const entry = { code, createdAt: Date.now(), ...round, scannedBy: null, used: false }
    this.qrCodes.set(code, entry)
    const info = `${this.baseUrl()}/standin/qr/scan?code=${code}`
    this.log(`QR code issued; open ${info} to scan it`)
    return {
      info,
      code,
      roundStart: round.roundStart,
      roundPeriod: round.roundPeriod,
      roundCount: round.roundCount,
    }
  }

  pollQr(body) {
    const error = checkFields(body, { code: { type: 'string', required: true, nonEmpty: true } })
    if (error) throw invalid(error)
    const entry = this.qrCodes.get(body.code)
    if (!entry) throw new Refusal('1002', '二维码不存在')
    if (entry.used) throw new Refusal('1004', '二维码已使用')
    if (!entry.scannedBy) {
      // A code lives for its whole poll schedule plus a little slack.
      const lifetime = (entry.roundStart + entry.roundPeriod * entry.roundCount + 10) * 1000
      if (Date.now() - entry.createdAt > lifetime) throw new Refusal('1003', '二维码已过期')
      throw new Refusal('1001', '等待扫码')
    }
    entry.used = true
    const session = this.issue({ ...entry.scannedBy, via: 'qr' })
    return { token: session.token, code: session.userCode, userName: session.userName }
  }

  // Marks a QR code as scanned (the newest waiting one when no code is
  // named); returns the code or null when there is none to scan.
  scanQr({ code, userName }) {
    let entry = code ? this.qrCodes.get(code) : null
    if (!code) {
      for (const candidate of this.qrCodes.values()) {
        if (!candidate.scannedBy && !candidate.used) entry = candidate
      }
    }
    if (!entry || entry.used) return null
    entry.scannedBy = userName
      ? { userCode: `U${crypto.createHash('md5').update(userName).digest('hex').slice(0, 6)}`, userName }
      : { ...QR_USER }
    return entry.code
  }

  decryptInner(body, table) {
    const error = checkFields(body, { bodyData: { type: 'string', required: true, nonEmpty: true } })
    if (error) throw invalid(error)
    const { text, error: cipherError } = aesEcbDecrypt(body.bodyData, this.aesKey)
    if (cipherError) throw invalid('bodyData 无法解密')
    let inner
    try {
      inner = JSON.parse(text)
    } catch {
      throw invalid('bodyData 不是有效的JSON')
    }
    const innerError = checkFields(inner, table)
    if (innerError) throw invalid(innerError)
    if (!PHONE.test(inner.terminalId)) throw invalid('手机号格式错误')
    return inner
  }

  sendCode(body) {
    const inner = this.decryptInner(body, {
      messageChannelType: { type: 'one-of', values: [2], required: true },
      terminalId: { type: 'string', required: true },
      applicationType: { type: 'one-of', values: [1], required: true },
    })
    this.log(`SMS code for ${inner.terminalId}: ${this.smsCode}`)
    return { tenantId: TENANT_ID }
  }

  phoneSignIn(body) {
    const inner = this.decryptInner(body, {
      channelType: { type: 'one-of', values: [2], required: true },
      terminalId: { type: 'string', required: true },
      verifyCode: { type: 'string', required: true },
      applicationType: { type: 'one-of', values: [1], required: true },
      tenantId: { type: 'one-of', values: [TENANT_ID] },
    })
    if (inner.verifyCode !== this.smsCode) throw new Refusal('1005', '验证码错误')
    const phone = inner.terminalId
    const session = this.issue({ userCode: `P${phone}`, userName: NAMED_PHONES[phone] ?? null, phone, via: 'sms' })
    return { token: session.token, code: session.userCode, userName: session.userName, userPhone: phone }
  }
}
