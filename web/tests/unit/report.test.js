// The usage reporter: its body codec, its records and the build switch.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { decodeUsageBody, unscramble } from '../../../standins/service/lib/usage_codec.mjs'
import { reportEvent, reportInit, reportingActive } from '@/utils/report'
import { sign, urlCodec } from '@/utils/usage_codec'
import { UsageReporter, deviceModel, randomId } from '@/utils/usage_reporter'

describe('urlCodec', () => {
  it.each([
    ['12 bytes: three words and k', 'abcdefghijkl', 16, /^[A-Za-z0-9+/]{22}==$/],
    ['13 bytes: four words and k', 'abcdefghijklm', 20, /^[A-Za-z0-9+/]{27}=$/],
    ['a non-BMP character gives four bytes', '😀', 8, /^[A-Za-z0-9+/]{11}=$/],
  ])('%s', (_name, text, bytes, shape) => {
    const encoded = urlCodec(text, 12345678)
    expect(encoded).toMatch(shape)
    expect(Buffer.from(encoded, 'base64').length).toBe(bytes)
    expect(unscramble(encoded)).toEqual({ text, k: 12345678 })
  })

  it('XORs each little-endian word with k and appends k', () => {
    const bytes = Buffer.from(urlCodec('abcde', 0x01020304), 'base64')
    expect(bytes.readUInt32LE(0)).toBe((Buffer.from('abcd').readUInt32LE(0) ^ 0x01020304) >>> 0)
    // "e" and three zero bytes, then k.
    expect(bytes.readUInt32LE(4)).toBe((0x65 ^ 0x01020304) >>> 0)
    expect(bytes.readUInt32LE(8)).toBe(0x01020304)
  })

  it('signs with the MD5 of the UTF-8 bytes', () => {
    expect(sign('abc')).toBe('900150983cd24fb0d6963f7d28e17f72')
    expect(sign('陈')).toBe(require('node:crypto').createHash('md5').update('陈', 'utf8').digest('hex'))
  })
})

