import assert from 'node:assert/strict'
import { before, describe, it } from 'node:test'
import OSS from 'ali-oss'
import { pngBytes, scenario, useService, userOf } from './support.mjs'

const service = useService()

function client(credentials, overrides = {}) {
  return new OSS({
    bucket: credentials.bucket,
    accessKeyId: credentials.accessKeyId,
    accessKeySecret: credentials.accessKeySecret,
    stsToken: credentials.securityToken,
    endpoint: service().url,
    // Far above what a put to the local stand-in needs on a busy machine.
    timeout: 60_000,
    ...overrides,
  })
}

// The address the interface hands on: the put's address with the storage
// origin replaced by the CDN prefix.
function cdnAddress(putUrl, credentials) {
  return putUrl.replace(service().url, credentials.cdnProtocolDomainInfo)
}

describe('object storage', () => {
  let user
  before(async () => {
    user = await userOf(service(), { userCode: 'U-store' })
  })

  async function credentials() {
    const reply = await user.call('drawing/file/sts/credentials')
    assert.equal(reply.json.code, '200')
    return reply.json.data
  }

  it('issues short-lived credentials with the fields the upload needs', async () => {
    const data = await credentials()
    assert.deepEqual(Object.keys(data), [
      'bucket',
      'accessKeyId',
      'accessKeySecret',
      'securityToken',
      'expiredDuration',
      'ossObjectPath',
      'cdnProtocolDomainInfo',
    ])
    assert.ok(data.expiredDuration > 0)
    assert.match(data.ossObjectPath, /^aigc\/U-store\/\d{8}\/$/)
    assert.equal(data.cdnProtocolDomainInfo, `${service().url}/cdn`)
  })

  it('stores a signed put and serves the same bytes under the CDN prefix', async () => {
    const data = await credentials()
    const bytes = pngBytes(33, 17)
    const key = `${data.ossObjectPath}1700000000000${'0042'} é+.png`
    const result = await client(data).put(key, bytes)
    assert.equal(result.res.status, 200)
    const res = await fetch(cdnAddress(result.url, data))
    assert.equal(res.status, 200)
    assert.equal(res.headers.get('content-type'), 'image/png')
    assert.deepEqual(Buffer.from(await res.arrayBuffer()), bytes)
    // The submits take the CDN address.
    const reply = await user.call('drawing/tool/style/identity/v1', { sourceImage: cdnAddress(result.url, data) })
    assert.equal(reply.json.code, '200', reply.json.msg)
  })

  it('refuses puts that the credentials do not allow', async () => {
    const data = await credentials()
    const cases = [
      {
        name: 'wrong secret',
        client: client(data, { accessKeySecret: 'x'.repeat(32) }),
        key: `${data.ossObjectPath}a.png`,
        error: 'SignatureDoesNotMatch',
      },
      {
        name: 'unknown key id',
        client: client(data, { accessKeyId: 'STS.unknown' }),
        key: `${data.ossObjectPath}a.png`,
        error: 'InvalidAccessKeyId',
      },
      {
        name: 'wrong token',
        client: client(data, { stsToken: 'forged' }),
        key: `${data.ossObjectPath}a.png`,
        error: 'InvalidSecurityToken',
      },
      { name: 'outside the object path', client: client(data), key: 'aigc/U-other/a.png', error: 'AccessDenied' },
    ]
    for (const c of cases) {
      await assert.rejects(
        c.client.put(c.key, Buffer.from('x')),
        (error) => error.status === 403 && error.code === c.error,
        c.name,
      )
    }
    await scenario(service(), { storage: { expiredDuration: 0 } })
    const expired = await credentials()
    await scenario(service(), { storage: null })
    await assert.rejects(
      client(expired).put(`${expired.ossObjectPath}b.png`, Buffer.from('x')),
      (error) => error.code === 'SecurityTokenExpired',
    )
  })

  it('fails as many puts as a scenario asks, then stores again', async () => {
    const data = await credentials()
    await scenario(service(), { storage: { failPuts: 2, status: 503 } })
    for (let i = 0; i < 2; i++)
      await assert.rejects(
        client(data).put(`${data.ossObjectPath}c.png`, Buffer.from('x')),
        (error) => error.status === 503,
      )
    const result = await client(data).put(`${data.ossObjectPath}c.png`, Buffer.from('x'))
    assert.equal(result.res.status, 200)
    await scenario(service(), { storage: null })
  })

  it('answers 404 for objects it does not hold', async () => {
    assert.equal((await fetch(`${service().url}/cdn/aigc/none.png`)).status, 404)
    assert.equal((await fetch(`${service().url}/cdn/..%2F..%2Fetc%2Fpasswd`)).status, 404)
  })
})
