// The usage reporter: one identity per page load and the two records it
// sends, the user record on `init` and one event record per `reportEvent`.
// Each record goes out at once as its own plain request; replies are not
// read and failures are silent.
import { sign, urlCodec } from '@/utils/usage_codec'

const UNKNOWN = 'unknown'
const FORM_TYPE = 'application/x-www-form-urlencoded; charset=UTF-8'
const UUID_CHARACTERS = '0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_-'

const pad = (number, width = 2) => String(number).padStart(width, '0')

// Local date as YYYYMMDD.
export function compactDate(date) {
  return `${date.getFullYear()}${pad(date.getMonth() + 1)}${pad(date.getDate())}`
}

// Local time as YYYYMMDD HH:MM:SS.
export function compactTime(date) {
  return `${compactDate(date)} ${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`
}

// 21 characters, one for the low six bits of each cryptographically random
// byte: 0-9 a-z for 0 to 35, A-Z for 36 to 61, "_" and "-" for 62 and 63.
export function randomId(randomBytes = (bytes) => crypto.getRandomValues(bytes)) {
  const bytes = randomBytes(new Uint8Array(21))
  let id = ''
  for (const byte of bytes) id += UUID_CHARACTERS[byte & 63]
  return id
}

// The browser kind the event record names, from the user agent.
export function deviceModel(userAgent) {
  if (userAgent.includes('MSIE')) return 'ie'
  for (const kind of ['Firefox', 'Chrome', 'Opera', 'Safari']) if (userAgent.includes(kind)) return kind
  return 'other'
}

export class UsageReporter {
  // `userStatUrl` and `eventStatUrl` are the collectors; `send(url, init)`
  // is the page's fetch; `now()` gives the current Date.
  constructor({
    userStatUrl,
    eventStatUrl,
    send = (url, init) => fetch(url, init),
    now = () => new Date(),
    userAgent = navigator.userAgent,
  }) {
    this.userStatUrl = userStatUrl
    this.eventStatUrl = eventStatUrl
    this.send = send
    this.now = now
    this.userAgent = userAgent
    this.identity = { username: UNKNOWN, vqkId: UNKNOWN, chnl: UNKNOWN, name: UNKNOWN, systemRole: UNKNOWN }
    this.events = []
  }

  init({ username, vqkId, chnl, name, systemRole }) {
    this.identity = { username, vqkId, chnl, name, systemRole }
    this.httpUserRequest()
  }

  reportEvent(eventName, properties) {
    properties._name = this.identity.name
    this.events = [{ _event_name: eventName, _event_time: compactTime(this.now()), properties }]
    this.httpEventRequest()
  }

  userRecord() {
    const { username, vqkId, chnl, name, systemRole } = this.identity
    const properties = { _chnl: chnl, _name: name }
    if (systemRole !== undefined) properties._system_role = systemRole
    return {
      properties,
      apiver: '3.6',
      _uuid: randomId(),
      report_type: 3,
      _vqk_id: vqkId,
      _dev_id: username,
      _user_time: compactTime(this.now()),
    }
  }

  eventRecord() {
    const { username, vqkId, chnl } = this.identity
    return {
      data: this.events,
      _dev_model: deviceModel(this.userAgent),
      _ori_chnl: UNKNOWN,
      _date: compactDate(this.now()),
      _os_type: 4,
      _chnl: chnl,
      _uuid: randomId(),
      _dev_id: username,
      _app_ver: '1.0',
      serial: 0,
      _vqk_id: vqkId,
    }
  }

  httpUserRequest() {
    this.post(this.userStatUrl, this.userRecord(), '')
  }

  httpEventRequest() {
    this.post(this.eventStatUrl, this.eventRecord(), '&apiVer=3.6')
  }

  // The form values go out raw: the "+", "/" and "=" of the Base64 text are
  // not %-escaped, which is what the collectors read.
  post(url, record, tail) {
    const text = JSON.stringify(record)
    const body = `ENCODE_DATA=${urlCodec(text)}&sign=${sign(text)}${tail}`
    try {
      Promise.resolve(this.send(url, { method: 'POST', headers: { 'Content-Type': FORM_TYPE }, body })).catch(() => {})
    } catch {
      // A record that cannot be sent is lost; the pages never hear of it.
    }
  }
}
