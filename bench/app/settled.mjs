// A launched program at rest: its window has painted (the caller knows), the
// splash's web process has gone, and the whole process tree has stopped using
// CPU. Idle memory is read then, not at a fixed time after start: on a
// loaded machine a fixed time may fall while the splash still lives or the
// page is still being laid out.
import { readFileSync } from 'node:fs'

import { processTree } from '../../tests/e2e/lib/process_tree.mjs'
import { sleep } from '../../tests/e2e/lib/wait.mjs'

// The kernel's CPU clock: utime and stime count in these.
const TICKS_PER_SECOND = 100

// utime + stime of one process, in clock ticks; 0 for one that has gone.
function cpuTicks(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
    // Fields after the command name (which may hold spaces) start behind the
    // last ")": state is field 3, utime and stime are fields 14 and 15.
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
    return Number(fields[11]) + Number(fields[12])
  } catch {
    return 0
  }
}

function nameOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim()
  } catch {
    return ''
  }
}

// CPU ticks of the whole tree under `root` (processes that ended are no
// longer counted: a window's web process leaving makes the sum fall, which
// counts as quiet) and how many web processes it has.
function treeState(root) {
  const pids = processTree(root)
  return {
    ticks: pids.reduce((total, pid) => total + cpuTicks(pid), 0),
    webProcesses: pids.filter((pid) => /^WebKitWebProces/.test(nameOf(pid))).length,
  }
}

// Waits until the tree under `root` has at most `webProcesses` web processes
// (the splash's has gone) and then, over `quietWindows` windows of
// `windowMs` in a row, used at most `busyShare` of one core (CPU is quiet).
// Gives up after `timeoutMs`. Resolves with { ms, quiet, webProcesses }: how
// long it waited, and whether it found rest (false when it gave up).
export async function settled(
  root,
  { webProcesses = 1, quietWindows = 4, windowMs = 250, busyShare = 0.04, timeoutMs = 30_000 } = {},
) {
  const started = performance.now()
  const allowedTicks = Math.max(1, Math.round((busyShare * TICKS_PER_SECOND * windowMs) / 1000))
  let last = treeState(root)
  let quiet = 0
  while (performance.now() - started < timeoutMs) {
    await sleep(windowMs)
    const now = treeState(root)
    const calm = now.webProcesses <= webProcesses && now.ticks - last.ticks <= allowedTicks
    quiet = calm ? quiet + 1 : 0
    last = now
    if (quiet >= quietWindows) return { ms: performance.now() - started, quiet: true, webProcesses: now.webProcesses }
  }
  return { ms: performance.now() - started, quiet: false, webProcesses: last.webProcesses }
}
