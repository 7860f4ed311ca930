// Memory of a process and everything it started (its web processes among
// them), read from /proc: PSS shares each page among the processes mapping
// it, so the sum over a tree counts shared libraries once.
import { readdirSync, readFileSync, writeFileSync } from 'node:fs'

function parentOf(pid) {
  try {
    // The command name (field 2) may hold spaces and parentheses: the fields
    // after it start behind the last ")".
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1])
  } catch {
    return null
  }
}

// The process ids of `root` and all its descendants that are alive.
export function processTree(root) {
  const children = new Map()
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue
    const parent = parentOf(Number(name))
    if (parent === null) continue
    if (!children.has(parent)) children.set(parent, [])
    children.get(parent).push(Number(name))
  }
  if (parentOf(root) === null) return []
  const tree = []
  const queue = [root]
  while (queue.length) {
    const pid = queue.shift()
    tree.push(pid)
    queue.push(...(children.get(pid) ?? []))
  }
  return tree
}

function statusField(pid, field) {
  try {
    const line = readFileSync(`/proc/${pid}/status`, 'utf8')
      .split('\n')
      .find((text) => text.startsWith(`${field}:`))
    return line ? Number(line.split(/\s+/)[1]) : null
  } catch {
    return null
  }
}

// The figures of smaps_rollup in KiB: Pss (file and anonymous pages, each
// shared page split among its processes), Pss_Anon (the heap and other
// anonymous pages) and the private pages (USS). Pages of files are shared
// with every process on the machine that maps the same libraries, so PSS
// and USS move when other programs start or end; Pss_Anon does not, and is
// the figure that shows a leak.
function rollupOf(pid) {
  const figures = { pss: 0, pssAnon: 0, uss: 0 }
  try {
    for (const line of readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').split('\n')) {
      const [name, value] = line.split(/:\s+/)
      const kib = Number.parseInt(value, 10)
      if (name === 'Pss') figures.pss = kib
      else if (name === 'Pss_Anon') figures.pssAnon = kib
      else if (name === 'Private_Clean' || name === 'Private_Dirty') figures.uss += kib
    }
  } catch {
    // The process ended meanwhile: it holds nothing.
  }
  return figures
}

function nameOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim()
  } catch {
    return '?'
  }
}

// PSS, anonymous PSS, USS and RSS in KiB of the tree under `root`, with its
// processes by name.
export function treeMemory(root) {
  const processes = processTree(root).map((pid) => {
    const rollup = rollupOf(pid)
    return {
      pid,
      name: nameOf(pid),
      pssKiB: rollup.pss,
      pssAnonKiB: rollup.pssAnon,
      ussKiB: rollup.uss,
      rssKiB: statusField(pid, 'VmRSS') ?? 0,
    }
  })
  const sum = (field) => processes.reduce((total, entry) => total + entry[field], 0)
  return {
    pssKiB: sum('pssKiB'),
    pssAnonKiB: sum('pssAnonKiB'),
    ussKiB: sum('ussKiB'),
    rssKiB: sum('rssKiB'),
    processes,
  }
}

// RSS of one process now, in KiB.
export const residentKiB = (pid) => statusField(pid, 'VmRSS')

// The peak RSS of one process since start or since resetPeak(), in KiB.
export const peakKiB = (pid) => statusField(pid, 'VmHWM')

// Sets the peak RSS of a process back to its RSS now (Linux clear_refs 5),
// so a later peakKiB() tells the peak of what happened in between.
export function resetPeak(pid) {
  writeFileSync(`/proc/${pid}/clear_refs`, '5')
}

// The web processes of the application `root` (WebKit names them
// WebKitWebProcess; the kernel keeps the first 15 characters), oldest first.
export function webProcesses(root) {
  return processTree(root)
    .filter((pid) => nameOf(pid) === 'WebKitWebProces')
    .sort((a, b) => a - b)
}

// What a process holds that a page left behind would keep: its threads, its
// open descriptors and its anonymous memory (KiB; the heaps, not the mapped
// libraries). Null once the process has ended.
export function processHoldings(pid) {
  try {
    const threads = statusField(pid, 'Threads')
    const descriptors = readdirSync(`/proc/${pid}/fd`).length
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8')
    const anonymousKiB = Number(/^Anonymous:\s+(\d+)/m.exec(rollup)?.[1])
    if (threads === null || !Number.isFinite(anonymousKiB)) return null
    return { threads, descriptors, anonymousKiB }
  } catch {
    return null
  }
}
