// The results dialog on the real program with both stand-ins: pictures saved
// into the save folder (by `save_change_image` from the stand-in service's
// addresses, as a run saves them) are listed and shown through the asset
// protocol; inserting one adds a layer to the stand-in editor's document;
// a stray selection message posted to the socket inserts nothing; and the
// asset protocol serves nothing outside the save folder.
//
// The steps share one application run and follow each other.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs'
import { connect } from 'node:net'
import { join } from 'node:path'
import { By } from 'selenium-webdriver'

import { baseModels } from '../../standins/service/lib/catalogue.mjs'
import { editorApp, makeState, writePicture } from '../../standins/editor/test/helpers.mjs'
import { startApp, step } from './lib/app_session.mjs'
import { findWindow, invoke, reloadWith, waitForMainShown } from './lib/page.mjs'
import { screenshotWhilePainting } from './lib/painting.mjs'
import { startStandIn } from './lib/standin_service.mjs'
import { SETUP_LIMIT_MS, sleep, TEST_LIMIT_MS, WAIT_LIMIT_MS, waitFor } from './lib/wait.mjs'

const limit = { timeout: TEST_LIMIT_MS }

// Posts one message to the program's editor-link socket, as any local
// program may, and resolves with the reply.
function postToLink(message) {
  return new Promise((resolve, reject) => {
    const socket = connect(9313, '127.0.0.1')
    let reply = ''
    socket.on('connect', () => socket.end(JSON.stringify(message)))
    socket.on('data', (chunk) => (reply += chunk))
    socket.on('end', () => resolve(reply))
    socket.on('error', reject)
  })
}

