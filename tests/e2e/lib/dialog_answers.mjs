// Answers to the program's open dialogs in a test run. WebDriver cannot reach
// a native file chooser, so the program, under VELLARA_AUTOMATION=1 and with
// VELLARA_E2E_DIALOG_ANSWERS naming a folder, takes the answer of its next
// dialog of a kind from <folder>/openFile or <folder>/openFolder (used up
// once read; none is a cancelled dialog) and writes what the dialog would
// have shown to <folder>/<kind>.asked.
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'

export function dialogAnswers(folder) {
  mkdirSync(folder, { recursive: true })
  const asked = (kind) => join(folder, `${kind}.asked`)
  return {
    env: { VELLARA_E2E_DIALOG_ANSWERS: folder },
    // The path the next file dialog answers with.
    chooseFile: (path) => writeFileSync(join(folder, 'openFile'), path),
    // The path the next folder dialog answers with.
    chooseFolder: (path) => writeFileSync(join(folder, 'openFolder'), path),
    // What the last dialog of `kind` showed ({ title, defaultPath }), or null;
    // forgotten once read, so the next call tells whether another one came.
    lastAsked(kind) {
      if (!existsSync(asked(kind))) return null
      const shown = JSON.parse(readFileSync(asked(kind), 'utf8'))
      rmSync(asked(kind))
      return shown
    },
    // True once the program has used up the answer of `kind`.
    used: (kind) => !existsSync(join(folder, kind)),
  }
}
