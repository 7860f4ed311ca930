// Calls that outlast WebKit's script context, on the real program under
// memcheck. WebKit serialises a call's answer in a script context of its own
// that it drops after ten idle seconds and makes anew; an answer that is
// still a script value of the old context then lands in another JavaScript VM,
// which keeps pointing at it once it is freed (on a busy machine that ended the
// program with "pas panic: deallocation did fail"). The crash itself needs
// luck, the use after free does not: memcheck reports it every time, with
// WebKit's allocator switched to malloc (Malloc=1) so it sees every free.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { chmodSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'

import { startApp, step } from './lib/app_session.mjs'
import { waitForMainShown } from './lib/page.mjs'
import { SETUP_LIMIT_MS, sleep, TEST_LIMIT_MS, waitFor } from './lib/wait.mjs'

// Twice WebKit's ten idle seconds: the wait only has to outlast its timer.
const IDLE_MS = 20_000
const CALLS = 5

// Memcheck's reports of bad reads, writes and frees, each with the top of
// its stack. A free through the other allocator's call than the one that
// allocated the block counts too: it is undefined behaviour that happens to
// work until the two allocators differ.
function memcheckErrors(folder) {
  return readdirSync(folder)
    .filter((name) => name.startsWith('memcheck.'))
    .flatMap((name) => {
      const lines = readFileSync(join(folder, name), 'utf8').split('\n')
      return lines.flatMap((line, at) =>
        /== (Invalid (read|write|free)|Mismatched free)/.test(line) ? [lines.slice(at, at + 8).join('\n')] : [],
      )
    })
}

describe('calls answered after the page was idle', () => {
  let app
  let driver
  let dir

  before(
    async () => {
      dir = mkdtempSync(join(tmpdir(), 'vellara-late-'))
      try {
        execFileSync('valgrind', ['--version'])
      } catch {
        throw new Error('valgrind is missing: scripts/setup.sh installs it')
      }
      // The dynamic loader compares the library paths a word at a time, past
      // a string's end where its alignment allows: memcheck reports that now
      // and then at start-up, and it is none of the program's doing.
      const suppressions = join(dir, 'loader.supp')
      writeFileSync(
        suppressions,
        '{\n  the loader reads library paths a word at a time\n  Memcheck:Addr8\n  fun:strncmp\n  fun:is_dst\n}\n',
      )
      const wrapper = join(dir, 'vellara-memcheck')
      writeFileSync(
        wrapper,
        `#!/bin/sh\nexec valgrind --tool=memcheck --smc-check=all-non-file --error-limit=no --num-callers=30 ` +
          `--suppressions='${suppressions}' --log-file='${dir}/memcheck.%p.log' ` +
          `'${resolve(process.env.VELLARA_BINARY ?? '')}' "$@"\n`,
      )
      chmodSync(wrapper, 0o755)
      // Memcheck starts the program many times slower than it starts alone,
      // more so on a busy machine: the session gets most of the set-up's limit.
      app = await startApp({ binary: wrapper, env: { Malloc: '1' }, sessionTimeoutMs: SETUP_LIMIT_MS - 60_000 })
      driver = app.driver
    },
    { timeout: SETUP_LIMIT_MS },
  )

  after(async () => {
    await app?.stop()
    rmSync(dir, { recursive: true, force: true })
  })

  it(
    'settles every call and touches no freed memory, then and once the answers went idle too',
    { timeout: TEST_LIMIT_MS },
    step(
      () => app,
      async () => {
        await waitForMainShown(driver)
        // An "editor" that ends when the test says so: the calls stay open.
        const flag = join(dir, 'go')
        const editor = join(dir, 'editor.sh')
        writeFileSync(editor, `#!/bin/sh\nwhile [ ! -e '${flag}' ]; do sleep 0.05; done\n`)
        chmodSync(editor, 0o755)
        await driver.executeScript(
          `window.__late = [];
           for (let i = 0; i < arguments[1]; i++)
             window.__VELLARA__.invoke('execute_jsx', { pspath: arguments[0] }).then(
               (value) => window.__late.push({ ok: value }), (error) => window.__late.push({ error: String(error) }));`,
          editor,
          CALLS,
        )
        await sleep(IDLE_MS)
        writeFileSync(flag, '')
        const outcomes = await waitFor(
          async () => {
            const late = await driver.executeScript('return window.__late')
            return late.length === CALLS && late
          },
          { message: 'the outcomes of the late calls' },
        )
        assert.deepEqual(outcomes, new Array(CALLS).fill({ ok: '200' }))
        // The context WebKit made for the answers goes idle and away in turn.
        await sleep(IDLE_MS)
        assert.deepEqual(
          await driver.executeAsyncScript(
            `const done = arguments[arguments.length - 1];
             window.__VELLARA__.invoke('get_screen_info').then((v) => done(typeof v.width), (e) => done(String(e)));`,
          ),
          'number',
        )
        assert.equal(app.exitStatus(), null, 'the program is still running')
        await app.stop()
        const errors = memcheckErrors(dir)
        assert.deepEqual(errors, [], `memcheck:\n${errors.join('\n\n')}`)
      },
    ),
  )
})
