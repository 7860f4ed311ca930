// What x11.mjs reads of the X display: a window manager that has ended is
// not taken for one that runs, and window titles are the same whatever the
// caller's locale (a managed window titled with Chinese text, quotes and a
// backslash is read with LANG unset, in the C locale and in a UTF-8 one).
//
// Needs an X display (scripts/xvfb.sh), Openbox and x11-utils (xmessage, xprop).
import assert from 'node:assert/strict'
import { execFile, spawn } from 'node:child_process'
import { after, before, describe, it } from 'node:test'
import { promisify } from 'node:util'

import { waitFor } from './lib/wait.mjs'
import { clientWindows, startWindowManager } from './lib/x11.mjs'

const run = promisify(execFile)
const title = '基础模型 "Lora" \\ 模型'
const localeNames = ['LANG', 'LC_ALL', 'LC_CTYPE']

describe('the window manager of x11.mjs', () => {
  it('is started again after one has ended on the same display', async (t) => {
    const first = await startWindowManager()
    await first.stop()
    if (!first.started) {
      t.skip('another window manager runs on this display')
      return
    }
    const second = await startWindowManager()
    await second.stop()
    assert.equal(second.started, true, 'the ended manager was taken for a running one')
  })
})

describe('window titles from x11.mjs', () => {
  let manager
  let client
  let windowId

  before(async () => {
    manager = await startWindowManager()
    const before = new Set((await clientWindows()).map((w) => w.id))
    client = spawn('xmessage', ['a window to title'], { stdio: 'ignore' })
    windowId = await waitFor(async () => (await clientWindows()).find((w) => !before.has(w.id))?.id, {
      message: "xmessage's window",
    })
    // The title is set from UTF-8 text in a UTF-8 locale of the setter's own.
    await run('xprop', ['-id', windowId, '-f', '_NET_WM_NAME', '8u', '-set', '_NET_WM_NAME', title], {
      env: { ...process.env, LC_ALL: 'C.UTF-8' },
    })
  })

  after(async () => {
    client?.kill()
    await manager?.stop()
  })

  for (const locale of [null, 'C', 'C.UTF-8']) {
    it(`reads the title with ${locale === null ? 'no locale set' : `LANG=${locale}`}`, async () => {
      const saved = localeNames.map((name) => process.env[name])
      for (const name of localeNames) delete process.env[name]
      if (locale !== null) process.env.LANG = locale
      try {
        const window = (await clientWindows()).find((w) => w.id === windowId)
        assert.equal(window?.name, title)
      } finally {
        localeNames.forEach((name, i) => {
          if (saved[i] === undefined) delete process.env[name]
          else process.env[name] = saved[i]
        })
      }
    })
  }
})
