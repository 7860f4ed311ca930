// The request layer in Chromium against a local server: body by type,
// status failures, sign-out on 401, headers, and the time limit on the reply's
// headers (with the page's clock under the test's control).
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { freezeClock, pageWait } from './lib/browser.js'
import { useFlowEnvironment } from './lib/environment.js'
import { sendJson } from './lib/server.js'

const env = useFlowEnvironment()
let server
let context
let page

const PNG = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52])

beforeAll(async () => {
  server = env.server
  server.route('/json', (_req, res) => sendJson(res, 200, { code: '200', msg: 'ok', data: { n: 1 } }))
  server.route('/png', (_req, res) => res.writeHead(200, { 'Content-Type': 'image/png' }).end(PNG))
  server.route('/text', (_req, res) =>
    res.writeHead(200, { 'Content-Type': 'text/plain; charset=utf-8' }).end('纯文本'),
  )
  server.route('/untyped', (_req, res) => res.writeHead(200).end('raw'))
  server.route('/bad-json', (_req, res) => res.writeHead(200, { 'Content-Type': 'application/json' }).end('{"cut'))
  server.route('/500', (_req, res) => sendJson(res, 500, { code: '500' }))
  server.route('/404', (_req, res) => res.writeHead(404).end())
  server.route('/401', (_req, res) => sendJson(res, 401, { code: '401' }))
  server.route('/echo', (req, res) => sendJson(res, 200, { method: req.method, headers: req.headers }))
  ;({ context, page } = await env.open({ storage: { photoshop_path: 'C:\\PS\\Photoshop.exe' } }))
})

afterAll(async () => {
  await context?.close()
})

// Runs fetchWrapper in the page and describes its outcome in plain values.
function request(path, options = {}) {
  return page.evaluate(
    async ({ path, options }) => {
      try {
        const value = await window.__standin.app.fetchWrapper(path, options)
        if (value instanceof Blob) {
          return { blob: { type: value.type, bytes: Array.from(new Uint8Array(await value.arrayBuffer())) } }
        }
        return { value }
      } catch (error) {
        return { rejected: typeof error === 'number' ? error : String(error && error.message ? error.message : error) }
      }
    },
    { path, options },
  )
}

describe('fetchWrapper', () => {
  it.each([
    ['JSON with a charset parameter', '/json', { value: { code: '200', msg: 'ok', data: { n: 1 } } }],
    ['image/png as a blob', '/png', { blob: { type: 'image/png', bytes: Array.from(PNG) } }],
    ['text/plain as text', '/text', { value: '纯文本' }],
    ['no Content-Type as a blob', '/untyped', { blob: { type: '', bytes: Array.from(Buffer.from('raw')) } }],
    ['a body that does not parse', '/bad-json', { rejected: expect.stringMatching(/JSON/) }],
    ['status 500 as the bare number', '/500', { rejected: 500 }],
    ['status 404 as the bare number', '/404', { rejected: 404 }],
    ['an address nobody answers', 'http://127.0.0.1:9/', { rejected: expect.stringMatching(/fetch/i) }],
  ])('%s', async (_name, path, outcome) => {
    expect(await request(path)).toEqual(outcome)
  })

  it('sends the stored token and user code URI-encoded, the caller winning name by name', async () => {
    await page.evaluate(() => {
      localStorage.setItem('token', 'a b/c+中')
      localStorage.setItem('userCode', 'u&1')
    })
    const plain = await request('/echo')
    expect(plain.value.method).toBe('GET')
    expect(plain.value.headers.authorization).toBe(encodeURIComponent('a b/c+中'))
    expect(plain.value.headers.code).toBe('u%261')

    const given = await request('/echo', {
      method: 'POST',
      headers: { authorization: 'mine', 'X-Extra': '1' },
      body: '{}',
    })
    expect(given.value.method).toBe('POST')
    expect(given.value.headers.authorization).toBe('mine')
    expect(given.value.headers.code).toBe('u%261')
    expect(given.value.headers['x-extra']).toBe('1')

    await page.evaluate(() => localStorage.clear())
    const signedOut = await request('/echo')
    expect(signedOut.value.headers.authorization).toBe('')
    expect(signedOut.value.headers.code).toBe('')
  })

  it('signs the window out on 401: token and user code go, the user name stays, the sign-in page shows', async () => {
    await page.evaluate(() => {
      localStorage.setItem('token', 't')
      localStorage.setItem('userCode', 'c')
      localStorage.setItem('username', 'someone')
    })
    expect(await request('/401')).toEqual({ rejected: 401 })
    await pageWait(page, () => window.__standin.app.router.currentRoute.name === 'login')
    const kept = await page.evaluate(() => ['token', 'userCode', 'username'].map((key) => localStorage.getItem(key)))
    expect(kept).toEqual([null, null, 'someone'])
    await page.locator('.login-page').waitFor()
    // A second 401 on the sign-in page is no failure of the navigation.
    expect(await request('/401')).toEqual({ rejected: 401 })
    await page.evaluate(() => window.__standin.app.router.push('/draw'))
  })
})

describe('fetchWrapper time limit', () => {
  // Holds a reply until the test lets its headers, then its body, go.
  // `closed` settles when the connection has closed, `closedEarly` telling
  // whether that was before the reply was complete.
  function heldRoute(path) {
    const held = {}
    let closed
    held.closed = new Promise((resolve) => {
      closed = resolve
    })
    held.arrived = new Promise((resolve) => {
      server.route(path, (_req, res) => {
        held.response = res
        res.on('close', () => {
          held.closedEarly = !res.writableEnded
          closed()
        })
        resolve()
      })
    })
    return held
  }

  it('succeeds when the headers come after 9 s and the body takes 20 s more; fails with no headers within 10 s', async () => {
    const slow = heldRoute('/slow')
    const silent = heldRoute('/silent')
    await freezeClock(page)
    await page.evaluate(() => {
      // Notes when the page's fetch has the headers of /slow, which is when
      // fetchWrapper's time limit stops counting.
      const pageFetch = window.fetch
      window.fetch = (url, init) =>
        pageFetch(url, init).then((response) => {
          if (String(url).endsWith('/slow')) window.slowHeaders = true
          return response
        })
      const outcome = (promise) =>
        promise.then(
          (value) => ({ value }),
          (error) => ({ rejected: String(error && error.message ? error.message : error) }),
        )
      window.slowOutcome = outcome(window.__standin.app.fetchWrapper('/slow'))
      window.silentOutcome = outcome(window.__standin.app.fetchWrapper('/silent'))
    })
    await Promise.all([slow.arrived, silent.arrived])

    await page.clock.runFor(9000)
    const headersSeen = page.waitForEvent('response', (response) => response.url().endsWith('/slow'))
    slow.response.writeHead(200, { 'Content-Type': 'application/json' })
    slow.response.write('{"code":"200",')
    await headersSeen
    await pageWait(page, () => window.slowHeaders === true)

    await page.clock.runFor(1000)
    expect(await page.evaluate(() => window.silentOutcome)).toEqual({ rejected: 'Request timed out' })
    await silent.closed
    expect(silent.closedEarly).toBe(true)

    await page.clock.runFor(20_000)
    slow.response.end('"data":"late"}')
    expect(await page.evaluate(() => window.slowOutcome)).toEqual({ value: { code: '200', data: 'late' } })
  })
})
