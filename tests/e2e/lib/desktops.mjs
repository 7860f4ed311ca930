// Desktops at a given scale for a test, one of each display server, each
// a 1280 x 1024 desktop in logical pixels (1280·scale x 1024·scale device
// pixels), started for the test and ended with it:
//
//   x11      an Xvfb display of its own (scripts/xvfb.sh) with Openbox
//            managing it, GDK_SCALE=scale
//   wayland  a headless Weston at output scale `scale` (lib/weston.mjs)
//
// Each gives { backend, scale, env, windows(), screenshot(path), stop() }:
// `env` is what the program needs to run there; windows() lists the
// top-level windows as { title, x, y, width, height } in device pixels;
// screenshot(path) saves the whole screen, in device pixels, as a PNG.
//
// An X11 desktop started with { changeable: true } takes its scale from an
// XSETTINGS manager (Debian's xsettingsd) instead of GDK_SCALE, as a
// desktop session's settings daemon gives it, and has setScale(scale),
// which changes it while programs run.
import { execFile, spawn } from 'node:child_process'
import { mkdtempSync, renameSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { promisify } from 'node:util'

import { WAIT_LIMIT_MS, waitFor } from './wait.mjs'
import { startWeston } from './weston.mjs'

const run = promisify(execFile)
const xvfbScript = fileURLToPath(new URL('../../../scripts/xvfb.sh', import.meta.url))

export const DESKTOP = { width: 1280, height: 1024 }

// Top-level windows of an X display from `xwininfo -root -tree`: its lines
// read `0x200101 "title": ("res" "Class")  WxH+X+Y  +AX+AY`.
function parseTree(text) {
  const windows = []
  for (const line of text.split('\n')) {
    const found = /^\s+0x[0-9a-f]+ "(.*)": \(.*\)\s+(\d+)x(\d+)[+-]+-?\d+[+-]+-?\d+\s+\+?(-?\d+)\+?(-?\d+)/.exec(line)
    if (!found) continue
    const [width, height, x, y] = found.slice(2).map(Number)
    windows.push({ title: found[1], x, y, width, height })
  }
  return windows
}

async function x11Desktop(scale, { changeable = false } = {}) {
  // A changeable desktop's screen is as large as at scale 2 from the start.
  const screen = `${DESKTOP.width * (changeable ? 2 : scale)}x${DESKTOP.height * (changeable ? 2 : scale)}x24`
  // xvfb.sh runs a command that names the display and then waits on its
  // input: closing that input (stop(), or this process ending however it
  // ends) ends the command and with it the server.
  const child = spawn(xvfbScript, ['sh', '-c', 'echo "$DISPLAY"; exec cat > /dev/null'], {
    env: { ...process.env, XVFB_SCREEN: screen },
    stdio: ['pipe', 'pipe', 'pipe'],
  })
  let output = ''
  let exited = null
  child.stdout.on('data', (chunk) => (output += chunk))
  child.stderr.on('data', (chunk) => (output += chunk))
  child.once('exit', (code) => (exited = { code }))
  child.once('error', (error) => (exited = { error }))
  const display = await waitFor(() => /^:\d+$/m.exec(output)?.[0], {
    timeoutMs: WAIT_LIMIT_MS,
    message: `an Xvfb display of ${screen}`,
    stopIf: () => exited !== null,
  }).catch((error) => {
    child.stdin.destroy()
    throw new Error(`${error.message}\n${output}`)
  })
  const displayEnv = { ...process.env, DISPLAY: display }
  // A window manager keeps windows on the screen, as on a desktop: without
  // one GTK centres a dialog on its parent even where that puts it half
  // off the screen.
  const manager = spawn('openbox', ['--sm-disable'], { env: displayEnv, stdio: 'ignore' })
  let managerExited = false
  manager.once('exit', () => (managerExited = true))
  manager.once('error', () => (managerExited = true))
  try {
    await waitFor(
      async () => {
        const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: displayEnv })
        return /0x[0-9a-f]+/i.test(stdout)
      },
      { message: 'openbox to manage the display', stopIf: () => managerExited },
    )
  } catch (error) {
    manager.kill('SIGKILL')
    child.stdin.destroy()
    throw new Error(`${error.message} (is Debian's openbox package installed?)`)
  }
  const settings = changeable ? await startSettings(displayEnv, scale) : null
  return {
    backend: 'x11',
    scale,
    env: {
      DISPLAY: display,
      GDK_BACKEND: 'x11',
      GDK_SCALE: changeable ? null : String(scale),
      WAYLAND_DISPLAY: null,
    },
    setScale: settings?.setScale,
    async windows() {
      const { stdout } = await run('xwininfo', ['-root', '-tree'], { env: displayEnv, timeout: WAIT_LIMIT_MS })
      return parseTree(stdout)
    },
    async screenshot(path) {
      await run('import', ['-window', 'root', path], { env: displayEnv, timeout: WAIT_LIMIT_MS })
      return path
    },
    async stop() {
      settings?.stop()
      if (!managerExited) manager.kill('SIGTERM')
      child.stdin.end()
      await waitFor(() => exited !== null, { timeoutMs: 10_000 }).catch(() => child.kill('SIGKILL'))
    },
  }
}

