// The two pages that run none of the interface: the splash page, whose only
// job is to ask the shell to close it, and the hidden page.
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { JSDOM, VirtualConsole } from 'jsdom'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'

const web_root = join(import.meta.dirname, '..', '..')
const page_source = (name) => readFileSync(join(web_root, name), 'utf8')

// Loads a page with its inline scripts running. `bridge` (if given) is put in
// place as the shell's global before the first script runs, as the shell does.
// Resolves once the page has loaded, so DOMContentLoaded has been handled.
function open_page(name, bridge) {
  const errors = []
  const virtualConsole = new VirtualConsole()
  virtualConsole.on('jsdomError', (error) => errors.push(error))
  const dom = new JSDOM(page_source(name), {
    url: `http://localhost/${name}`,
    runScripts: 'dangerously',
    virtualConsole,
    beforeParse(window) {
      if (bridge !== undefined) window.__VELLARA__ = bridge(window)
    },
  })
  return new Promise((resolve) => {
    dom.window.addEventListener('load', () => resolve({ dom, errors }))
  })
}

// Lets Node report any rejection nobody handled before the test looks.
const settle = () => new Promise((resolve) => setTimeout(resolve, 20))

describe('splashscreen.html', () => {
  let unhandled
  const on_unhandled = (reason) => unhandled.push(reason)
  beforeEach(() => {
    unhandled = []
    process.on('unhandledRejection', on_unhandled)
  })
  afterEach(() => {
    process.off('unhandledRejection', on_unhandled)
  })

  it('asks the shell once, without arguments, when the document has been parsed', async () => {
    const calls = []
    const { dom, errors } = await open_page('splashscreen.html', (window) => ({
      invoke(...args) {
        calls.push({ args, ready_state: window.document.readyState })
        return Promise.resolve(null)
      },
    }))
    await settle()
    expect(calls).toEqual([{ args: ['close_splashscreen'], ready_state: 'interactive' }])
    expect(errors).toEqual([])
    dom.window.close()
  })

  // Whatever the shell does, the page stays quiet: no script error and no
  // unhandled rejection.
  it.each([
    ['no global at all', undefined],
    ['a global without invoke', () => ({})],
    [
      'an invoke that throws',
      () => ({
        invoke: () => {
          throw new Error('bridge gone')
        },
      }),
    ],
    ['an invoke that rejects', () => ({ invoke: () => Promise.reject(new Error('refused')) })],
    ['an invoke that returns no promise', () => ({ invoke: () => undefined })],
  ])('stays quiet with %s', async (_case, bridge) => {
    const { dom, errors } = await open_page('splashscreen.html', bridge)
    await settle()
    expect(errors).toEqual([])
    expect(unhandled).toEqual([])
    dom.window.close()
  })

  it('shows the logo and the spinner from the root of the origin', () => {
    const { document } = new JSDOM(page_source('splashscreen.html')).window
    const sources = [...document.querySelectorAll('img')].map((img) => img.getAttribute('src'))
    expect(sources).toEqual(['/logo.png', '/loading.png'])
    expect(document.querySelector('style').textContent).toContain("url('/mask_bg.png')")
    expect(document.querySelectorAll('script[type="module"], script[src]')).toHaveLength(0)
  })
})

describe('hidden.html', () => {
  it('holds the single text 任务处理 and no script', () => {
    const { document } = new JSDOM(page_source('hidden.html')).window
    // Whitespace after the body's end tag belongs to the body when parsed, and
    // shows as nothing.
    expect(document.body.textContent.trim()).toBe('任务处理')
    expect(document.body.children).toHaveLength(0)
    expect(document.querySelectorAll('script')).toHaveLength(0)
  })
})
