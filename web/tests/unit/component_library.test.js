// Element UI is registered part by part (@/app/element_ui), so a page that
// takes a part nobody registered shows nothing where it stands. Every `el-*`
// tag, the `v-loading` directive and every library service the pages call
// must be registered.
import { readFileSync, readdirSync } from 'node:fs'
import { join } from 'node:path'
import { createLocalVue } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import { installElementUi } from '@/app/element_ui'

const src = join(import.meta.dirname, '..', '..', 'src')
const sources = readdirSync(src, { recursive: true })
  .filter((name) => /\.(vue|js)$/.test(name))
  .map((name) => ({ name, text: readFileSync(join(src, name), 'utf8') }))

// Every match of `pattern`'s first group in the sources, with the files it is in.
function usesOf(pattern) {
  const uses = new Map()
  for (const { name, text } of sources) {
    for (const [, found] of text.matchAll(pattern)) uses.set(found, (uses.get(found) ?? new Set()).add(name))
  }
  return new Map([...uses].map(([found, files]) => [found, [...files]]))
}

const pascal = (tag) => tag.replace(/(^|-)([a-z])/g, (_, __, letter) => letter.toUpperCase())

const localVue = createLocalVue()
installElementUi(localVue)

describe('Element UI parts', () => {
  it('registers every component the templates use', () => {
    const tags = usesOf(/<(el-[a-z-]+)/g)
    expect(tags.size).toBeGreaterThan(10)
    const missing = [...tags].filter(([tag]) => !localVue.options.components[pascal(tag)])
    expect(missing).toEqual([])
  })

  it('registers the loading directive the templates use', () => {
    expect(usesOf(/\s(v-loading)\b/g).size).toBe(1)
    expect(localVue.options.directives.loading).toBeDefined()
  })

  it('gives every component the library services the pages call', () => {
    // `$message` is the pages' own toast service, installed by the entry.
    const services = usesOf(/\$(msgbox|alert|confirm|prompt|loading|notify)\b/g)
    expect(services.size).toBeGreaterThan(0)
    const missing = [...services].filter(([name]) => typeof localVue.prototype[`$${name}`] !== 'function')
    expect(missing).toEqual([])
  })
})

describe('Element UI imports', () => {
  const imports = usesOf(/from\s+'(element-ui[^']*)'/g)
  const sheets = usesOf(/import\s+'element-ui\/lib\/theme-chalk\/([a-z-]+)\.css'/g)

  it('never takes the whole library', () => {
    const whole = [...imports].filter(([path]) => !path.startsWith('element-ui/lib/'))
    expect(whole).toEqual([])
  })

  it('brings the style sheet of every part a source imports', () => {
    // A part without its sheet works but shows unstyled: a toast without
    // message.css is plain text at the top of the page.
    const parts = [...imports.keys()].map((path) => path.slice('element-ui/lib/'.length))
    expect(parts.length).toBeGreaterThan(10)
    expect(parts.filter((part) => !sheets.has(part))).toEqual([])
    // base.css holds the icon font and the transitions every part uses.
    expect(sheets.has('base')).toBe(true)
  })
})
