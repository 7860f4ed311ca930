// A Wayland desktop for a test: Weston (Debian `weston`) on its headless
// back end, drawing in memory, at a given output scale. Each one has a
// runtime folder and a socket of its own, so it meets nothing else on the
// machine, and it ends with the test: stop(), or the test process's exit or
// end by a signal.
//
// Started with --debug, Weston lets its own tools in: weston-screenshooter
// (a picture of the whole output, in device pixels) and weston-debug (the
// scene graph: every window's place on the desktop).
import { execFile, spawn } from 'node:child_process'
import { existsSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { connect } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { promisify } from 'node:util'

import { sleep, WAIT_LIMIT_MS, waitFor } from './wait.mjs'

const run = promisify(execFile)

// Desktops still running: ended with the test process whatever ends it.
const live = new Set()

function endAll() {
  for (const desktop of live) desktop.killNow()
}

process.once('exit', endAll)
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.once(signal, () => {
    endAll()
    process.exit(128 + (signal === 'SIGINT' ? 2 : 15))
  })
}

// No panel, no animations, a plain background: windows appear at once and
// nothing else moves on the output.
const CONFIG = `[core]
idle-time=0

[shell]
panel-position=none
background-color=0xff202020
animation=none
close-animation=none
startup-animation=none
focus-animation=none
`

function socketAnswers(path) {
  return new Promise((resolve) => {
    const socket = connect(path)
    socket.once('connect', () => {
      socket.destroy()
      resolve(true)
    })
    socket.once('error', () => resolve(false))
  })
}

/**
 * Starts Weston at output scale `scale` on a `width` x `height` logical
 * desktop and waits until it accepts clients. Throws, saying why, when it
 * cannot start.
 *
 * Returns { env, scale, screenshot(folder), sceneGraph(), stop() }: `env`
 * is what a client needs (WAYLAND_DISPLAY, XDG_RUNTIME_DIR, GDK_BACKEND).
 */
export async function startWeston({ scale = 1, width = 1280, height = 1024, timeoutMs = WAIT_LIMIT_MS } = {}) {
  const runtime = mkdtempSync(join(tmpdir(), 'vellara-weston-'))
  const socketName = 'wayland-vellara'
  const socketPath = join(runtime, socketName)
  const configPath = join(runtime, 'weston.ini')
  writeFileSync(configPath, CONFIG)
  const env = { ...process.env, XDG_RUNTIME_DIR: runtime }
  delete env.WAYLAND_DISPLAY
  delete env.WAYLAND_SOCKET
  let output = ''
  let exited = null
  const server = spawn(
    'weston',
    [
      '--backend=headless-backend.so',
      '--use-pixman',
      `--scale=${scale}`,
      `--width=${width}`,
      `--height=${height}`,
      `--socket=${socketName}`,
      `--config=${configPath}`,
      '--idle-time=0',
      '--debug',
    ],
    // A process group of its own: its helpers (the shell's client, the
    // on-screen keyboard) end with it.
    { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true },
  )
  server.stdout.on('data', (chunk) => (output += chunk))
  server.stderr.on('data', (chunk) => (output += chunk))
  server.once('error', (error) => (exited = { error }))
  server.once('exit', (code, signal) => (exited ??= { code, signal }))

  const clientEnv = { WAYLAND_DISPLAY: socketName, XDG_RUNTIME_DIR: runtime, GDK_BACKEND: 'wayland' }
  const desktop = {
    env: clientEnv,
    scale,
    killNow() {
      if (exited === null && server.pid) {
        try {
          process.kill(-server.pid, 'SIGKILL')
        } catch {
          // Gone already.
        }
      }
      rmSync(runtime, { recursive: true, force: true })
    },
    async stop() {
      live.delete(desktop)
      if (exited === null && server.pid) {
        try {
          process.kill(-server.pid, 'SIGTERM')
        } catch {
          // Gone already.
        }
        await waitFor(() => exited !== null, { timeoutMs: 5_000 }).catch(() => {
          try {
            process.kill(-server.pid, 'SIGKILL')
          } catch {
            // Gone already.
          }
        })
      }
      rmSync(runtime, { recursive: true, force: true })
    },
    // A picture of the whole output in device pixels, saved in `folder`;
    // returns its path.
    async screenshot(folder) {
      const before = new Set(readdirSync(folder))
      await run('weston-screenshooter', [], {
        cwd: folder,
        env: { ...process.env, ...clientEnv },
        timeout: WAIT_LIMIT_MS,
      })
      const made = readdirSync(folder).filter((name) => !before.has(name) && name.endsWith('.png'))
      if (made.length !== 1) throw new Error(`weston-screenshooter left ${made.length} new pictures in ${folder}`)
      return join(folder, made[0])
    },
    // The windows on the desktop, top first, as weston-debug lists them:
    // { role, pid, description, x1, y1, x2, y2 } in logical pixels.
    async windows() {
      const { stdout } = await run('weston-debug', ['scene-graph'], {
        env: { ...process.env, ...clientEnv },
        timeout: WAIT_LIMIT_MS,
      })
      const found = []
      for (const block of stdout.split(/\n\s*View \d+ /).slice(1)) {
        const head = block.match(/^\(role ([^,]*), PID (\d+), surface ID \d+, (.*?), 0x[0-9a-f]+\):/)
        const place = block.match(/position: \((-?[\d.]+), (-?[\d.]+)\) -> \((-?[\d.]+), (-?[\d.]+)\)/)
        if (!head || !place) continue
        const [x1, y1, x2, y2] = place.slice(1).map(Number)
        found.push({ role: head[1], pid: Number(head[2]), description: head[3], x1, y1, x2, y2 })
      }
      return found
    },
  }
  live.add(desktop)
  try {
    await waitFor(async () => existsSync(socketPath) && (await socketAnswers(socketPath)), {
      timeoutMs,
      intervalMs: 100,
      message: 'weston to accept clients',
      stopIf: () => exited !== null,
    })
    if (exited !== null) throw new Error('weston ended')
  } catch (error) {
    await desktop.stop()
    const why = exited?.error
      ? `${exited.error.message} (is Debian's weston package installed?)`
      : `${error.message}; exit ${JSON.stringify(exited)}`
    throw new Error(`weston --backend=headless-backend.so could not start: ${why}\n${output}`)
  }
  // Its desktop shell's client draws the background a moment later.
  await sleep(300)
  return desktop
}
