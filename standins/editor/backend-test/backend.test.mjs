// The stand-in editor with the real companion: the program runs under
// WebKitWebDriver (the harness of tests/e2e), the main window's page bridge
// calls the editor commands with `pspath` set to the stand-in, and the
// messages come back as `new-data` events.
//
// Needs: VELLARA_BINARY (the built program), an X display (scripts/xvfb.sh),
// WebKitWebDriver and the packages of tests/e2e; without one of them the
// suite fails, saying which is missing. It binds 127.0.0.1:9313 and
// the download server's port, so it must not run beside other tests that start
// the program. Every command here must exist: one the program does not know
// (renamed, say) is rejected and fails its test.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { existsSync, mkdirSync, readFileSync, readdirSync } from 'node:fs'
import { createServer } from 'node:http'
import { join, resolve } from 'node:path'
import { after, before, describe, it } from 'node:test'

import { packExtension } from '../pack-extension.mjs'
import { editorApp, layerPicture, makeState, readPicture, standinDir, writePicture } from '../test/helpers.mjs'

const e2eDir = resolve(standinDir, '../../tests/e2e')
// The download server the program was built with (VELLARA_DOWNLOAD_SERVER_URL).
const downloadServer = new URL(process.env.VELLARA_DOWNLOAD_SERVER_URL ?? 'http://127.0.0.1:8790')

function whyNotRunnable() {
  if (!process.env.VELLARA_BINARY) return 'set VELLARA_BINARY to the built program to run these tests'
  if (!existsSync(process.env.VELLARA_BINARY)) return `VELLARA_BINARY names no file: ${process.env.VELLARA_BINARY}`
  if (!process.env.DISPLAY) return 'no X display (DISPLAY is not set): run under scripts/xvfb.sh'
  if (!existsSync(join(e2eDir, 'node_modules', 'selenium-webdriver')))
    return 'tests/e2e/node_modules has no selenium-webdriver: run scripts/setup.sh (npm ci in tests/e2e)'
  return null
}

const cannotRun = whyNotRunnable()
const sleep = (ms) => new Promise((done) => setTimeout(done, ms))

