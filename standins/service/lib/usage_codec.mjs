// The usage collectors' request body: "ENCODE_DATA=<E>&sign=<S>[&apiVer=3.6]"
// with raw values (no form decoding: "+", "/" and "=" arrive as they are).
// E is Base64 of the record's UTF-8 bytes, zero-padded to whole
// little-endian 32-bit words, each XORed with a number k below 100000000
// that follows as the last word. S is the MD5 of the record's bytes.
import crypto from 'node:crypto'

// Splits on "&" and on the first "=" of each pair, nothing more.
export function splitRawForm(text) {
  const fields = []
  for (const pair of text.split('&')) {
    if (pair === '') continue
    const eq = pair.indexOf('=')
    fields.push(eq < 0 ? [pair, ''] : [pair.slice(0, eq), pair.slice(eq + 1)])
  }
  return fields
}

// Undoes the scrambling; returns { text, k } or { error }.
export function unscramble(base64) {
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(base64) || base64.length % 4 !== 0)
    return { error: 'ENCODE_DATA is not standard Base64' }
  const bytes = Buffer.from(base64, 'base64')
  if (bytes.length < 8 || bytes.length % 4 !== 0) return { error: 'ENCODE_DATA does not hold whole words and the key' }
  const words = bytes.length / 4
  const k = bytes.readUInt32LE(bytes.length - 4)
  if (k >= 100000000) return { error: `key ${k} is not below 100000000` }
  const plain = Buffer.alloc(bytes.length - 4)
  for (let i = 0; i < words - 1; i++) plain.writeUInt32LE((bytes.readUInt32LE(i * 4) ^ k) >>> 0, i * 4)
  let end = plain.length
  // At most three zero bytes were added to fill the last word.
  while (end > 0 && plain.length - end < 3 && plain[end - 1] === 0) end -= 1
  try {
    return { text: new TextDecoder('utf-8', { fatal: true }).decode(plain.subarray(0, end)), k }
  } catch {
    return { error: 'the unscrambled record is not UTF-8' }
  }
}

const USER_KEYS = ['properties', 'apiver', '_uuid', 'report_type', '_vqk_id', '_dev_id', '_user_time']
const EVENT_KEYS = [
  'data',
  '_dev_model',
  '_ori_chnl',
  '_date',
  '_os_type',
  '_chnl',
  '_uuid',
  '_dev_id',
  '_app_ver',
  'serial',
  '_vqk_id',
]
const UUID = /^[0-9a-zA-Z_-]{21}$/
const STAMP = /^\d{8} \d{2}:\d{2}:\d{2}$/

function sameKeys(value, keys) {
  const actual = Object.keys(value)
  return actual.length === keys.length && actual.every((k, i) => k === keys[i])
}

// Checks a decoded record's shape; returns an error text or null.
export function checkRecord(kind, record) {
  if (record === null || typeof record !== 'object' || Array.isArray(record)) return 'the record is not a JSON object'
  if (kind === 'user') {
    if (!sameKeys(record, USER_KEYS)) return `user record keys must be ${USER_KEYS.join(',')}`
    if (record.apiver !== '3.6' || record.report_type !== 3) return 'user record has a wrong apiver or report_type'
    if (!UUID.test(record._uuid)) return 'user record _uuid is not 21 identifier characters'
    if (!STAMP.test(record._user_time)) return 'user record _user_time is not YYYYMMDD HH:MM:SS'
    if (typeof record.properties !== 'object' || record.properties === null)
      return 'user record properties is not an object'
    return null
  }
  if (!sameKeys(record, EVENT_KEYS)) return `event record keys must be ${EVENT_KEYS.join(',')}`
  if (!Array.isArray(record.data) || record.data.length !== 1) return 'event record data must hold exactly one event'
  const [event] = record.data
  if (
    typeof event?._event_name !== 'string' ||
    !STAMP.test(event._event_time ?? '') ||
    typeof event.properties !== 'object'
  )
    return 'event record data item is malformed'
  if (record._os_type !== 4 || record.serial !== 0 || record._app_ver !== '1.0' || record._ori_chnl !== 'unknown')
    return 'event record has a wrong fixed field'
  if (!/^\d{8}$/.test(record._date) || !UUID.test(record._uuid)) return 'event record _date or _uuid is malformed'
  return null
}

// Decodes a whole request body of the given kind ("user" or "event");
// returns { record, k, text } or { error }.
export function decodeUsageBody(kind, rawBody) {
  const fields = splitRawForm(rawBody)
  const names = fields.map(([name]) => name)
  const expected = kind === 'event' ? ['ENCODE_DATA', 'sign', 'apiVer'] : ['ENCODE_DATA', 'sign']
  if (names.length !== expected.length || names.some((n, i) => n !== expected[i]))
    return { error: `body fields must be ${expected.join(', ')} in this order` }
  const value = Object.fromEntries(fields)
  if (kind === 'event' && value.apiVer !== '3.6') return { error: 'apiVer must be 3.6' }
  const { text, k, error } = unscramble(value.ENCODE_DATA)
  if (error) return { error }
  const sign = crypto.createHash('md5').update(Buffer.from(text, 'utf8')).digest('hex')
  if (value.sign !== sign) return { error: 'sign is not the MD5 of the record' }
  let record
  try {
    record = JSON.parse(text)
  } catch {
    return { error: 'the record is not JSON' }
  }
  const shape = checkRecord(kind, record)
  return shape ? { error: shape } : { record, k, text }
}
