import assert from 'node:assert/strict'
import fs from 'node:fs/promises'
import os from 'node:os'
import path from 'node:path'
import { after, before, describe, it } from 'node:test'
import { startService } from '../lib/service.mjs'

const MINISIG =
  'untrusted comment: signature from minisign secret key\nRUQf6LRCGA9i559r3g7V1qNyJDApGip8MfqcadIgT9CuhV3EMhHoN1mGTkUidF/z7SrlQgXdy8ofjb7bNJJylDOocrCo8KLzZwo=\ntrusted comment: timestamp:1700000000\tfile:vellara_1.2.1_x64.zip\n3R2WvV4LEHnkdCBGYJYMSP9F/0fnIJ1hCE5GjOhz3yzB3Px2Xz8FQw3dIiS7ZB0QEw2xYq7A3z/fEcfXyYYsCw==\n'

describe('download server', () => {
  let dataDir
  let service
  const get = (p, init) => fetch(`${service.url}${p}`, init)

  before(async () => {
    dataDir = await fs.mkdtemp(path.join(os.tmpdir(), 'standin-downloads-'))
    await fs.mkdir(path.join(dataDir, 'ps'))
    await fs.writeFile(
      path.join(dataDir, 'ps', 'vellara_1.2.1_x64.zip'),
      Buffer.from('PK\x03\x04 package bytes', 'latin1'),
    )
    await fs.writeFile(path.join(dataDir, 'ps', 'vellara_1.2.1_x64.zip.minisig'), MINISIG)
    await fs.writeFile(path.join(dataDir, 'ps', 'cep-plugin.zxp'), Buffer.from('PK\x03\x04 extension', 'latin1'))
    await fs.writeFile(path.join(dataDir, 'ps', 'zxp_updater.json'), '{"psVersion":"1.0.3"}')
    service = await startService({ dataDir })
  })
  after(async () => {
    await service.close()
    await fs.rm(dataDir, { recursive: true, force: true })
  })

  it('answers 204 without a configured release', async () => {
    const res = await get('/ps/auto_updater.json', { headers: { Accept: 'application/json' } })
    assert.equal(res.status, 204)
    assert.equal((await res.arrayBuffer()).byteLength, 0)
  })

  it("describes a configured release with the package's address and signature", async () => {
    const cases = [
      {
        name: 'top-level package',
        release: {
          version: '1.2.1',
          notes: '修复若干问题',
          pub_date: '2025-03-01T08:00:00Z',
          package: 'vellara_1.2.1_x64.zip',
        },
        check: (d) => {
          assert.deepEqual(Object.keys(d), ['version', 'notes', 'pub_date', 'url', 'signature'])
          assert.equal(d.url, `${service.url}/ps/vellara_1.2.1_x64.zip`)
          assert.equal(Buffer.from(d.signature, 'base64').toString(), MINISIG)
          return d.url
        },
      },
      {
        name: 'per platform',
        release: {
          version: '1.3.0',
          package: 'vellara_1.2.1_x64.zip',
          platforms: ['windows-x86_64', 'linux-x86_64'],
          with_elevated_task: false,
        },
        check: (d) => {
          assert.deepEqual(Object.keys(d), ['version', 'platforms'])
          assert.deepEqual(Object.keys(d.platforms), ['windows-x86_64', 'linux-x86_64'])
          assert.equal(d.platforms['linux-x86_64'].with_elevated_task, false)
          return d.platforms['windows-x86_64'].url
        },
      },
    ]
    for (const c of cases) {
      const set = await get('/standin/release', { method: 'PUT', body: JSON.stringify(c.release) })
      assert.equal(set.status, 200, c.name)
      const res = await get('/ps/auto_updater.json')
      assert.equal(res.status, 200, c.name)
      const url = c.check(await res.json())
      const pkg = await fetch(url, { headers: { Accept: 'application/octet-stream' } })
      assert.equal(pkg.status, 200)
      assert.deepEqual(
        Buffer.from(await pkg.arrayBuffer()),
        await fs.readFile(path.join(dataDir, 'ps', 'vellara_1.2.1_x64.zip')),
      )
    }
    assert.equal((await get('/standin/release', { method: 'DELETE' })).status, 204)
    assert.equal((await get('/ps/auto_updater.json')).status, 204)
  })

  it('takes the release from release.json in the data folder', async () => {
    await fs.writeFile(
      path.join(dataDir, 'release.json'),
      JSON.stringify({ version: '2.0.0', url: 'http://127.0.0.1:1/x.zip', signature: 'c2ln' }),
    )
    try {
      assert.deepEqual(await (await get('/ps/auto_updater.json')).json(), {
        version: '2.0.0',
        url: 'http://127.0.0.1:1/x.zip',
        signature: 'c2ln',
      })
    } finally {
      await fs.rm(path.join(dataDir, 'release.json'))
    }
  })

  it('refuses a release it could not describe', async () => {
    const cases = [
      { version: '1.2.1' },
      { version: '1.2.1', package: '../secret.zip' },
      { version: '1.2.1', package: 'missing.zip' },
      { version: 121, package: 'vellara_1.2.1_x64.zip' },
    ]
    for (const release of cases)
      assert.equal(
        (await get('/standin/release', { method: 'PUT', body: JSON.stringify(release) })).status,
        400,
        JSON.stringify(release),
      )
    assert.equal((await get('/ps/auto_updater.json')).status, 204)
  })

  it('serves the extension package and its version file from the data folder', async () => {
    const zxp = await get('/ps/cep-plugin.zxp')
    assert.equal(zxp.status, 200)
    assert.deepEqual(
      Buffer.from(await zxp.arrayBuffer()),
      await fs.readFile(path.join(dataDir, 'ps', 'cep-plugin.zxp')),
    )
    assert.deepEqual(await (await get('/ps/zxp_updater.json')).json(), { psVersion: '1.0.3' })
    assert.equal((await get('/ps/none.zxp')).status, 404)
    assert.equal((await get('/ps/..%2Frelease.json')).status, 404)
  })
})

describe('download server started with a release', () => {
  it('offers the release given on start', async () => {
    const dataDir = await fs.mkdtemp(path.join(os.tmpdir(), 'standin-release-'))
    await fs.mkdir(path.join(dataDir, 'ps'))
    await fs.writeFile(path.join(dataDir, 'ps', 'p.zip'), 'zip')
    await fs.writeFile(path.join(dataDir, 'ps', 'p.zip.minisig'), MINISIG)
    const service = await startService({ dataDir, release: { version: '1.2.1', package: 'p.zip', notes: 'n' } })
    try {
      const description = await (await fetch(`${service.url}/ps/auto_updater.json`)).json()
      assert.equal(description.version, '1.2.1')
      assert.equal(description.notes, 'n')
    } finally {
      await service.close()
      await fs.rm(dataDir, { recursive: true, force: true })
    }
  })
})
