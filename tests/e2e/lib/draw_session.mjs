// One drawing session of the real program with both stand-ins: the stand-in
// service on its fixed port (the address the interface is built against),
// the stand-in editor open on a simulated document, and the program signed
// in on the drawing page with the editor's path and a results folder stored.
import { spawn } from 'node:child_process'
import { existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs'
import { connect } from 'node:net'
import { join } from 'node:path'
import { By } from 'selenium-webdriver'

import { readStateFile, writeStateFile } from '../../../standins/editor/lib/state.mjs'
import { editorApp, makeState } from '../../../standins/editor/test/helpers.mjs'
import { startApp } from './app_session.mjs'
import { findWindow, reloadWith, waitForMainShown } from './page.mjs'
import { startStandIn } from './standin_service.mjs'
import { WAIT_LIMIT_MS, waitFor } from './wait.mjs'

export const APP_ID = 'com.brennick.lumbrex'
export { editorApp }

// Posts one message to the program's editor-link socket, as any local
// program may, and resolves with the reply.
export function postToLink(message) {
  return new Promise((resolve, reject) => {
    const socket = connect(9313, '127.0.0.1')
    let reply = ''
    socket.on('connect', () => socket.end(JSON.stringify(message)))
    socket.on('data', (chunk) => (reply += chunk))
    socket.on('end', () => resolve(reply))
    socket.on('error', reject)
  })
}

// options.service: startService options (short task timings by default);
// options.editorState: a change function for the simulated document;
// options.appEnv: more environment for the program;
// options.signedIn: false leaves the program as it starts, signed out and
// without an editor path, for a test that signs in through the pages.
export async function startDrawSession(options = {}) {
  const session = { service: null, editorState: null, editor: null, app: null, driver: null, results: null }
  try {
    session.service = await startStandIn({ waitMs: 1500, runMs: 2500, ...(options.service || {}) })
    const account = await (await fetch(`${session.service.url}/standin/sign-in`, { method: 'POST', body: '{}' })).json()
    session.editorState = makeState(options.editorState)
    session.results = join(session.editorState.root, 'results')
    mkdirSync(session.results)
    // The editor is open: it shows in the process list while it runs.
    session.editor = spawn(editorApp, ['--open'], {
      env: { ...process.env, VELLARA_EDITOR_STATE: session.editorState.root },
      stdio: 'ignore',
    })
    await waitFor(() => existsSync(join(session.editorState.root, 'editor.pid')), {
      message: 'the open stand-in editor',
    })

    session.app = await startApp({ env: { VELLARA_EDITOR_STATE: session.editorState.root, ...(options.appEnv || {}) } })
    const driver = (session.driver = session.app.driver)
    await waitForMainShown(driver)
    await findWindow(driver, 'index.html')
    if (options.signedIn === false) return Object.assign(session, sessionHelpers(session))
    // Signed out, the drawing page's first requests are refused and the window
    // moves to the sign-in page; the session is stored only after that, so no
    // late refusal of the first page can sign it out again.
    await waitFor(() => driver.executeScript("return location.hash === '#/login';"), {
      message: 'the signed-out window on the sign-in page',
    })
    await reloadWith(driver, {
      storage: {
        token: account.token,
        userCode: account.userCode,
        username: account.userName || '',
        photoshop_path: editorApp,
        serverAddress: session.results,
      },
      hash: '#/draw',
      ready: '.draw-page__generate',
      message: 'the drawing page after the reload',
    })
    return Object.assign(session, sessionHelpers(session))
  } catch (error) {
    // A set-up that fails part of the way leaves nothing of it running.
    if (session.app) session.app.failed = true
    await session.app?.stop()
    session.editor?.kill('SIGTERM')
    await session.service?.close()
    session.editorState?.remove()
    throw error
  }
}

function sessionHelpers(session) {
  const { driver, service } = session
  return {
    element: (css) => driver.findElement(By.css(css)),
    count: async (css) => (await driver.findElements(By.css(css))).length,
    stored: (key) => driver.executeScript('return localStorage.getItem(arguments[0]);', key),
    savedPictures: () => readdirSync(session.results).filter((name) => /^qmv_\d+_\d{4}\.(png|jpe?g)$/.test(name)),
    placedLayers: () => session.editorState.read().documents[0].layers.filter((layer) => layer.source),
    submits: (path) => service.journal.entries({ path, method: 'POST' }),
    journalFile: () => join(session.app.dirs.data, APP_ID, 'failed_requests.json'),
    journaledRecords() {
      const file = join(session.app.dirs.data, APP_ID, 'failed_requests.json')
      return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : []
    },
    // Runs `script` with `page` bound to the drawing page's component.
    vue: (script, ...args) =>
      driver.executeScript(`const page = document.querySelector('.draw-page').__vue__; ${script}`, ...args),
    // Waits until no finite animation runs: a toast or dialog sliding in
    // takes a click otherwise, and a panel still opening moves what it holds.
    atRest(what) {
      return waitFor(
        () =>
          driver.executeScript(`return document.getAnimations().every((animation) =>
          animation.playState !== 'running' || animation.effect?.getComputedTiming().iterations === Infinity);`),
        { message: `the page at rest ${what}` },
      )
    },
    // Clicks an element after scrolling it to the middle of the page area, so
    // the fixed mode tabs and bottom bar do not cover it, once the page is at
    // rest.
    async press(css) {
      await this.atRest(`to press ${css}`)
      const found = await driver.findElement(By.css(css))
      await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' });", found)
      await found.click()
    },
    // Empties the prompt the way the page notices (an input event), then types.
    async typePrompt(text) {
      const textarea = await driver.findElement(By.css('.draw-page textarea'))
      await driver.executeScript(
        "arguments[0].value = ''; arguments[0].dispatchEvent(new Event('input', { bubbles: true }));",
        textarea,
      )
      await textarea.sendKeys(text)
    },
    // Takes the editor's selection as the source picture ("PS上传").
    async sourceFromEditor() {
      await this.press('.original-image .image-upload__ps')
      await waitFor(
        () =>
          driver.executeScript(
            "const img = document.querySelector('.original-image img'); return !!img && img.src.startsWith('data:image/');",
          ),
        { message: 'the selection as the source picture' },
      )
    },
    // Sets the selection of the stand-in editor's document.
    setSelection(selection) {
      const state = readStateFile(session.editorState.root)
      state.documents[0].selection = selection
      writeStateFile(session.editorState.root, state)
    },
    // Chooses a mode through the mode tabs (tools through their list).
    async chooseMode(key) {
      await driver.executeScript(`document.querySelector('[data-key="' + arguments[0] + '"]').click();`, key)
      await waitFor(
        () =>
          driver
            .executeScript("return document.querySelector('.draw-page').__vue__.selectedFun;")
            .then((mode) => mode === key),
        { message: `mode ${key}` },
      )
      // A mode with a base-model section loads its models when it is chosen;
      // a run pressed before the first one is taken would go without one.
      await waitFor(
        () =>
          driver.executeScript(
            "const models = document.querySelector('.draw-page').__vue__.$refs.modelContent;" +
              'return !models || models.$el.offsetParent === null || !!models.modelSelectInfo;',
          ),
        { message: `the base model of mode ${key}` },
      )
    },
    // Waits until the run has ended: the generate button is back, or the
    // recognise button, which stays while a recognition runs, stops loading.
    async idle(timeoutMs = WAIT_LIMIT_MS) {
      await waitFor(
        async () =>
          (await driver.findElements(By.css('.draw-page__generate, .draw-page__recognize'))).length === 1 &&
          (await driver.findElements(By.css('.draw-page__recognize.is-loading, .draw-page__running'))).length === 0,
        { timeoutMs, message: 'the run to end' },
      )
    },
    // The texts of the error toasts on screen.
    errorToasts: () =>
      driver.executeScript(
        "return [...document.querySelectorAll('.el-message--error .el-message__content')].map((n) => n.textContent);",
      ),
    async stop() {
      await session.app?.stop()
      session.editor?.kill('SIGTERM')
      await service?.close()
      session.editorState?.remove()
    },
  }
}
