// The page bridge under attack, on the real program: frames and pages of
// other origins reach no command, a window never leaves the app's pages,
// events reach the app's pages only, and hostile calls are each refused
// while the program stays up.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { execFileSync } from 'node:child_process'

import { startApp, step } from './lib/app_session.mjs'
import { directCallScript, reportScript, startForeignSite } from './lib/foreign_site.mjs'
import { pageOf, waitForMainShown } from './lib/page.mjs'
import { postToSocket } from './lib/socket_post.mjs'
import { makeStubOpener } from './lib/stub_opener.mjs'
import { SETUP_LIMIT_MS, sleep, TEST_LIMIT_MS, waitFor } from './lib/wait.mjs'

const limit = { timeout: TEST_LIMIT_MS }
const refusal = "command access is limited to the application's own pages"
const marker = 'e2e-foreign-frame-was-here'

function readOrEmpty(path) {
  return existsSync(path) ? readFileSync(path, 'utf8') : ''
}

// Runs `body` (an async function of `bridge`, the page global) in the
// current window and returns { ok, value } or { error }, or { hung } when
// the call does not settle within the wait.
async function callInPage(driver, body) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const timer = setTimeout(() => done({ hung: true }), 60000);
     const finish = (outcome) => { clearTimeout(timer); done(outcome); };
     const bridge = window.__VELLARA__;
     const show = (error) => typeof error === 'string' ? error : String(error && error.message || error);
     Promise.resolve().then(() => (${body})(bridge)).then(
       (value) => finish({ ok: true, value: value === undefined ? null : value }),
       (error) => finish({ error: show(error) }));`,
  )
}

describe('page bridge under attack', () => {
  let app
  let driver
  let site
  let opener
  const pathTxt = join(dirname(process.env.VELLARA_BINARY ?? '.'), 'path.txt')
  let pathTxtBefore = ''
  const journal = () => join(app.dirs.data, 'com.brennick.lumbrex', 'failed_requests.json')
  const toMain = async () => {
    await waitForMainShown(driver)
    assert.equal(pageOf(await driver.getCurrentUrl()), 'index.html')
  }

  before(
    async () => {
      site = await startForeignSite({
        '/frame': `<script>${directCallScript('frame set_info_path', 'set_info_path', { content: marker })}
                   ${directCallScript('frame save_failed_request', 'save_failed_request', { params: marker })}</script>`,
        '/top': `<script>report('top loaded, bridge ' + typeof window.__VELLARA__);</script>`,
        '/popup': `<script>report('popup loaded');</script>`,
        '/clicked': `<script>report('clicked page loaded');</script>`,
      })
      opener = makeStubOpener()
      pathTxtBefore = readOrEmpty(pathTxt)
      app = await startApp({ env: { PATH: opener.path } })
      driver = app.driver
    },
    { timeout: SETUP_LIMIT_MS },
  )

  after(async () => {
    await app?.stop()
    await site?.close()
    opener?.remove()
  }, limit)

  it(
    'refuses commands from an iframe of another origin and from a data: iframe, and runs nothing',
    limit,
    step(
      () => app,
      async () => {
        await toMain()
        const dataPage =
          `<script>${reportScript(site.origin)}` +
          `${directCallScript('data set_info_path', 'set_info_path', { content: marker })}` +
          `${directCallScript('data save_failed_request', 'save_failed_request', { params: marker })}</script>`
        await driver.executeScript(
          `for (const src of arguments[0]) {
             const frame = document.createElement('iframe');
             frame.src = src;
             document.body.appendChild(frame);
           }`,
          [`${site.origin}/frame`, `data:text/html,${encodeURIComponent(dataPage)}`],
        )
        const expected = [
          'frame set_info_path',
          'frame save_failed_request',
          'data set_info_path',
          'data save_failed_request',
        ]
        await waitFor(
          () => expected.every((label) => site.reports.some((text) => text.startsWith(`${label} replied`))),
          { message: `the frames' reports (so far: ${JSON.stringify(site.reports)})` },
        )
        for (const label of expected) {
          const reply = site.reports.find((text) => text.startsWith(`${label} replied`))
          assert.deepEqual(JSON.parse(reply.slice(`${label} replied `.length)), { ok: false, value: refusal })
          // Neither frame can reach the page's own bridge either.
          assert.ok(site.reports.includes(`${label} parent bridge SecurityError`), JSON.stringify(site.reports))
        }
        // Nothing ran: no path written, no journal record.
        assert.equal(readOrEmpty(pathTxt), pathTxtBefore)
        assert.ok(!readOrEmpty(journal()).includes(marker))
        // The app's own page still calls as before.
        assert.deepEqual(
          await callInPage(driver, `async (bridge) => typeof (await bridge.invoke('get_screen_info')).width`),
          {
            ok: true,
            value: 'number',
          },
        )
      },
    ),
  )

  it(
    'delivers new-data to the app page with type_ before data',
    limit,
    step(
      () => app,
      async () => {
        await toMain()
        await driver.executeScript(
          `window.__e2eNewData = [];
           window.__VELLARA__.listen('new-data', (event) => window.__e2eNewData.push(JSON.stringify(event.payload)));`,
        )
        // Keys in the other order on the way in.
        assert.equal(
          await postToSocket('{"data":"{\\"w\\":3}","type_":"layerInfo"}'),
          '无效的数据类型，无法存储: layerInfo',
        )
        const received = await waitFor(
          async () => {
            const seen = await driver.executeScript('return window.__e2eNewData')
            return seen.length > 0 && seen
          },
          { message: 'new-data in the page' },
        )
        assert.deepEqual(received, ['{"type_":"layerInfo","data":"{\\"w\\":3}"}'])
      },
    ),
  )

  it(
    'settles every hostile bridge call with a rejection and stays up',
    { timeout: SETUP_LIMIT_MS },
    step(
      () => app,
      async () => {
        await toMain()
        const files = join(app.dirs.root, 'hostile')
        mkdirSync(files, { recursive: true })
        const fifo = join(files, 'pipe')
        execFileSync('mkfifo', [fifo])
        const big = join(files, 'big.png')
        execFileSync('truncate', ['-s', String(64 * 1024 * 1024 + 1), big])
        const deep = "the call's arguments are nested deeper than 32 levels"
        const cases = [
          {
            what: 'a deeply nested raw call',
            body: `async () => window.webkit.messageHandlers.vellara
                     .postMessage('{"id":1,"cmd":"get_ps_status","args":' + '['.repeat(200000) + ']'.repeat(200000) + '}')
                     .catch((error) => Promise.reject(JSON.parse(error.message).value))`,
            expected: deep,
          },
          {
            what: 'a raw call that is no text',
            body: `async () => window.webkit.messageHandlers.vellara.postMessage({ cmd: 'get_ps_status' })
                     .catch((error) => Promise.reject(JSON.parse(error.message).value))`,
            expected: 'a call must be a JSON text',
          },
          {
            what: 'deeply nested arguments',
            body: `async (bridge) => {
                     let args = {}; for (let i = 0; i < 40; i++) args = { a: args };
                     return bridge.invoke('execute_jsx', args);
                   }`,
            expected: deep,
          },
          {
            what: 'arguments too deep to serialise',
            body: `async (bridge) => {
                     let args = []; for (let i = 0; i < 1000000; i++) args = [args];
                     return bridge.invoke('execute_jsx', { pspath: args });
                   }`,
            expected: /./,
          },
          {
            what: 'a huge list of non-texts',
            body: `async (bridge) => bridge.invoke('save_change_image', { urls: new Array(300000).fill(7), savepath: '/tmp' })`,
            expected:
              'invalid args `urls` for command `save_change_image`: invalid type: integer `7`, expected a string',
          },
          {
            what: 'arguments as a list',
            body: `async (bridge) => bridge.invoke('get_screen_info', [1, 2])`,
            expected: 'the arguments of get_screen_info must be a JSON object',
          },
          {
            what: 'arguments as a number',
            body: `async (bridge) => bridge.invoke('get_screen_info', 5)`,
            expected: 'the arguments of get_screen_info must be a JSON object',
          },
          {
            what: 'an object where a text belongs',
            body: `async (bridge) => bridge.invoke('execute_jsx', { pspath: { a: 1 } })`,
            expected: 'invalid args `pspath` for command `execute_jsx`: invalid type: map, expected a string',
          },
          {
            what: 'a text where a flag belongs',
            body: `async (bridge) => bridge.invoke('close_all_windows', { excludeMain: 'false' })`,
            expected:
              'invalid args `excludeMain` for command `close_all_windows`: invalid type: string "false", expected a boolean',
          },
          { what: 'no name', body: `async (bridge) => bridge.invoke('', {})`, expected: 'command  not found' },
          {
            what: 'an unknown service',
            body: `async (bridge) => bridge.service('fs.removeEverything', {})`,
            expected: 'shell service fs.removeEverything not found',
          },
          {
            what: 'reading /dev/zero',
            body: `async (bridge) => bridge.service('fs.readBinaryFile', { path: '/dev/zero' })`,
            expected: 'cannot read /dev/zero: not a regular file',
          },
          {
            what: 'reading a FIFO',
            body: `async (bridge) => bridge.service('fs.readBinaryFile', { path: ${JSON.stringify(fifo)} })`,
            expected: `cannot read ${fifo}: not a regular file`,
          },
          {
            what: 'reading a file over the limit',
            body: `async (bridge) => bridge.service('fs.readBinaryFile', { path: ${JSON.stringify(big)} })`,
            expected: `cannot read ${big}: larger than 64 MB`,
          },
          {
            what: 'reading with a path that is no text',
            body: `async (bridge) => bridge.service('fs.readBinaryFile', { path: ['/etc/passwd'] })`,
            expected: 'fs.readBinaryFile needs a text path',
          },
        ]
        for (const c of cases) {
          const outcome = await callInPage(driver, c.body)
          assert.ok(!outcome.hung, `${c.what}: the call did not settle`)
          assert.ok(!outcome.ok, `${c.what}: resolved with ${JSON.stringify(outcome.value)}`)
          if (c.expected instanceof RegExp) assert.match(outcome.error, c.expected, c.what)
          else assert.equal(outcome.error, c.expected, c.what)
          assert.equal(app.exitStatus(), null, `${c.what}: the program ended`)
        }
        // Still up and answering.
        assert.deepEqual(
          await callInPage(driver, `async (bridge) => typeof (await bridge.invoke('get_screen_info')).width`),
          {
            ok: true,
            value: 'number',
          },
        )
        rmSync(files, { recursive: true, force: true })
      },
    ),
  )
  // Last: a failure here could leave the window elsewhere for the others.
  it(
    'keeps every window on the app: foreign navigations are refused, followed links go to the browser',
    limit,
    step(
      () => app,
      async () => {
        await toMain()
        const attempts = [
          { how: 'script', run: () => driver.executeScript(`location.href = arguments[0]`, `${site.origin}/top`) },
          { how: 'about:blank', run: () => driver.executeScript(`location.href = 'about:blank'`) },
          {
            how: 'data: page',
            run: () =>
              driver.executeScript(
                `location.href = arguments[0]`,
                `data:text/html,${encodeURIComponent(`<script>${reportScript(site.origin)}report('data top loaded')</script>`)}`,
              ),
          },
          { how: 'WebDriver', run: () => driver.get(`${site.origin}/top`) },
          { how: 'new window', run: () => driver.executeScript(`window.open(arguments[0])`, `${site.origin}/popup`) },
        ]
        for (const attempt of attempts) {
          await attempt.run()
          await sleep(1_000)
          assert.equal(pageOf(await driver.getCurrentUrl()), 'index.html', `after the ${attempt.how} navigation`)
          assert.equal(await driver.executeScript('return typeof window.__VELLARA__'), 'object', attempt.how)
          assert.equal((await driver.getAllWindowHandles()).length, 1, `no new window after ${attempt.how}`)
        }
        // The foreign page never ran, in this window or any other.
        assert.deepEqual(
          site.reports.filter((text) => text.includes('loaded')),
          [],
        )
        assert.ok(!site.requests.includes('/popup'))

        // A link the user clicks opens in the default browser instead.
        await driver.executeScript(
          `const link = document.createElement('a');
           link.id = 'e2e-link'; link.href = arguments[0]; link.textContent = 'help';
           link.style.cssText = 'position:fixed;left:0;top:0;width:120px;height:40px;z-index:2147483647;background:#fff';
           document.body.appendChild(link);`,
          `${site.origin}/clicked`,
        )
        await driver.findElement({ id: 'e2e-link' }).click()
        await waitFor(() => opener.opened().includes(`${site.origin}/clicked`), {
          message: `the link to reach the opener (opened: ${JSON.stringify(opener.opened())})`,
        })
        assert.equal(pageOf(await driver.getCurrentUrl()), 'index.html')
        assert.ok(!site.requests.includes('/clicked'))
        await driver.executeScript(`document.getElementById('e2e-link').remove()`)
      },
    ),
  )
})
