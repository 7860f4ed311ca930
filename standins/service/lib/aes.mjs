// AES in ECB mode with PKCS#7 padding, keyed by the UTF-8 bytes of a text:
// the scheme the sign-in page uses for the SMS requests' `bodyData`. A key
// of 24 bytes gives AES-192 (16 and 32 bytes work too).
import crypto from 'node:crypto'

function cipherName(key) {
  const bits = Buffer.byteLength(key, 'utf8') * 8
  if (![128, 192, 256].includes(bits))
    throw new Error(`the AES key must be 16, 24 or 32 bytes of UTF-8, not ${bits / 8}`)
  return `aes-${bits}-ecb`
}

export function checkAesKey(key) {
  cipherName(key)
}

export function aesEcbEncrypt(text, key) {
  const cipher = crypto.createCipheriv(cipherName(key), Buffer.from(key, 'utf8'), null)
  return Buffer.concat([cipher.update(Buffer.from(text, 'utf8')), cipher.final()]).toString('base64')
}

// Returns { text } or { error } for Base64 that does not decrypt.
export function aesEcbDecrypt(base64, key) {
  if (typeof base64 !== 'string' || !/^[A-Za-z0-9+/]+={0,2}$/.test(base64) || base64.length % 4 !== 0) {
    return { error: 'not standard Base64' }
  }
  try {
    const decipher = crypto.createDecipheriv(cipherName(key), Buffer.from(key, 'utf8'), null)
    const bytes = Buffer.concat([decipher.update(Buffer.from(base64, 'base64')), decipher.final()])
    const text = new TextDecoder('utf-8', { fatal: true }).decode(bytes)
    return { text }
  } catch (error) {
    return { error: error.message }
  }
}