// Polls `check` until it gives a value. The limit only ends a hang: far
// above what the program and the editor need on a busy machine.
async function waitFor(check, { timeoutMs = 120_000, message = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs
  for (;;) {
    const value = await check()
    if (value) return value
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${message}`)
    await sleep(100)
  }
}

// A loopback HTTP server answering GET for the given paths.
async function serveFiles(files, { port = 0 } = {}) {
  const server = createServer((request, response) => {
    const body = files[new URL(request.url, 'http://x').pathname]
    if (!body) {
      response.writeHead(404).end()
      return
    }
    response.writeHead(200, { 'content-length': body.length }).end(body)
  })
  await new Promise((done, fail) => {
    server.once('error', fail)
    server.listen(port, '127.0.0.1', done)
  })
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((done) => server.close(done)) }
}

// A suite that cannot run fails, saying why, rather than passing with no test.
if (cannotRun) {
  it('has what it needs to run', () => assert.fail(`cannot run: ${cannotRun}`))
}

describe('the stand-in editor with the real program', { skip: cannotRun ? 'it cannot run' : false }, () => {
  let app
  let driver
  let invoke
  let state

  before(async () => {
    const { startApp } = await import(join(e2eDir, 'lib', 'app_session.mjs'))
    const page = await import(join(e2eDir, 'lib', 'page.mjs'))
    state = makeState()
    // The extension installs under <users root>/<USERNAME>/...: both point into this run's folder.
    app = await startApp({
      env: { VELLARA_EDITOR_STATE: state.root, VELLARA_USERS_ROOT: join(state.root, 'users'), USERNAME: 'tester' },
    })
    driver = app.driver
    await page.findWindow(driver, 'index.html')
    invoke = (name, args) => page.invoke(driver, name, args)
    // The page may still be moving to its first route: a script cut short by
    // that navigation only means "not yet".
    await waitFor(
      () =>
        driver.executeScript("return document.readyState === 'complete' && !!window.__VELLARA__").catch(() => false),
      { message: 'the main page and its bridge' },
    )
    await driver.executeScript(`window.__editorMessages = [];
      window.__VELLARA__.listen('new-data', (event) => window.__editorMessages.push(event.payload));`)
  })

  after(async () => {
    await app?.stop()
    state?.remove()
  })

  const messages = () => driver.executeScript('return window.__editorMessages.slice()')
  const messagesOf = async (kind) => (await messages()).filter((message) => message.type_ === kind)

  it('execute_jsx: the selection comes back as selectionBounds', async () => {
    assert.equal(await invoke('execute_jsx', { pspath: editorApp }), '200')
    const [message] = await waitFor(() => messagesOf('selectionBounds'), { message: 'a selectionBounds message' })
    assert.deepEqual(message, { type_: 'selectionBounds', data: '40,30,140,110,40,30,140,110' })
  })

  it('save_change_image then draw_image: two placed layers, reported as 0 and 1', async () => {
    const images = join(state.root, 'served')
    mkdirSync(images)
    const green = writePicture(join(images, 'green.png'), 64, 48, [0, 200, 0])
    const blue = writePicture(join(images, 'blue.png'), 32, 32, [0, 0, 220])
    const server = await serveFiles({ '/a/green.png': readFileSync(green), '/b/blue.png': readFileSync(blue) })
    try {
      const savepath = join(state.root, 'results')
      const urls = [`${server.url}/a/green.png`, `${server.url}/b/blue.png`]
      assert.equal(await invoke('save_change_image', { urls, savepath }), '200')
      const [saved] = await waitFor(() => messagesOf('saveImagePath'), { message: 'the saveImagePath post' })
      const paths = saved.data.split(';')
      assert.equal(paths.length, 2)

      const place = { x: 40, y: 30, width: 100, height: 80, pspath: editorApp }
      assert.equal(await invoke('draw_image', place), '200')
      const placed = await waitFor(
        async () => {
          const found = await messagesOf('placeImageAtCoordinate')
          return found.length >= 2 && found
        },
        { message: 'two placeImageAtCoordinate messages' },
      )
      assert.deepEqual(
        placed.map((message) => message.data),
        ['0', '1'],
      )

      const layers = state.read().documents[0].layers.filter((layer) => layer.source)
      assert.deepEqual(
        layers.map((layer) => layer.source).reverse(),
        paths.map((path) => resolve(path)),
      )
      for (const [layer, colour] of [
        [layers[1], [0, 200, 0, 255]],
        [layers[0], [0, 0, 220, 255]],
      ]) {
        const picture = layerPicture(state, layer)
        assert.deepEqual([layer.x, layer.y, picture.width, picture.height], [40, 30, 100, 80])
        assert.deepEqual(picture.pixel(50, 40), colour)
      }
      assert.deepEqual(readPicture(paths[0]).data, readPicture(green).data, 'the saved file is the served image')
    } finally {
      await server.close()
    }
  })

  it('get_ps_status: false while the editor is open, true after it exits', async () => {
    const editor = spawn(editorApp, ['--open'], {
      env: { ...process.env, VELLARA_EDITOR_STATE: state.root },
      stdio: 'ignore',
    })
    const exited = new Promise((done) => editor.once('exit', done))
    try {
      await waitFor(() => existsSync(join(state.root, 'editor.pid')), { message: 'the open editor' })
      assert.equal(await invoke('get_ps_status', {}), false)
    } finally {
      editor.kill('SIGTERM')
      await exited
    }
    assert.equal(await invoke('get_ps_status', {}), true)
  })

  it('download_file installs the packed extension; check_update reports both versions', async () => {
    const packed = packExtension(join(state.root, 'ps'))
    const server = await serveFiles(
      {
        '/ps/cep-plugin.zxp': readFileSync(packed.packagePath),
        '/ps/zxp_updater.json': readFileSync(packed.versionPath),
      },
      { port: Number(downloadServer.port) },
    )
    try {
      assert.equal(await invoke('download_file', {}), '安装成功')
      assert.equal(await invoke('check_update', {}), `${packed.version};${packed.version}`)
      const installed = readdirSync(join(state.root, 'users'), { recursive: true })
      assert.ok(
        installed.some((path) => path.endsWith(join('cep-plugin', 'CSXS', 'manifest.xml'))),
        installed.join('\n'),
      )
    } finally {
      await server.close()
    }
  })
})