// The settings GTK reads on X11 for a desktop at `scale`: the window scale,
// and the font resolution before that scale (Xft/DPI holds it after).
function settingsText(scale) {
  return `Gdk/WindowScalingFactor ${scale}\nGdk/UnscaledDPI ${96 * 1024}\nXft/DPI ${96 * 1024 * scale}\n`
}

async function startSettings(displayEnv, scale) {
  const folder = mkdtempSync(join(tmpdir(), 'vellara-xsettings-'))
  const config = join(folder, 'xsettingsd.conf')
  writeFileSync(config, settingsText(scale))
  let output = ''
  let exited = null
  const daemon = spawn('xsettingsd', ['-c', config], { env: displayEnv, stdio: ['ignore', 'pipe', 'pipe'] })
  daemon.stdout.on('data', (chunk) => (output += chunk))
  daemon.stderr.on('data', (chunk) => (output += chunk))
  daemon.once('exit', (code, signal) => (exited = { code, signal }))
  daemon.once('error', (error) => (exited = { error }))
  try {
    // It serves the settings once it owns their selection, and says so.
    await waitFor(() => output.includes('Took ownership of selection'), {
      message: 'xsettingsd to serve the settings',
      stopIf: () => exited !== null,
    })
  } catch (error) {
    daemon.kill('SIGKILL')
    rmSync(folder, { recursive: true, force: true })
    const why = exited?.error ? " (is Debian's xsettingsd package installed?)" : ''
    throw new Error(`${error.message}${why}\n${output}`)
  }
  return {
    // Rewrites the settings and has the daemon read them again.
    setScale(next) {
      writeFileSync(config, settingsText(next))
      daemon.kill('SIGHUP')
    },
    stop() {
      if (exited === null) daemon.kill('SIGTERM')
      rmSync(folder, { recursive: true, force: true })
    },
  }
}

async function waylandDesktop(scale) {
  const weston = await startWeston({ scale, ...DESKTOP })
  return {
    backend: 'wayland',
    scale,
    env: { ...weston.env, DISPLAY: null, GDK_SCALE: null },
    async windows() {
      // Weston places windows in logical pixels.
      return (await weston.windows())
        .filter((view) => view.role === 'xdg_toplevel')
        .map((view) => ({
          title: /^top-level window '(.*)' of /.exec(view.description)?.[1] ?? view.description,
          x: view.x1 * scale,
          y: view.y1 * scale,
          width: (view.x2 - view.x1) * scale,
          height: (view.y2 - view.y1) * scale,
        }))
    },
    async screenshot(path) {
      const folder = mkdtempSync(join(tmpdir(), 'vellara-shot-'))
      try {
        renameSync(await weston.screenshot(folder), path)
      } finally {
        rmSync(folder, { recursive: true, force: true })
      }
      return path
    },
    stop: () => weston.stop(),
  }
}

/** Starts a desktop of `backend` ("x11" or "wayland") at `scale`; see above for `options`. */
export function startDesktop(backend, scale, options = {}) {
  return backend === 'wayland' ? waylandDesktop(scale) : x11Desktop(scale, options)
}

/** Crops the PNG at `path` to the part of `box` ({ x, y, width, height }) inside it. */
export async function cropPicture(path, box, out) {
  const x = Math.max(0, Math.round(box.x))
  const y = Math.max(0, Math.round(box.y))
  const width = Math.round(box.x + box.width) - x
  const height = Math.round(box.y + box.height) - y
  await run('convert', [path, '-crop', `${width}x${height}+${x}+${y}`, '+repage', out], { timeout: WAIT_LIMIT_MS })
  return out
}
