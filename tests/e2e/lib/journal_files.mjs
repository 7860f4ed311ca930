// The program's journal of failed log uploads as the real-program tests put
// it in place and read it back, and the log records they fill it with.
import { mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'

// Log records as the drawing page journals them.
export function records(name, count) {
  return Array.from({ length: count }, (_, seq) => JSON.stringify({ draw_type: 'picture', case: name, seq }))
}

// How often each text reached the collector.
export function tally(texts) {
  const counts = new Map()
  for (const text of texts) counts.set(text, (counts.get(text) ?? 0) + 1)
  return counts
}

// The journal file under the program's data folder `dataDir`.
export function journalFile(dataDir) {
  return join(dataDir, 'com.brennick.lumbrex', 'failed_requests.json')
}

// The journal's text, or null while there is none.
export function readJournal(dataDir) {
  try {
    return readFileSync(journalFile(dataDir), 'utf8')
  } catch {
    return null
  }
}

// The journal as the program writes it, put in place in one step while the
// program runs (it replaces the file the same way).
export function writeJournal(dataDir, texts) {
  const path = journalFile(dataDir)
  mkdirSync(join(dataDir, 'com.brennick.lumbrex'), { recursive: true })
  writeFileSync(`${path}.e2e`, JSON.stringify(texts.map((params) => ({ params, timestamp: 1_700_000_000 }))))
  renameSync(`${path}.e2e`, path)
}
