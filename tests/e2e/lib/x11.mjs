// The X side of a run: a window manager on the test display and what it
// says about the application's top-level windows.
//
// Keep-above and minimised are states a window manager keeps (EWMH
// _NET_WM_STATE); on a bare Xvfb display nobody records them. startWindowManager
// runs Openbox (Debian `openbox`) on $DISPLAY; the properties are read with
// `xprop` (Debian `x11-utils`).
//
// xprop prints a text property in the caller's locale: without a UTF-8 one
// (LANG unset, as a minimal install has) a title's UTF-8 bytes come out as
// octal escapes. Titles are therefore asked for as their bytes in hex
// (format 8x) and decoded here, the same in every locale.
import { execFile, spawn } from 'node:child_process'
import { promisify } from 'node:util'

import { sleep, WAIT_LIMIT_MS, waitFor } from './wait.mjs'

const run = promisify(execFile)

async function xprop(args) {
  const { stdout } = await run('xprop', args, { timeout: WAIT_LIMIT_MS })
  return stdout
}

/** The window ids listed in a WINDOW-typed property ("window id # 0x1, 0x2"). */
function windowIds(text) {
  return [...text.matchAll(/0x[0-9a-f]+/gi)].map((match) => match[0])
}

/**
 * The window manager's EWMH check window, or null when none runs. The root's
 * property outlives a manager that has ended (the test X server never resets),
 * so the window it names must still exist and name itself.
 */
async function managerWindow() {
  const text = await xprop(['-root', '_NET_SUPPORTING_WM_CHECK']).catch(() => '')
  const id = windowIds(text)[0]
  if (!id) return null
  const own = await xprop(['-id', id, '_NET_SUPPORTING_WM_CHECK']).catch(() => '')
  return windowIds(own)[0] === id ? id : null
}

/**
 * Makes sure an EWMH window manager runs on the display: starts Openbox when
 * there is none and waits until it has taken the display. Returns an object
 * whose stop() ends the manager this call started (and nothing else).
 */
export async function startWindowManager({ timeoutMs = WAIT_LIMIT_MS } = {}) {
  if (await managerWindow()) return { started: false, stop: async () => {} }
  let output = ''
  let exited = null
  const manager = spawn('openbox', ['--sm-disable'], { stdio: ['ignore', 'pipe', 'pipe'] })
  manager.stdout.on('data', (chunk) => (output += chunk))
  manager.stderr.on('data', (chunk) => (output += chunk))
  const spawnError = new Promise((resolve) => manager.once('error', resolve))
  manager.once('exit', (code, signal) => (exited = { code, signal }))
  spawnError.then((error) => (exited = { error }))
  try {
    await waitFor(managerWindow, {
      timeoutMs,
      message: 'openbox to manage the display',
      stopIf: () => exited !== null,
    })
  } catch (error) {
    if (exited === null) manager.kill('SIGKILL')
    const why = exited?.error ? ` (${exited.error.message}; is the openbox package installed?)` : ''
    throw new Error(`${error.message}${why}\n${output}`)
  }
  return {
    started: true,
    async stop() {
      if (exited !== null) return
      manager.kill('SIGTERM')
      for (let i = 0; i < 30 && exited === null; i++) await sleep(100)
      if (exited === null) manager.kill('SIGKILL')
    },
  }
}

// xprop's arguments that print _NET_WM_NAME as its bytes: "0xe5, 0x9f, ...".
const titleAsBytes = ['-f', '_NET_WM_NAME', '8x']

/** The _NET_WM_NAME in xprop's output, decoded from its bytes; null when the window has none. */
export function titleOf(text) {
  const bytes = /^_NET_WM_NAME(?:\([^)]*\))? = (.*)$/m.exec(text)?.[1]
  if (bytes === undefined) return null
  const values = [...bytes.matchAll(/0x([0-9a-f]{1,2})/gi)].map((match) => parseInt(match[1], 16))
  return Buffer.from(values).toString('utf8')
}

/**
 * The managed top-level windows (_NET_CLIENT_LIST) with their title, owning
 * process and _NET_WM_STATE atoms.
 */
export async function clientWindows() {
  const ids = windowIds(await xprop(['-root', '_NET_CLIENT_LIST']))
  const windows = []
  for (const id of ids) {
    const text = await xprop(['-id', id, ...titleAsBytes, '_NET_WM_NAME', '_NET_WM_PID', '_NET_WM_STATE']).catch(
      () => null,
    )
    if (text === null) continue // gone between listing and reading
    const name = titleOf(text)
    const pid = Number(/^_NET_WM_PID\([^)]*\) = (\d+)$/m.exec(text)?.[1] ?? NaN)
    const stateLine = /^_NET_WM_STATE\([^)]*\) = (.*)$/m.exec(text)?.[1] ?? ''
    const state = stateLine
      .split(',')
      .map((atom) => atom.trim())
      .filter(Boolean)
    windows.push({ id, name, pid, state })
  }
  return windows
}

/**
 * Waits for the managed window titled `title` (owned by `pid` when given)
 * and returns it as clientWindows() describes it.
 */
export function findClientWindow(title, { pid = null, timeoutMs = WAIT_LIMIT_MS } = {}) {
  return waitFor(
    async () => (await clientWindows()).find((w) => w.name === title && (pid === null || w.pid === pid)) ?? null,
    { timeoutMs, message: `a managed window titled "${title}"` },
  )
}

/** The _NET_WM_STATE atoms of one window, e.g. ["_NET_WM_STATE_ABOVE"]. */
export async function windowState(id) {
  const text = await xprop(['-id', id, '_NET_WM_STATE'])
  const line = /^_NET_WM_STATE\([^)]*\) = (.*)$/m.exec(text)?.[1] ?? ''
  return line
    .split(',')
    .map((atom) => atom.trim())
    .filter(Boolean)
}
