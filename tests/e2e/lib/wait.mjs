// Waiting helpers: polling with a deadline, and a deadline on one promise.

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

// How long a wait lasts at most unless a caller says otherwise: far above
// what any step of the program needs on a busy machine (many times what an
// idle one needs). It only ends a wait that would hang, so a slow machine
// makes a test slower, never failing.
export const WAIT_LIMIT_MS = 120_000
// The limits node:test puts on one test and on a set-up (starting the
// program, signing in); they too only end a hang.
export const TEST_LIMIT_MS = 600_000
export const SETUP_LIMIT_MS = 900_000

/**
 * Polls `check` until it returns a truthy value and returns that value.
 * Errors thrown by `check` count as "not yet"; the last one is reported on
 * timeout, and a check that hangs is cut off at the deadline. `stopIf` ends
 * the wait early (e.g. the process it waits on died).
 */
export async function waitFor(
  check,
  { timeoutMs = WAIT_LIMIT_MS, intervalMs = 100, message = 'condition', stopIf } = {},
) {
  const deadline = Date.now() + timeoutMs
  let lastError = null
  for (;;) {
    try {
      const value = await withTimeout(Promise.resolve(check()), Math.max(deadline - Date.now(), 1), message)
      if (value) return value
    } catch (error) {
      lastError = error
    }
    if (stopIf?.()) throw new Error(`${message}: gave up early`)
    if (Date.now() >= deadline) {
      const cause = lastError ? ` (last error: ${lastError.message})` : ''
      throw new Error(`timed out after ${timeoutMs} ms waiting for: ${message}${cause}`)
    }
    await sleep(intervalMs)
  }
}

/** Settles as `promise` does, or rejects after `timeoutMs`. Pass a real promise. */
export async function withTimeout(promise, timeoutMs, message) {
  let timer
  const deadline = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${timeoutMs} ms: ${message}`)), timeoutMs)
  })
  try {
    return await Promise.race([promise, deadline])
  } finally {
    clearTimeout(timer)
  }
}
