import assert from 'node:assert/strict'
import crypto from 'node:crypto'
import { describe, it } from 'node:test'
import { unscramble } from '../lib/usage_codec.mjs'
import { useService } from './support.mjs'

const service = useService()

// The reporter's encoding, written from its description: UTF-8 bytes,
// zero-padded to whole little-endian words, each XORed with k, k appended,
// Base64.
function scramble(text, k) {
  const bytes = Buffer.from(text, 'utf8')
  const padded = Buffer.alloc(Math.ceil(bytes.length / 4) * 4)
  bytes.copy(padded)
  const out = Buffer.alloc(padded.length + 4)
  for (let i = 0; i < padded.length; i += 4) out.writeUInt32LE((padded.readUInt32LE(i) ^ k) >>> 0, i)
  out.writeUInt32LE(k, padded.length)
  return out.toString('base64')
}

function md5(text) {
  return crypto.createHash('md5').update(Buffer.from(text, 'utf8')).digest('hex')
}

const UUID = 'V1StGXR8_Z5jdHi6B-myT'

function userRecord() {
  return {
    properties: { _chnl: '', _name: '周岚' },
    apiver: '3.6',
    _uuid: UUID,
    report_type: 3,
    _vqk_id: '3f9a1c7e5b2d4a6c8e0f1',
    _dev_id: '周岚',
    _user_time: '20250301 09:05:07',
  }
}

function eventRecord(elementName = '当前版本1.2.0') {
  return {
    data: [
      {
        _event_name: 'element_use',
        _event_time: '20250301 09:05:07',
        properties: { ui_name: 'TESSMONT AI', element_name: elementName, _name: '周岚' },
      },
    ],
    _dev_model: 'Chrome',
    _ori_chnl: 'unknown',
    _date: '20250301',
    _os_type: 4,
    _chnl: '',
    _uuid: UUID,
    _dev_id: '周岚',
    _app_ver: '1.0',
    serial: 0,
    _vqk_id: '3f9a1c7e5b2d4a6c8e0f1',
  }
}

