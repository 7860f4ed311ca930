import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import fs from 'node:fs/promises'
import os from 'node:os'
import path from 'node:path'
import { describe, it } from 'node:test'
import { fileURLToPath } from 'node:url'
import { DEFAULT_AES_KEY, DEFAULT_PORT, parseArgs } from '../lib/options.mjs'

const SERVER = fileURLToPath(new URL('../server.mjs', import.meta.url))

function run(args, env = {}) {
  return spawn(process.execPath, [SERVER, ...args], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  })
}

async function output(child) {
  let out = ''
  let err = ''
  child.stdout.on('data', (d) => (out += d))
  child.stderr.on('data', (d) => (err += d))
  const code = await new Promise((resolve) => child.on('close', resolve))
  return { code, out, err }
}

describe('command line', () => {
  it('reads its options and refuses what it does not know', () => {
    const cases = [
      {
        args: [],
        env: {},
        check: (o) =>
          assert.deepEqual(
            [o.port, o.host, o.aesKey, o.smsCode],
            [DEFAULT_PORT, '127.0.0.1', DEFAULT_AES_KEY, '123456'],
          ),
      },
      {
        args: ['--port=0', '--data', '/tmp/x'],
        env: {},
        check: (o) => assert.deepEqual([o.port, o.dataDir], [0, '/tmp/x']),
      },
      {
        args: [],
        env: { VUE_APP_LOGIN_AES_KEY: 'k'.repeat(24), VELLARA_STANDIN_SMS_CODE: '999999' },
        check: (o) => assert.deepEqual([o.aesKey, o.smsCode], ['k'.repeat(24), '999999']),
      },
      {
        args: ['--aes-key', 'a'.repeat(24)],
        env: { VUE_APP_LOGIN_AES_KEY: 'k'.repeat(24) },
        check: (o) => assert.equal(o.aesKey, 'a'.repeat(24)),
      },
      {
        args: ['--release-version', '1.2.1', '--release-package', 'p.zip', '--release-notes', 'n'],
        env: {},
        check: (o) => assert.deepEqual(o.release, { version: '1.2.1', package: 'p.zip', notes: 'n' }),
      },
    ]
    for (const c of cases) {
      const { options, error } = parseArgs(c.args, c.env)
      assert.equal(error, undefined, c.args.join(' '))
      c.check(options)
    }
    for (const args of [['--port', 'x'], ['--port'], ['--colour', 'red'], ['--release-version', '1.2.1']])
      assert.ok(parseArgs(args, {}).error, args.join(' '))
  })

  it('prints the interface settings for a build against it', async () => {
    const { code, out } = await output(run(['--print-env', '--port', '9001']))
    assert.equal(code, 0)
    const lines = out.trim().split('\n')
    assert.ok(lines.includes('VUE_APP_DOMAIN=http://127.0.0.1:9001'))
    assert.ok(lines.includes(`VUE_APP_LOGIN_AES_KEY=${DEFAULT_AES_KEY}`))
    assert.ok(
      lines.every((l) => /^VUE_APP_[A-Z_]+=\S+$/.test(l)),
      out,
    )
  })

  it('starts, prints its address and sign-in hints, and serves', async () => {
    const dataDir = await fs.mkdtemp(path.join(os.tmpdir(), 'standin-cli-'))
    const child = run(['--port', '0', '--data', dataDir, '--sms-code', '135790'])
    try {
      let out = ''
      const address = await new Promise((resolve, reject) => {
        child.stdout.on('data', (d) => {
          out += d
          const match = /stand-in service on (http:\/\/127\.0\.0\.1:\d+)/.exec(out)
          if (match && out.includes('control routes')) resolve(match[1])
        })
        child.on('close', () => reject(new Error(`server ended: ${out}`)))
      })
      assert.match(out, /verification code 135790/)
      assert.match(out, new RegExp(`${address}/standin/qr/scan`))
      assert.ok(out.includes(dataDir))
      assert.equal((await fetch(`${address}/ps/auto_updater.json`)).status, 204)
    } finally {
      child.kill('SIGTERM')
      await new Promise((resolve) => child.on('close', resolve))
      await fs.rm(dataDir, { recursive: true, force: true })
    }
  })

  it('refuses an AES key that is not 16, 24 or 32 bytes', async () => {
    const { code, err } = await output(run(['--port', '0', '--aes-key', 'short']))
    assert.notEqual(code, 0)
    assert.match(err, /AES key/)
  })
})
