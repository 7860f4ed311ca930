// @vitest-environment node
// The shell embeds the whole build output and serves it by path, so the
// output's layout is what its pages and the shell rely on. Builds once into a
// temporary folder and checks that layout.
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, relative } from 'node:path'
import { build } from 'vite'
import { JSDOM } from 'jsdom'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'

const web_root = join(import.meta.dirname, '..', '..')
let out_dir
let files
let chunks

function list_files(dir) {
  return readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile())
    .map((entry) => '/' + relative(dir, join(entry.parentPath, entry.name)).split('\\').join('/'))
    .sort()
}

const read = (key) => readFileSync(join(out_dir, key))
const read_text = (key) => read(key).toString('utf8')

// A whole build: well under a minute on an idle machine, several on a busy
// one; the limit only ends a hang.
beforeAll(async () => {
  out_dir = mkdtempSync(join(tmpdir(), 'vellara-web-'))
  const result = await build({ root: web_root, logLevel: 'silent', build: { outDir: out_dir, emptyOutDir: true } })
  chunks = (Array.isArray(result) ? result : [result])
    .flatMap((output) => output.output)
    .filter((item) => item.type === 'chunk')
  files = list_files(out_dir)
}, 600_000)

afterAll(() => {
  if (out_dir) rmSync(out_dir, { recursive: true, force: true })
})

describe('build output', () => {
  it('puts every file in its place', () => {
    const root_files = [
      '/favicon.ico',
      '/hidden.html',
      '/index.html',
      '/loading.png',
      '/logo.png',
      '/mask_bg.png',
      '/splashscreen.html',
    ]
    expect(files.filter((key) => !key.startsWith('/static/'))).toEqual(root_files)
    const placed = [
      /^\/static\/js\/[\w-]+\.[0-9a-f]{8}\.js(\.map)?$/,
      /^\/static\/js\/chunk-[0-9a-f]{8}\.js(\.map)?$/,
      /^\/static\/css\/[\w-]+\.[0-9a-f]{8}\.css$/,
      /^\/static\/fonts\/[\w-]+\.[0-9a-f]{8}\.(woff2?|ttf)$/,
      /^\/static\/img\/[\w-]+\.[0-9a-f]{8}\.(png|jpe?g|gif|svg|webp)$/,
    ]
    const misplaced = files.filter((key) => key.startsWith('/static/') && !placed.some((pattern) => pattern.test(key)))
    expect(misplaced).toEqual([])
  })

  it('gives every script a source map beside it that no script names, and leaves no map without its script', () => {
    // The program embeds everything but the maps: a script naming its map
    // would send the web inspector after a file that is not served.
    const scripts = files.filter((key) => key.endsWith('.js'))
    const maps = files.filter((key) => key.endsWith('.js.map'))
    expect(scripts.length).toBeGreaterThan(0)
    expect(maps).toEqual(scripts.map((key) => key + '.map'))
    for (const key of scripts) expect(read_text(key), key).not.toContain('sourceMappingURL')
  })

  it('emits the imported pictures and the icon font under static', () => {
    const copy_of = (name) => files.find((key) => new RegExp(`^/static/img/${name}\\.[0-9a-f]{8}\\.png$`).test(key))
    for (const name of ['logo', 'mask_bg']) {
      expect(copy_of(name), name).toBeDefined()
      expect(read(copy_of(name)).equals(read(`/${name}.png`)), name).toBe(true)
    }
    expect(
      files
        .filter((key) => key.startsWith('/static/fonts/element-icons.'))
        .map((key) => key.split('.').pop())
        .sort(),
    ).toEqual(['ttf', 'woff'])
  })

  it('refers only to files that exist, by absolute path', () => {
    const index = new JSDOM(read_text('/index.html')).window.document
    expect(index.title).toBe('绘图插件')
    const references = [
      ...[...index.querySelectorAll('script[src]')].map((node) => node.getAttribute('src')),
      ...[...index.querySelectorAll('link[href]')].map((node) => node.getAttribute('href')),
    ]
    for (const key of files.filter((name) => name.endsWith('.css'))) {
      for (const [, url] of read_text(key).matchAll(/url\(\s*['"]?([^'")]+)['"]?\s*\)/g)) {
        if (!url.startsWith('data:')) references.push(url)
      }
    }
    expect(references.length).toBeGreaterThan(2)
    expect(references.filter((url) => !files.includes(url))).toEqual([])
  })

  it('keeps the splash and hidden pages as written', () => {
    // The splash page's inline script must reach the window untouched.
    expect(read_text('/splashscreen.html')).toBe(readFileSync(join(web_root, 'splashscreen.html'), 'utf8'))
    expect(read_text('/hidden.html')).toBe(readFileSync(join(web_root, 'hidden.html'), 'utf8'))
  })
})

// What index.html loads at start: its entry script and the chunks that script
// imports statically; chunks imported on demand are fetched later, if ever.
function startScripts() {
  const by_name = new Map(chunks.map((chunk) => [chunk.fileName, chunk]))
  const entry = chunks.find((chunk) => chunk.isEntry && chunk.name === 'index')
  const loaded = new Set()
  const visit = (chunk) => {
    if (loaded.has(chunk)) return
    loaded.add(chunk)
    for (const name of chunk.imports) visit(by_name.get(name))
  }
  visit(entry)
  return { entry, loaded: [...loaded], later: chunks.filter((chunk) => !loaded.has(chunk)) }
}

const modules_of = (list) => list.flatMap((chunk) => Object.keys(chunk.modules))
const package_files = (list, name) =>
  modules_of(list)
    .map((id) => id.split('?')[0])
    .filter((id) => id.includes(`/node_modules/${name}/`))
    .map((id) => id.slice(id.lastIndexOf(`/node_modules/${name}/`) + `/node_modules/${name}/`.length))

describe('weight of the start', () => {
  it('builds one Vue runtime, which Element UI requires too', () => {
    // Element UI's lib/ files ask for Vue with require(); a second runtime
    // means its toasts and dialogs are made of another Vue constructor.
    const runtimes = new Set(package_files(chunks, 'vue').filter((file) => file.startsWith('dist/')))
    expect([...runtimes]).toEqual(['dist/vue.runtime.esm.js'])
  })

  it('keeps the entry script under 500 KB, without the whole of Element UI', () => {
    const { entry, loaded } = startScripts()
    expect(Buffer.byteLength(entry.code)).toBeLessThan(500_000)
    expect(package_files(loaded, 'element-ui')).not.toContain('lib/element-ui.common.js')
    expect(package_files(loaded, 'element-ui').length).toBeGreaterThan(0)
  })

  it('fetches the crash reporter’s SDK only when the reporter starts', () => {
    const { loaded, later } = startScripts()
    expect(modules_of(loaded).filter((id) => id.includes('/node_modules/@sentry'))).toEqual([])
    expect(modules_of(later).some((id) => id.includes('/node_modules/@sentry/vue/'))).toBe(true)
  })
})
