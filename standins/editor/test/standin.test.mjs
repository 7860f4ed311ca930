// The stand-in editor as a program: its "open" process under the editor's
// process name, its -execute entry, the ES3 runtime and the blocking socket.
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import { existsSync, readFileSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:net'
import { join } from 'node:path'
import { describe, it } from 'node:test'

import { editorApp, makeState, runEditor } from './helpers.mjs'

const sleep = (ms) => new Promise((done) => setTimeout(done, ms))

// Polls `check` until it gives a value; the limit only ends a hang.
async function waitFor(check, timeoutMs = 60_000) {
  const deadline = Date.now() + timeoutMs
  while (Date.now() < deadline) {
    const value = check()
    if (value) return value
    await sleep(50)
  }
  throw new Error('timed out')
}

describe('open mode', () => {
  it('shows in the process list as "Photoshop.exe" until SIGTERM', async () => {
    const state = makeState()
    const editor = spawn(editorApp, ['--open'], {
      env: { ...process.env, VELLARA_EDITOR_STATE: state.root },
      stdio: 'ignore',
    })
    const exited = new Promise((done) => editor.once('exit', (code) => done(code)))
    try {
      const pidFile = join(state.root, 'editor.pid')
      await waitFor(() => existsSync(pidFile))
      assert.equal(Number(readFileSync(pidFile, 'utf8')), editor.pid, 'the launcher hands over to one process')
      assert.equal(readFileSync(`/proc/${editor.pid}/comm`, 'utf8').trim(), 'Photoshop.exe')
      assert.equal(readFileSync(`/proc/${editor.pid}/cmdline`, 'utf8').split('\0')[0], 'Photoshop.exe')
      const listed = execFileSync('ps', ['-e', '-o', 'pid=,comm=,args='], { encoding: 'utf8' })
      assert.match(listed, new RegExp(`^\\s*${editor.pid}\\s+Photoshop\\.exe\\s+Photoshop\\.exe`, 'm'))
      editor.kill('SIGTERM')
      assert.equal(await exited, 0)
      assert.equal(existsSync(pidFile), false)
    } finally {
      editor.kill('SIGKILL')
      state.remove()
    }
  })

  it('--demo writes a demo document only where there is no state yet', async () => {
    const state = makeState()
    const env = { ...process.env, VELLARA_EDITOR_STATE: join(state.root, 'fresh') }
    let editor
    try {
      execFileSync(editorApp, ['--demo'], { env })
      const demo = JSON.parse(readFileSync(join(state.root, 'fresh', 'state.json'), 'utf8'))
      assert.equal(demo.documents.length, 1)
      assert.deepEqual(demo.documents[0].selection, [128, 128, 384, 384])
      assert.ok(existsSync(join(state.root, 'fresh', 'demo.png')))

      // --open --demo keeps a state that is there.
      editor = spawn(editorApp, ['--open', '--demo'], {
        env: { ...process.env, VELLARA_EDITOR_STATE: state.root },
        stdio: 'ignore',
      })
      const exited = new Promise((done) => editor.once('exit', done))
      await waitFor(() => existsSync(join(state.root, 'editor.pid')))
      editor.kill('SIGTERM')
      await exited
      assert.equal(state.read().documents[0].name, 'picture.png')
    } finally {
      editor?.kill('SIGKILL')
      state.remove()
    }
  })

  it('refuses other arguments with its usage', () => {
    for (const args of [[], ['-execute'], ['--close']]) {
      assert.throws(
        () => execFileSync(editorApp, args, { stdio: 'pipe' }),
        (error) => error.status === 2 && /usage/.test(error.stderr),
        args.join(' '),
      )
    }
  })
})

describe('-execute', () => {
  it('runs script text against the state and keeps what it changed', async () => {
    const state = makeState()
    try {
      const result = await runEditor(
        'app.activeDocument.selection.deselect(); $.writeln(app.documents.length, " ", app.activeDocument.name)',
        { state },
      )
      assert.equal(result.status, 0, result.stderr)
      assert.equal(result.stdout, '1 picture.png\n')
      assert.equal(state.read().documents[0].selection, null)
    } finally {
      state.remove()
    }
  })

  it('runs one script at a time per state folder, so side-by-side runs lose nothing', async () => {
    const state = makeState()
    try {
      // A lock left behind by a process that is gone does not hold anyone up.
      const gone = spawn('true')
      await new Promise((done) => gone.once('exit', done))
      writeFileSync(join(state.root, 'state.lock'), String(gone.pid))
      const add = 'app.activeDocument.artLayers.add(); app.activeDocument.selection.fill(new SolidColor());'
      const runs = await Promise.all([1, 2, 3].map(() => runEditor(add, { state })))
      assert.deepEqual(
        runs.map((run) => run.status),
        [0, 0, 0],
        runs.map((run) => run.stderr).join(''),
      )
      assert.equal(state.read().documents[0].layers.length, 4)
      assert.equal(existsSync(join(state.root, 'state.lock')), false)
    } finally {
      state.remove()
    }
  })

  it('offers no library of later ECMAScript editions', async () => {
    const state = makeState()
    try {
      for (const text of ['JSON.stringify(1)', '[1].forEach(function () {})', '" a ".trim()', 'Object.keys({})']) {
        const result = await runEditor(text, { state })
        assert.equal(result.status, 1, text)
        assert.match(result.stderr, /script error/, text)
      }
    } finally {
      state.remove()
    }
  })

  it('reads a reply that arrives in pieces, split inside a character, until the peer closes', async () => {
    const reply = Buffer.from('数据已存储', 'utf8')
    const server = createServer((socket) => {
      socket.once('data', async () => {
        socket.write(reply.subarray(0, 4))
        await sleep(300)
        socket.end(reply.subarray(4))
      })
    })
    await new Promise((done) => server.listen(0, '127.0.0.1', done))
    const state = makeState()
    try {
      const text = `var s = new Socket(); s.open("127.0.0.1:9313", "UTF-8"); s.write("GET_x");
        $.writeln(s.read(999999)); s.close();`
      const result = await runEditor(text, { state, link: { address: `127.0.0.1:${server.address().port}` } })
      assert.equal(result.status, 0, result.stderr)
      assert.equal(result.stdout, '数据已存储\n')
    } finally {
      state.remove()
      await new Promise((done) => server.close(done))
    }
  })

  it('fails to open a socket where nothing listens', async () => {
    const state = makeState()
    try {
      const result = await runEditor('var s = new Socket(); $.writeln(s.open("127.0.0.1:9313"), " ", s.connected)', {
        state,
        link: { address: '127.0.0.1:1' },
      })
      assert.equal(result.stdout, 'false false\n')
    } finally {
      state.remove()
    }
  })
})
