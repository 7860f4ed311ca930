import assert from 'node:assert/strict'
import { describe, it } from 'node:test'
import { SERVICE, call, scenario, signIn, useService } from './support.mjs'

const service = useService()
const SAMPLERS = `${SERVICE}configs/sampler/query/v1`

async function samplers(auth, init = {}) {
  return fetch(`${service().url}${SAMPLERS}`, {
    method: 'POST',
    headers: { Authorization: auth.token, code: auth.userCode },
    ...init,
  })
}

describe('scenario knobs', () => {
  it('sets the code and message for a number of requests, then answers normally', async () => {
    const auth = await signIn(service())
    await scenario(service(), { routes: { [SAMPLERS]: { code: '1001', msg: '服务繁忙', times: 2 } } })
    const replies = []
    for (let i = 0; i < 3; i++) replies.push(await (await samplers(auth)).json())
    assert.deepEqual(
      replies.map((r) => r.code),
      ['1001', '1001', '200'],
    )
    assert.equal(replies[0].msg, '服务繁忙')
  })

  it('lets requests pass before a rule applies', async () => {
    // The second of three resent journal records fails.
    const path = '/api/photoshop/collect'
    await scenario(service(), { routes: { [path]: { status: 500, after: 1, times: 1 } } })
    const statuses = []
    for (let i = 0; i < 3; i++) {
      statuses.push(
        (
          await fetch(`${service().url}${path}`, {
            method: 'POST',
            headers: { 'Content-Type': 'application/json' },
            body: `{"n":${i}}`,
          })
        ).status,
      )
    }
    assert.deepEqual(statuses, [200, 500, 200])
  })

  it('replaces the status or the whole body, by path or path prefix', async () => {
    const auth = await signIn(service())
    await scenario(service(), {
      routes: {
        [`${SERVICE}models/*`]: { status: 502 },
        [SAMPLERS]: { body: '\x89PNG', contentType: 'image/png' },
      },
    })
    try {
      const models = await call(service(), 'models/preprocessor/query/v1', undefined, { token: auth.token })
      assert.equal(models.status, 502)
      assert.equal(models.json.code, '502')
      const png = await samplers(auth)
      assert.equal(png.headers.get('content-type'), 'image/png')
      // A request that the scenario answers needs no sign-in either.
      assert.equal((await call(service(), 'models/cnt/query/v1', { preprocessorId: 1 })).status, 502)
    } finally {
      await scenario(service(), { routes: { [`${SERVICE}models/*`]: null, [SAMPLERS]: null } })
    }
  })

  it('delays the headers, slows the body and drops the connection', async () => {
    const auth = await signIn(service())
    await scenario(service(), { routes: { [SAMPLERS]: { delayMs: 400, times: 1 } } })
    // No headers within the caller's time limit: the request is cut off.
    await assert.rejects(samplers(auth, { signal: AbortSignal.timeout(100) }), { name: 'TimeoutError' })

    await scenario(service(), { routes: { [SAMPLERS]: { slowBodyMs: 300, times: 1 } } })
    const slow = await samplers(auth)
    assert.equal(slow.status, 200)
    const pieces = []
    for await (const piece of slow.body) pieces.push(piece)
    assert.ok(pieces.length > 1, 'the body came in pieces')
    assert.equal(JSON.parse(Buffer.concat(pieces).toString()).code, '200')

    await scenario(service(), { routes: { [SAMPLERS]: { drop: true, times: 1 } } })
    await assert.rejects(samplers(auth), TypeError)
    assert.equal((await samplers(auth)).status, 200)
  })

  it('holds a body until the test releases it, and lets it go on a reset', async () => {
    const auth = await signIn(service())
    const release = async (body) =>
      (await fetch(`${service().url}/standin/scenario/release`, { method: 'POST', body: JSON.stringify(body) })).json()
    const held = async () => (await (await fetch(`${service().url}/standin/scenario`)).json()).held
    await scenario(service(), { routes: { [SAMPLERS]: { hold: true, times: 1 } } })
    // The headers come at once, so a caller's wait for them never runs out.
    const late = await samplers(auth)
    assert.equal(late.status, 200)
    let body = null
    const reading = late.json().then((value) => (body = value))
    assert.deepEqual(await held(), [SAMPLERS])
    // Other requests pass meanwhile, and the held body stays away.
    assert.equal((await (await samplers(auth)).json()).code, '200')
    assert.equal(body, null)
    assert.deepEqual(await release({ path: `${SERVICE}models/lora/query/v1` }), { released: 0 })
    assert.deepEqual(await release({ path: SAMPLERS }), { released: 1 })
    await reading
    assert.equal(body.code, '200')
    assert.deepEqual(await held(), [])

    await scenario(service(), { routes: { [SAMPLERS]: { hold: true, times: 1 } } })
    const kept = await samplers(auth)
    await fetch(`${service().url}/standin/scenario`, { method: 'DELETE' })
    assert.equal((await kept.json()).code, '200')
  })

  it('refuses scenarios it does not understand', async () => {
    const cases = [
      { route: { [SAMPLERS]: { stauts: 500 } } },
      { routes: { [SAMPLERS]: { status: 99 } } },
      { routes: { 'no-slash': { code: '1' } } },
      { task: { statuses: [] } },
      { task: { auditFail: 'yes' } },
      { storage: { failPuts: -1 } },
      { routes: { [SAMPLERS]: { hold: 'yes' } } },
    ]
    for (const body of cases) {
      const res = await fetch(`${service().url}/standin/scenario`, { method: 'POST', body: JSON.stringify(body) })
      assert.equal(res.status, 400, JSON.stringify(body))
    }
  })
})

describe('request journal', () => {
  it('records what arrived: method, path, headers, body and reply status', async () => {
    const auth = await signIn(service())
    const since = Math.max(0, ...(await (await fetch(`${service().url}/standin/journal`)).json()).map((e) => e.seq))
    await call(
      service(),
      'models/base/query/v1',
      { pageNum: 1, pageSize: 5 },
      { token: auth.token, userCode: auth.userCode },
    )
    await call(service(), 'models/base/query/v1', { pageNum: 1, pageSize: 5 })
    const entries = await (
      await fetch(
        `${service().url}/standin/journal?path=${encodeURIComponent(`${SERVICE}models/base/query/v1`)}&since=${since}`,
      )
    ).json()
    assert.equal(entries.length, 2)
    assert.equal(entries[0].method, 'POST')
    assert.equal(entries[0].headers.authorization, auth.token)
    assert.equal(entries[0].headers.code, auth.userCode)
    assert.equal(entries[0].body, '{"pageNum":1,"pageSize":5}')
    assert.deepEqual(
      entries.map((e) => e.status),
      [200, 401],
    )
    // Control routes stay out of the journal.
    assert.ok(
      service()
        .journal.entries()
        .every((e) => !e.path.startsWith('/standin')),
    )
  })
})
