// The editor extension: its package for the download server and the panel's
// check whether the companion answers.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import net from 'node:net'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { after, describe, it } from 'node:test'

import { bundleVersion, packExtension } from '../pack-extension.mjs'
import { standinDir, startFakeLink } from './helpers.mjs'

const extensionDir = resolve(standinDir, '../../extension')
const { probeLink } = createRequire(import.meta.url)(join(extensionDir, 'js', 'socket_probe.js'))

function hasUnzip() {
  try {
    execFileSync('unzip', ['-v'], { stdio: 'ignore' })
    return true
  } catch {
    return false
  }
}

describe('pack-extension.mjs', () => {
  const out = mkdtempSync(join(tmpdir(), 'vellara-pack-'))
  after(() => rmSync(out, { recursive: true, force: true }))

  it("writes the version file with the manifest's ExtensionBundleVersion", () => {
    const { versionPath, version } = packExtension(out)
    const manifest = readFileSync(join(extensionDir, 'CSXS', 'manifest.xml'), 'utf8')
    assert.match(version, /^\d+\.\d+\.\d+$/)
    assert.equal(version, bundleVersion(manifest))
    assert.deepEqual(JSON.parse(readFileSync(versionPath, 'utf8')), { psVersion: version })
  })

  it(
    'writes a ZIP that unpacks to the extension folder, manifest at CSXS/',
    { skip: !hasUnzip() && 'no unzip here' },
    () => {
      const { packagePath } = packExtension(out)
      execFileSync('unzip', ['-tq', packagePath])
      const unpacked = join(out, 'unpacked')
      execFileSync('unzip', ['-oq', packagePath, '-d', unpacked])
      for (const file of ['CSXS/manifest.xml', 'index.html', 'js/panel.js', 'js/socket_probe.js']) {
        assert.deepEqual(readFileSync(join(unpacked, file)), readFileSync(join(extensionDir, file)), file)
      }
    },
  )

  it('refuses a manifest without the version on its root element', () => {
    const broken = join(out, 'broken')
    mkdirSync(join(broken, 'CSXS'), { recursive: true })
    writeFileSync(
      join(broken, 'CSXS', 'manifest.xml'),
      '<ExtensionManifest Version="7.0"><Extension ExtensionBundleVersion="1"/></ExtensionManifest>',
    )
    assert.throws(() => packExtension(join(out, 'none'), broken), /ExtensionBundleVersion/)
  })
})

describe("the panel's socket check", () => {
  // The check's own time limit: far above what an answer needs on a busy
  // machine, unless a case is about a listener that never answers.
  const probe = (port, timeoutMs = 60_000) =>
    new Promise((done) => probeLink(net, { port, timeoutMs }, (answered, reply) => done({ answered, reply })))

  it('answers true when the companion replies, with a read-only query', async () => {
    const link = await startFakeLink()
    try {
      const { answered } = await probe(Number(link.address.split(':')[1]))
      assert.equal(answered, true)
      assert.deepEqual(link.requests, ['GET_selectionBounds'])
      assert.deepEqual(link.posts, [])
    } finally {
      await link.close()
    }
  })

  it('answers false when nothing listens', async () => {
    const server = net.createServer()
    await new Promise((done) => server.listen(0, '127.0.0.1', done))
    const { port } = server.address()
    await new Promise((done) => server.close(done))
    assert.equal((await probe(port)).answered, false)
  })

  it('answers false when the listener never replies', async () => {
    const held = []
    const server = net.createServer((socket) => held.push(socket))
    await new Promise((done) => server.listen(0, '127.0.0.1', done))
    try {
      assert.equal((await probe(server.address().port, 200)).answered, false)
    } finally {
      held.forEach((socket) => socket.destroy())
      await new Promise((done) => server.close(done))
    }
  })
})
