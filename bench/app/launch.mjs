// What the program benchmarks share: medians, the folders and environment of
// a launch without a driver, a command's output, and the first-paint probe.
import { spawn } from 'node:child_process'
import { mkdirSync, mkdtempSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import process from 'node:process'

export function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b)
  if (sorted.length === 0) return NaN
  const rank = (p / 100) * (sorted.length - 1)
  const low = Math.floor(rank)
  const high = Math.ceil(rank)
  return sorted[low] + (sorted[high] - sorted[low]) * (rank - low)
}

export const median = (values) => percentile(values, 50)

// Folders the program (or the bare window) writes to, inside one temporary
// folder; the same for every launch of it, so later launches start warm as a
// user's do.
export function launchFolders(name) {
  const root = mkdtempSync(join(tmpdir(), `vellara-bench-${name}-`))
  const dirs = { root }
  for (const sub of ['tmp', 'data', 'cache', 'config', 'home']) {
    dirs[sub] = join(root, sub)
    mkdirSync(dirs[sub])
  }
  return dirs
}

// The environment of a launch: what the end-to-end tests give the program
// under Xvfb (no DMA-BUF renderer, no web-process sandbox, no accessibility
// bus), the same for the bare window, and redirected folders.
export function launchEnv(dirs) {
  return {
    ...process.env,
    WEBKIT_DISABLE_DMABUF_RENDERER: '1',
    WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1',
    NO_AT_BRIDGE: '1',
    APP_DEBUG: '1',
    TMPDIR: dirs.tmp,
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: dirs.cache,
    XDG_CONFIG_HOME: dirs.config,
    HOME: dirs.home,
  }
}

// Runs a command to its end; resolves with its status and output.
export function run(command, args, env) {
  return new Promise((done, fail) => {
    const child = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe'] })
    let out = ''
    let err = ''
    child.stdout.on('data', (chunk) => (out += chunk))
    child.stderr.on('data', (chunk) => (err += chunk))
    child.once('error', fail)
    child.once('close', (status) => done({ status, out, err }))
  })
}

// Exec → the window titled `target.title` mapped and first painted, in ms,
// as bench/first_paint's probe (at `probe`) sees them.
export async function firstPaint(probe, target, env) {
  const { status, out, err } = await run(
    probe,
    ['--title', target.title, '--timeout-ms', '30000', '--', target.command, ...target.args],
    env,
  )
  const found = /mapped_ms=([\d.]+) painted_ms=([\d.]+)/.exec(out)
  if (status !== 0 || !found) throw new Error(`first_paint_probe failed (${status}): ${err.trim().split('\n').at(-1)}`)
  return { mapped: Number(found[1]), painted: Number(found[2]) }
}
