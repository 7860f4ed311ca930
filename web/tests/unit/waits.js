// Waiting in page tests for what the page does on later tasks: for the event
// itself, never for a stretch of time, so a slow or busy machine changes how
// long a test takes but not whether it passes.
import { vi } from 'vitest'

// Far above what an idle machine needs; it only ends a wait that would hang.
export const WAIT_LIMIT_MS = 30_000

// Waits until `check` passes (it throws until then).
export const until = (check) => vi.waitFor(check, { timeout: WAIT_LIMIT_MS, interval: 5 })

// Lets the work already under way run out: `turns` tasks one after another,
// each queued behind what the one before let run. A chain of that many
// bridge replies (each settles on a later task), with the promises and view
// updates between them, has run by then however slow the machine is. For
// checks that something did NOT happen; a check that something did happen
// waits for it with `until`.
export async function drain(turns = 10) {
  for (let turn = 0; turn < turns; turn += 1) await new Promise((resolve) => setTimeout(resolve, 0))
}