describe('results dialog', () => {
  let service
  let editorState
  let app
  let driver
  let results
  let saved

  const element = (css) => driver.findElement(By.css(css))
  const elements = (css) => driver.findElements(By.css(css))
  const insertedLayers = () => editorState.read().documents[0].layers.filter((layer) => layer.source)
  const editorPosts = (kind) =>
    driver.executeScript('return window.__editorPosts.filter((post) => post.type_ === arguments[0]);', kind)
  const toastTexts = (type) =>
    driver.executeScript(
      `return Array.from(document.querySelectorAll('.el-message--' + arguments[0] + ' .el-message__content'))
        .map((node) => node.textContent);`,
      type,
    )

  // What the page gets for an asset address: its status, or "failed".
  const assetStatus = (path) =>
    driver.executeAsyncScript(
      `const [path, done] = arguments;
       fetch('asset://localhost/' + encodeURIComponent(path)).then((reply) => done(reply.status), () => done('failed'));`,
      path,
    )

  before(
    async () => {
      service = await startStandIn()
      const session = await (await fetch(`${service.url}/standin/sign-in`, { method: 'POST', body: '{}' })).json()
      editorState = makeState()
      results = join(editorState.root, 'results')
      mkdirSync(results)
      app = await startApp({ env: { VELLARA_EDITOR_STATE: editorState.root } })
      driver = app.driver
      await waitForMainShown(driver)
      await findWindow(driver, 'index.html')
      // The first page load, still signed out, may answer its first
      // service requests with 401 after the sign-in below was stored, and
      // so remove it again: store it until a loaded page keeps it.
      await waitFor(
        async () => {
          await reloadWith(driver, {
            storage: {
              token: session.token,
              userCode: session.userCode,
              photoshop_path: editorApp,
              serverAddress: results,
            },
            hash: '#/draw',
            ready: '.generate-results',
            message: 'the drawing page after the reload',
          })
          await sleep(1500)
          return driver.executeScript(
            `return location.hash === '#/draw' && localStorage.getItem('token') === arguments[0];`,
            session.token,
          )
        },
        { timeoutMs: 3 * WAIT_LIMIT_MS, intervalMs: 0, message: 'the signed-in drawing page' },
      )
      // Every editor message that reaches the pages, the back end's own
      // posts included.
      await driver.executeScript(`window.__editorPosts = [];
        window.__VELLARA__.listen('new-data', (event) => window.__editorPosts.push(event.payload));`)
    },
    { timeout: SETUP_LIMIT_MS },
  )

  after(async () => {
    await app?.stop()
    await service?.close()
    editorState?.remove()
  }, limit)

  it(
    'lists the saved pictures, newest first, and shows them through the asset protocol',
    limit,
    step(
      () => app,
      async () => {
        const urls = baseModels(`${service.url}/cdn`)
          .slice(0, 3)
          .map((model) => model.modelCoverImageUrls)
        assert.equal(await invoke(driver, 'save_change_image', { urls, savepath: results }), '200')
        saved = readdirSync(results).filter((name) => /^qmv_\d+_\d+\.png$/.test(name))
        assert.equal(saved.length, 3, `saved: ${readdirSync(results)}`)

        await element('.generate-results__arrow').click()
        const tiles = await waitFor(
          async () => {
            const found = await elements('.generate-results__tile')
            return found.length === 3 ? found : null
          },
          { message: 'three result tiles' },
        )
        const listed = await Promise.all(tiles.map((tile) => tile.getAttribute('data-path')))
        assert.deepEqual(
          listed.map((path) => path.slice(results.length + 1)).sort(),
          [...saved].sort(),
          'the tiles are the saved files',
        )
        // Each picture came through the asset protocol.
        await waitFor(
          () =>
            driver.executeScript(`
          const images = Array.from(document.querySelectorAll('.generate-results__image'));
          return images.length === 3 && images.every((image) => image.complete && image.naturalWidth === 256);`),
          { message: 'the three pictures to load' },
        )
        const shot = await screenshotWhilePainting(driver, 'results-dialog')
        assert.ok(shot.colours > 50, `the results dialog screenshot looks empty: ${shot.path}`)
      },
    ),
  )

  it(
    'inserts a result as a layer of the document, with "图片插入成功"',
    limit,
    step(
      () => app,
      async () => {
        assert.equal(insertedLayers().length, 0)
        const tile = (await elements('.generate-results__tile'))[0]
        const path = await tile.getAttribute('data-path')
        await driver.actions().move({ origin: tile }).perform()
        await (await elements('.generate-results__overlay'))[0].click()
        await waitFor(async () => (await toastTexts('success')).includes('图片插入成功'), {
          message: 'the success toast',
        })
        await sleep(800) // the toast and the tiles' masks finish their transitions
        const shot = await screenshotWhilePainting(driver, 'results-inserted')
        assert.ok(shot.colours > 50, `the screenshot after the insertion looks empty: ${shot.path}`)
        const layers = insertedLayers()
        assert.equal(layers.length, 1)
        assert.equal(layers[0].source, path)
        // At the editor's selection [40, 30, 140, 110].
        assert.deepEqual([layers[0].x, layers[0].y], [40, 30])
        assert.deepEqual(
          (await editorPosts('selectionBoundsByResult')).map((post) => post.data),
          ['40,30,140,110,40,30,140,110'],
        )
        assert.deepEqual(
          (await editorPosts('addImage')).map((post) => post.data),
          ['2000'],
        )
      },
    ),
  )

  it(
    'inserts nothing on a selection message that no insertion asked for',
    limit,
    step(
      () => app,
      async () => {
        const before = (await editorPosts('addimage')).length
        await postToLink({ type_: 'selectionBoundsByResult', data: '0,0,50,50,0,0,50,50' })
        await waitFor(async () => (await editorPosts('selectionBoundsByResult')).length === 2, {
          message: 'the stray message to reach the page',
        })
        await sleep(1500)
        assert.equal((await editorPosts('addimage')).length, before, 'add_image was called')
        assert.equal(insertedLayers().length, 1)
      },
    ),
  )

  it(
    'serves pictures from the save folder only',
    limit,
    step(
      () => app,
      async () => {
        const outside = join(editorState.root, 'outside.png')
        writePicture(outside, 8, 8, [200, 0, 0])
        const notes = join(results, 'notes.txt')
        writeFileSync(notes, 'not a picture')
        mkdirSync(join(results, 'sub'))
        const nested = writePicture(join(results, 'sub', 'qmv_1_1.png'), 8, 8, [0, 200, 0])

        assert.equal(await assetStatus(join(results, saved[0])), 200)
        assert.equal(await assetStatus(outside), 403)
        assert.equal(await assetStatus(join(results, '..', 'outside.png')), 403)
        assert.equal(await assetStatus(nested), 403)
        assert.equal(await assetStatus(notes), 403)
        assert.equal(await assetStatus('/etc/passwd'), 403)
        assert.equal(await assetStatus(join(results, 'qmv_9_9.png')), 404)
      },
    ),
  )
})
