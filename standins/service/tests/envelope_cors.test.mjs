import assert from 'node:assert/strict'
import { describe, it } from 'node:test'
import { SERVICE, call, scenario, signIn, useService } from './support.mjs'

const service = useService()
const ORIGIN = 'vellara://localhost'

describe('envelope and CORS', () => {
  it('answers a preflight for every header the pages send', async () => {
    const res = await fetch(`${service().url}${SERVICE}models/base/query/v1`, {
      method: 'OPTIONS',
      headers: {
        Origin: ORIGIN,
        'Access-Control-Request-Method': 'POST',
        'Access-Control-Request-Headers': 'authorization,code,content-type,sentry-trace,baggage,x-oss-meta-extra',
      },
    })
    assert.equal(res.status, 204)
    assert.equal(res.headers.get('access-control-allow-origin'), ORIGIN)
    const allowed = res.headers.get('access-control-allow-headers').toLowerCase().split(/,\s*/)
    for (const header of ['authorization', 'code', 'content-type', 'sentry-trace', 'baggage', 'x-oss-meta-extra'])
      assert.ok(allowed.includes(header), header)
    assert.match(res.headers.get('access-control-allow-methods'), /POST/)
  })

  it('wraps every reply in the envelope with CORS, errors included', async () => {
    const { token, userCode } = await signIn(service())
    await scenario(service(), { routes: { [`${SERVICE}configs/sampler/query/v1`]: { status: 500, times: 1 } } })
    const cases = [
      { name: 'signed in', path: 'models/preprocessor/query/v1', token, status: 200, code: '200' },
      { name: 'no token', path: 'models/preprocessor/query/v1', token: '', status: 401, code: '401' },
      { name: 'unknown token', path: 'models/preprocessor/query/v1', token: 'nope', status: 401, code: '401' },
      { name: 'scenario 500', path: 'configs/sampler/query/v1', token, status: 500, code: '500' },
      { name: 'unknown path', path: 'no/such/v1', token, status: 404, code: '404' },
      { name: 'GET on a POST route', path: 'configs/sampler/query/v1', token, method: 'GET', status: 405, code: '405' },
      { name: 'body not JSON', path: 'models/base/query/v1', token, body: '{"pageNum":', status: 200, code: '400' },
      {
        name: 'JSON without its Content-Type',
        path: 'models/base/query/v1',
        token,
        body: '{"pageNum":1,"pageSize":10}',
        headers: { 'Content-Type': 'text/plain' },
        status: 200,
        code: '400',
      },
    ]
    for (const c of cases) {
      const reply = await call(service(), c.path, c.body, {
        token: c.token,
        userCode,
        method: c.method,
        headers: { Origin: ORIGIN, ...c.headers },
      })
      assert.equal(reply.status, c.status, c.name)
      assert.match(reply.headers.get('content-type'), /^application\/json/, c.name)
      assert.equal(reply.headers.get('access-control-allow-origin'), ORIGIN, c.name)
      assert.deepEqual(Object.keys(reply.json), ['code', 'msg', 'data'], c.name)
      assert.equal(reply.json.code, c.code, c.name)
      assert.equal(typeof reply.json.msg, 'string', c.name)
    }
  })

  it('reads the token URI-decoded, as the request layer encodes it', async () => {
    const { token } = await signIn(service())
    // Every character percent-encoded still names the same token.
    const encoded = [...token].map((c) => `%${c.charCodeAt(0).toString(16)}`).join('')
    const res = await fetch(`${service().url}${SERVICE}configs/sampler/query/v1`, {
      method: 'POST',
      headers: { Authorization: encoded },
    })
    assert.equal((await res.json()).code, '200')
  })
})
