// The editor reads its scripts (and the helpers they include) as ECMAScript 3 from files it may not decode
// as UTF-8: each script must parse as ES3 and hold nothing but ASCII.
import assert from 'node:assert/strict'
import { readFileSync, readdirSync } from 'node:fs'
import { join } from 'node:path'
import { describe, it } from 'node:test'
import { parse } from 'acorn'

import { resourcesDir } from './helpers.mjs'

const scripts = readdirSync(resourcesDir).filter((name) => name.endsWith('.jsx') || name.endsWith('.jsxinc'))

function parseAsEs3(text) {
  // allowReserved "never": ES3 allows no keyword as a property name either.
  parse(text, { ecmaVersion: 3, allowReserved: 'never', sourceType: 'script' })
}

describe('editor scripts are plain ECMAScript 3', () => {
  for (const name of scripts) {
    it(name, () => {
      const text = readFileSync(join(resourcesDir, name), 'utf8')
      assert.doesNotThrow(() => parseAsEs3(text))
      const foreign = [...text].findIndex((ch) => ch.charCodeAt(0) > 0x7e || (ch < ' ' && ch !== '\n'))
      assert.equal(foreign, -1, `a character outside printable ASCII at offset ${foreign}`)
    })
  }

  it('the check refuses later syntax', () => {
    for (const text of ['let a = 1;', 'var f = () => 1;', 'var o = { a: 1, };', 'var c = `x`;', 'o.default = 1;']) {
      assert.throws(() => parseAsEs3(text), undefined, text)
    }
  })
})