describe('randomId and deviceModel', () => {
  it('maps the low six bits of each byte', () => {
    const bytes = [0, 9, 10, 35, 36, 61, 62, 63, 64 + 1, 255, ...Array(11).fill(128 + 36)]
    expect(randomId((array) => array.map((_, i) => bytes[i]))).toBe('09azAZ_-1-AAAAAAAAAAA')
    expect(randomId()).toMatch(/^[0-9a-zA-Z_-]{21}$/)
  })

  it.each([
    ['Mozilla/4.0 (compatible; MSIE 8.0)', 'ie'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/120 Safari/537.36', 'Chrome'],
    ['Mozilla/5.0 Gecko/20100101 Firefox/121.0', 'Firefox'],
    ['Mozilla/5.0 (X11; Linux) AppleWebKit/605.1.15 Version/17.0 Safari/605.1.15', 'Safari'],
    ['curl/8.0', 'other'],
  ])('%s', (agent, kind) => expect(deviceModel(agent)).toBe(kind))
})

function capture() {
  const sent = []
  const reporter = new UsageReporter({
    userStatUrl: 'http://collector/UserStatServ/reportV2',
    eventStatUrl: 'http://collector/EventStatServ/report.do',
    send: (url, init) => {
      sent.push({ url, ...init })
      return Promise.reject(new Error('collector unreachable'))
    },
    now: () => new Date(2025, 0, 2, 3, 4, 5),
    userAgent: 'Mozilla/5.0 Chrome/120',
  })
  return { reporter, sent }
}

describe('UsageReporter', () => {
  it('sends events as "unknown" before init, with bodies the collector accepts', () => {
    const { reporter, sent } = capture()
    const properties = { ui_name: '超分', element_name: '超分' }
    reporter.reportEvent('element_use', properties)
    reporter.reportEvent('element_use', { ui_name: '外扩', element_name: '外扩' })
    expect(properties._name).toBe('unknown')
    expect(sent).toHaveLength(2)
    expect(sent[0].url).toBe('http://collector/EventStatServ/report.do')
    expect(sent[0].headers).toEqual({ 'Content-Type': 'application/x-www-form-urlencoded; charset=UTF-8' })
    const decoded = decodeUsageBody('event', sent[0].body)
    expect(decoded.error).toBeUndefined()
    expect(decoded.text).toMatch(
      /^\{"data":\[\{"_event_name":"element_use","_event_time":"20250102 03:04:05","properties":\{"ui_name":"超分","element_name":"超分","_name":"unknown"\}\}\],"_dev_model":"Chrome","_ori_chnl":"unknown","_date":"20250102","_os_type":4,"_chnl":"unknown","_uuid":"[0-9a-zA-Z_-]{21}","_dev_id":"unknown","_app_ver":"1.0","serial":0,"_vqk_id":"unknown"\}$/,
    )
    const second = decodeUsageBody('event', sent[1].body)
    expect(second.record._uuid).not.toBe(decoded.record._uuid)
  })

  it('sends the user record on init, then events with the new identity', () => {
    const { reporter, sent } = capture()
    reporter.init({ username: '周岚', vqkId: '3f9a1c7e5b2d4a6c8e0f1', chnl: '', name: '周岚' })
    reporter.reportEvent('element_use', { ui_name: 'TESSMONT AI', element_name: '当前版本1.2.0' })
    expect(sent.map((entry) => entry.url)).toEqual([
      'http://collector/UserStatServ/reportV2',
      'http://collector/EventStatServ/report.do',
    ])
    const user = decodeUsageBody('user', sent[0].body)
    expect(user.text).toMatch(
      /^\{"properties":\{"_chnl":"","_name":"周岚"\},"apiver":"3.6","_uuid":"[0-9a-zA-Z_-]{21}","report_type":3,"_vqk_id":"3f9a1c7e5b2d4a6c8e0f1","_dev_id":"周岚","_user_time":"20250102 03:04:05"\}$/,
    )
    expect(sent[0].body).toMatch(/^ENCODE_DATA=[A-Za-z0-9+/=]+&sign=[0-9a-f]{32}$/)
    expect(sent[1].body).toMatch(/&apiVer=3\.6$/)
    expect(decodeUsageBody('event', sent[1].body).record).toMatchObject({
      _dev_id: '周岚',
      _chnl: '',
      _vqk_id: '3f9a1c7e5b2d4a6c8e0f1',
    })
  })

  it('keeps a given system role in the user record', () => {
    const { reporter, sent } = capture()
    reporter.init({ username: 'a', vqkId: 'b', chnl: 'c', name: 'd', systemRole: 'admin' })
    expect(decodeUsageBody('user', sent[0].body).record.properties).toEqual({
      _chnl: 'c',
      _name: 'd',
      _system_role: 'admin',
    })
  })
})

describe('the build switch', () => {
  afterEach(() => vi.restoreAllMocks())

  it.each([
    [{ PROD: true }, { userStatUrl: 'u', eventStatUrl: 'e' }, true],
    [{ PROD: false }, { userStatUrl: 'u', eventStatUrl: 'e' }, false],
    [{ PROD: true }, { userStatUrl: '', eventStatUrl: 'e' }, false],
  ])('%o with %o reports: %s', (env, config, active) => expect(reportingActive(env, config)).toBe(active))

  it('outside production builds logs the argument and sends nothing', () => {
    const fetch = vi.spyOn(globalThis, 'fetch')
    const log = vi.spyOn(console, 'log').mockImplementation(() => {})
    reportInit({ username: '周岚' })
    reportEvent({ eventName: 'element_use', properties: { ui_name: 'x', element_name: 'y' } })
    expect(fetch).not.toHaveBeenCalled()
    expect(log.mock.calls.map((call) => call[0])).toEqual(['reportInit', 'reportEvent'])
  })
})
