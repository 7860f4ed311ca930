// A stand-in for xdg-open, put first on the application's PATH: it records
// each address or folder it is asked to open and, if asked, stays busy for a
// while as a slow file manager would (the program waits for it).
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

export function makeStubOpener({ busySeconds = 0 } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'vellara-e2e-opener-'))
  const log = join(dir, 'opened.txt')
  writeFileSync(log, '')
  const script = join(dir, 'xdg-open')
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$*" >> '${log}'\nsleep ${busySeconds}\nexit 0\n`)
  chmodSync(script, 0o755)
  return {
    path: `${dir}:${process.env.PATH}`,
    opened: () =>
      readFileSync(log, 'utf8')
        .split('\n')
        .filter((line) => line !== ''),
    remove: () => rmSync(dir, { recursive: true, force: true }),
  }
}
