// The generation service's user endpoints: the QR sign-in (start and poll),
// the SMS code, the phone sign-in and the sign-out. The SMS bodies carry
// their fields as AES-encrypted JSON (the service holds the same key).
//
// Each function resolves with the service's envelope ({ code, msg, data });
// callers test it with isSuccess. A 2xx reply that is not an envelope (an
// HTML page from a proxy, a bare text) rejects as a failed request does, so
// callers treat it like a network failure instead of a refusal without text.
import { AES_ECB_ENCRYPT } from '@/utils/login_cipher'
import { postJson } from './request'

export const QR_START_PATH = '/PelmaronixServ/user/ignore/login/v1'
export const QR_POLL_PATH = '/PelmaronixServ/user/ignore/login/loop/v1'
export const SMS_CODE_PATH = '/PelmaronixServ/user/ignore/send/verifyCode/v1'
export const PHONE_SIGN_IN_PATH = '/PelmaronixServ/user/ignore/login/v2'
export const SIGN_OUT_PATH = '/PelmaronixServ/user/logout/v1'

// Whether `reply` has the envelope's shape: an object with a code.
export function isEnvelope(reply) {
  return (
    reply !== null &&
    typeof reply === 'object' &&
    !Array.isArray(reply) &&
    (typeof reply.code === 'string' || typeof reply.code === 'number')
  )
}

export class NotAnEnvelopeError extends Error {
  constructor(path, reply) {
    const kind = typeof reply === 'string' ? 'text' : Array.isArray(reply) ? 'array' : typeof reply
    super(`reply of ${path} is not the service's envelope (${kind})`)
    this.name = 'NotAnEnvelopeError'
  }
}

function post(path, body) {
  return postJson(path, body).then((reply) => {
    if (!isEnvelope(reply)) throw new NotAnEnvelopeError(path, reply)
    return reply
  })
}

// Compact JSON of `inner` (keys in the order given), AES-encrypted.
function encrypted(inner) {
  return { bodyData: AES_ECB_ENCRYPT(JSON.stringify(inner)) }
}

// Issues a QR code. Reply data: info (the code's text), code (this sign-in's
// code), roundStart, roundPeriod (seconds) and roundCount.
export function startQrSignIn() {
  return post(QR_START_PATH, { channelType: 1, tenantCode: 'PS-SD', applicationType: 1 })
}

// Asks whether the QR code `code` was scanned. Reply data on success: token,
// code (the user code) and userName.
export function pollQrSignIn(code) {
  return post(QR_POLL_PATH, { code })
}

// Sends a verification code by SMS to `phone`. Reply data: tenantId.
export function sendSmsCode(phone) {
  return post(SMS_CODE_PATH, encrypted({ messageChannelType: 2, terminalId: phone, applicationType: 1 }))
}

// Signs in with a phone number and its SMS code; `tenantId` (of this visit's
// code reply) is left out when absent. Reply data: token, code, userName and
// userPhone.
export function signInWithPhone({ phone, code, tenantId }) {
  const inner = { channelType: 2, terminalId: phone, verifyCode: code, applicationType: 1 }
  if (tenantId !== undefined && tenantId !== null) inner.tenantId = tenantId
  return post(PHONE_SIGN_IN_PATH, encrypted(inner))
}

// Ends the session at the service. No body.
export function signOutAtService() {
  return post(SIGN_OUT_PATH)
}
