// Start-up of one or more builds of the program against the bare window,
// interleaved in one run so a busy moment of the machine falls on all alike:
// exec -> the main window mapped and exec -> its first paint as the X server
// sees it (bench/first_paint). Prints medians and the ratio to the bare
// window. Meant for before/after comparisons of a start-up change:
//
//   bench/startup/run.sh [--runs N] [--bin LABEL=PATH ...]
//
// Environment: VELLARA_BENCH_BIN (folder of bare_window and
// first_paint_probe). Run it under Xvfb in a private network namespace
// (bench/startup/run.sh does): the program binds 127.0.0.1:9313.
import { spawn } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { connect } from 'node:net'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import process from 'node:process'
import { parseArgs } from 'node:util'

import { startService } from '../../standins/service/lib/service.mjs'
import { waitFor } from '../../tests/e2e/lib/wait.mjs'

const { values: options } = parseArgs({
  options: {
    runs: { type: 'string', default: '15' },
    bin: { type: 'string', multiple: true, default: [] },
  },
})
const benchBin = resolve(process.env.VELLARA_BENCH_BIN ?? 'build/bench')
const probe = join(benchBin, 'first_paint_probe')

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b)
  const middle = (sorted.length - 1) / 2
  return (sorted[Math.floor(middle)] + sorted[Math.ceil(middle)]) / 2
}

function portTaken(port) {
  return new Promise((done) => {
    const socket = connect({ host: '127.0.0.1', port })
    socket.once('connect', () => {
      socket.destroy()
      done(true)
    })
    socket.once('error', () => done(false))
  })
}

// Each target keeps its own folders for the whole run, so every launch after
// the warm-up one starts warm, as a user's does.
function launchEnv(name) {
  const root = mkdtempSync(join(tmpdir(), `vellara-startup-${name}-`))
  const dirs = {}
  for (const sub of ['tmp', 'data', 'cache', 'config', 'home']) {
    dirs[sub] = join(root, sub)
    mkdirSync(dirs[sub])
  }
  const env = {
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
  return { root, env }
}

function firstPaint(target) {
  return new Promise((done, fail) => {
    const child = spawn(
      probe,
      ['--title', target.title, '--timeout-ms', '30000', '--', target.command, ...target.args],
      { env: target.launch.env, stdio: ['ignore', 'pipe', 'pipe'] },
    )
    let out = ''
    let err = ''
    child.stdout.on('data', (chunk) => (out += chunk))
    child.stderr.on('data', (chunk) => (err += chunk))
    child.once('error', fail)
    child.once('close', (status) => {
      const found = /mapped_ms=([\d.]+) painted_ms=([\d.]+)/.exec(out)
      if (status !== 0 || !found) {
        fail(new Error(`${target.label}: first_paint_probe failed (${status}): ${err.trim().split('\n').at(-1)}`))
      } else {
        done({ mapped: Number(found[1]), painted: Number(found[2]) })
      }
    })
  })
}

const targets = [
  { label: 'bare window', title: 'bare-window', command: join(benchBin, 'bare_window'), args: [] },
  ...options.bin.map((entry) => {
    const [label, path] = entry.includes('=') ? entry.split(/=(.*)/s) : [entry, entry]
    return { label, title: 'Vellara', command: resolve(path), args: [], program: true }
  }),
]
if (targets.length < 2) {
  console.error('startup_compare: give at least one --bin LABEL=PATH')
  process.exit(2)
}

const service = await startService({ port: 8790 })
targets.forEach((target, i) => (target.launch = launchEnv(`t${i}`)))
try {
  const launch = async (target) => {
    if (target.program) {
      await waitFor(async () => !(await portTaken(9313)), { timeoutMs: 30_000, message: 'port 9313 to be free' })
    }
    return firstPaint(target)
  }
  for (const target of targets) await launch(target) // warm-up
  const times = new Map(targets.map((target) => [target, []]))
  const runs = Number(options.runs)
  for (let i = 0; i < runs; i++) {
    // A different target goes first each round.
    const order = targets.map((_, k) => targets[(k + i) % targets.length])
    for (const target of order) times.get(target).push(await launch(target))
    process.stderr.write(`start-up ${i + 1}/${runs}\r`)
  }
  process.stderr.write('\n')
  const bare = times.get(targets[0])
  const barePainted = median(bare.map((t) => t.painted))
  const bareMapped = median(bare.map((t) => t.mapped))
  console.log(`exec -> main window, medians of ${runs} interleaved runs`)
  for (const target of targets) {
    const samples = times.get(target)
    const painted = median(samples.map((t) => t.painted))
    const mapped = median(samples.map((t) => t.mapped))
    console.log(
      `${target.label.padEnd(14)} mapped ${mapped.toFixed(0).padStart(5)} ms (${(mapped / bareMapped).toFixed(2)}×)` +
        `  painted ${painted.toFixed(0).padStart(5)} ms (${(painted / barePainted).toFixed(2)}×)`,
    )
  }
} finally {
  await service.close()
  for (const target of targets) rmSync(target.launch.root, { recursive: true, force: true })
}
