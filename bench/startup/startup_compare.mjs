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
import { rmSync } from 'node:fs'
import { join, resolve } from 'node:path'
import process from 'node:process'
import { parseArgs } from 'node:util'

import { startService } from '../../standins/service/lib/service.mjs'
import { portTaken } from '../../tests/e2e/lib/app_session.mjs'
import { waitFor } from '../../tests/e2e/lib/wait.mjs'
import { firstPaint, launchEnv, launchFolders, median } from '../app/launch.mjs'

const { values: options } = parseArgs({
  options: {
    runs: { type: 'string', default: '15' },
    bin: { type: 'string', multiple: true, default: [] },
  },
})
const benchBin = resolve(process.env.VELLARA_BENCH_BIN ?? 'build/bench')
const probe = join(benchBin, 'first_paint_probe')

// Each target keeps its own folders for the whole run, so every launch after
// the warm-up one starts warm, as a user's does.
function launchOf(name) {
  const dirs = launchFolders(name)
  return { root: dirs.root, env: launchEnv(dirs) }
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
targets.forEach((target, i) => (target.launch = launchOf(`t${i}`)))
try {
  const launch = async (target) => {
    if (target.program) {
      await waitFor(async () => !(await portTaken(9313)), { timeoutMs: 30_000, message: 'port 9313 to be free' })
    }
    return firstPaint(probe, target, target.launch.env).catch((error) => {
      throw new Error(`${target.label}: ${error.message}`)
    })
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
