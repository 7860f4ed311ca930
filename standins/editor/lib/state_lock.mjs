// One script at a time per state folder, as the editor runs one script at a
// time: two quick clicks in the companion start two stand-in processes, and
// without this the later one would write back a state that misses the
// earlier one's changes.
import { closeSync, linkSync, openSync, readFileSync, renameSync, rmSync, writeSync } from 'node:fs'
import { join } from 'node:path'

const pause = new Int32Array(new SharedArrayBuffer(4))

function alive(pid) {
  try {
    process.kill(pid, 0)
    return true
  } catch (error) {
    return error.code === 'EPERM'
  }
}

// Removes a lock whose holder is gone. Several waiters can see the same stale
// lock at once: moving it aside is atomic, so only one of them takes it, and a
// fresh lock that replaced it meanwhile is put back instead of deleted.
function takeOverStale(path, holder) {
  const aside = `${path}.stale-${process.pid}`
  try {
    renameSync(path, aside)
  } catch {
    return
  }
  let moved = 0
  try {
    moved = Number(readFileSync(aside, 'utf8'))
  } catch {
    moved = 0
  }
  if (moved !== holder) {
    try {
      linkSync(aside, path)
    } catch {
      // Someone created a new lock meanwhile; theirs stands.
    }
  }
  rmSync(aside, { force: true })
}

// Runs body while holding <folder>/state.lock; a lock left by a process that
// is gone is taken over.
export function withStateLock(folder, body, { timeoutMs = 60_000 } = {}) {
  const path = join(folder, 'state.lock')
  const deadline = Date.now() + timeoutMs
  for (;;) {
    try {
      const fd = openSync(path, 'wx')
      writeSync(fd, String(process.pid))
      closeSync(fd)
      break
    } catch (error) {
      if (error.code !== 'EEXIST') throw error
      let holder = 0
      try {
        holder = Number(readFileSync(path, 'utf8'))
      } catch {
        continue
      }
      if (holder > 0 && !alive(holder)) {
        takeOverStale(path, holder)
        continue
      }
      if (Date.now() > deadline) throw new Error(`the state folder ${folder} stays locked by process ${holder}`)
      Atomics.wait(pause, 0, 0, 50)
    }
  }
  try {
    return body()
  } finally {
    rmSync(path, { force: true })
  }
}