async function report(path, body) {
  return fetch(`${service().url}${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded; charset=UTF-8' },
    body,
  })
}

async function kept(kind) {
  return (await fetch(`${service().url}/standin/collected?kind=${kind}`)).json()
}

describe('usage collectors', () => {
  it('reverses the scrambling at the sizes the padding changes', () => {
    const cases = [
      { text: 'abcdefghijkl', base64Length: 24, padding: '==' },
      { text: 'abcdefghijklm', base64Length: 28, padding: '=' },
      { text: '{"a":"😀"}', base64Length: null, padding: null },
    ]
    for (const c of cases) {
      const encoded = scramble(c.text, 99999999)
      if (c.base64Length) assert.equal(encoded.length, c.base64Length, c.text)
      if (c.padding) assert.ok(encoded.endsWith(c.padding) && !encoded.endsWith(`${c.padding}=`), c.text)
      assert.deepEqual(unscramble(encoded), { text: c.text, k: 99999999 })
    }
    assert.match(unscramble(scramble('abcd', 100000000)).error, /below 100000000/)
  })

  it('keeps user and event records whose body decodes and whose sign matches', async () => {
    // A k whose Base64 holds "+": a form decoder would turn it into a blank.
    const text = JSON.stringify(eventRecord())
    let k = 1
    while (!scramble(text, k).includes('+')) k += 7919
    const eventBody = `ENCODE_DATA=${scramble(text, k)}&sign=${md5(text)}&apiVer=3.6`
    assert.equal((await report('/EventStatServ/report.do', eventBody)).status, 200)
    const userText = JSON.stringify(userRecord())
    assert.equal(
      (await report('/UserStatServ/reportV2', `ENCODE_DATA=${scramble(userText, 4242)}&sign=${md5(userText)}`)).status,
      200,
    )

    const events = await kept('usageEvent')
    assert.deepEqual(events.at(-1).record, eventRecord())
    assert.equal(events.at(-1).k, k)
    assert.equal(events.at(-1).contentType, 'application/x-www-form-urlencoded; charset=UTF-8')
    assert.deepEqual((await kept('usageUser')).at(-1).record, userRecord())
  })

  it('refuses bodies that are decoded, signed or shaped wrongly', async () => {
    const text = JSON.stringify(eventRecord('超分'))
    const good = scramble(text, 77)
    const reordered = JSON.stringify(Object.fromEntries(Object.entries(eventRecord()).reverse()))
    const cases = [
      {
        name: 'wrong sign',
        path: '/EventStatServ/report.do',
        body: `ENCODE_DATA=${good}&sign=${md5('other')}&apiVer=3.6`,
      },
      {
        name: 'form-decoded Base64',
        path: '/EventStatServ/report.do',
        body: `ENCODE_DATA=${encodeURIComponent(good)}&sign=${md5(text)}&apiVer=3.6`,
      },
      { name: 'no apiVer', path: '/EventStatServ/report.do', body: `ENCODE_DATA=${good}&sign=${md5(text)}` },
      {
        name: 'fields out of order',
        path: '/EventStatServ/report.do',
        body: `sign=${md5(text)}&ENCODE_DATA=${good}&apiVer=3.6`,
      },
      {
        name: 'keys out of order',
        path: '/EventStatServ/report.do',
        body: `ENCODE_DATA=${scramble(reordered, 5)}&sign=${md5(reordered)}&apiVer=3.6`,
      },
      { name: 'event sent as user', path: '/UserStatServ/reportV2', body: `ENCODE_DATA=${good}&sign=${md5(text)}` },
      { name: 'not Base64', path: '/UserStatServ/reportV2', body: 'ENCODE_DATA=%%%%&sign=0' },
    ]
    assert.match(good, /[+/=]/, 'the fixture has characters a form encoder would change')
    const before = (await kept('usageRejected')).length
    for (const c of cases) assert.equal((await report(c.path, c.body)).status, 400, c.name)
    assert.equal((await kept('usageRejected')).length, before + cases.length)
  })
})

describe('log, retry and crash collectors', () => {
  it('keep log and retry records as they arrived', async () => {
    const record = JSON.stringify({ draw_type: 'resolution', response_str: '图片上传失败{}', client_version: '1.1.38' })
    const cases = [
      ['/api/photoshop/log', 'log'],
      ['/api/photoshop/collect', 'retry'],
    ]
    for (const [path, kind] of cases) {
      const res = await fetch(`${service().url}${path}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: 'tok', code: 'U1' },
        body: record,
      })
      assert.equal(res.status, 200)
      assert.equal((await res.json()).code, '200')
      const last = (await kept(kind)).at(-1)
      assert.equal(last.text, record)
      assert.equal(last.authorization, 'tok')
    }
    const bad = await fetch(`${service().url}/api/photoshop/log`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: '{',
    })
    assert.equal(bad.status, 400)
  })

  it('accepts crash envelopes, binary items included', async () => {
    const replay = Buffer.from([0x1f, 0x8b, 0x08, 0x00, 0x0a, 0xff, 0x00])
    const envelope = Buffer.concat([
      Buffer.from('{"event_id":"9ec79c33ec9942ab8353589fcb2e04dc","sent_at":"2025-03-01T01:05:07.000Z"}\n'),
      Buffer.from('{"type":"event"}\n{"message":"boom","level":"error"}\n'),
      Buffer.from(`{"type":"replay_recording","length":${replay.length}}\n`),
      replay,
      Buffer.from('\n'),
    ])
    const res = await fetch(`${service().url}/api/61/envelope/?sentry_key=abc&sentry_version=7`, {
      method: 'POST',
      headers: { 'Content-Type': 'text/plain;charset=UTF-8' },
      body: envelope,
    })
    assert.equal(res.status, 200)
    assert.deepEqual(await res.json(), { id: '9ec79c33ec9942ab8353589fcb2e04dc' })
    const last = (await kept('crash')).at(-1)
    assert.equal(last.project, '61')
    assert.deepEqual(
      last.items.map((i) => i.header.type),
      ['event', 'replay_recording'],
    )
    assert.equal(last.items[0].payload.message, 'boom')
    assert.equal(last.items[1].size, replay.length)
    assert.equal((await fetch(`${service().url}/api/61/envelope/`, { method: 'POST', body: 'not json' })).status, 400)
  })
})
