// Pictures from the user in the real program with both stand-ins: a PNG cut
// after its header (the engine fires `load` with the header's size) is
// refused from the file dialog and from a drop; a file larger than the
// program reads is refused from the dialog at once, from its size; a control
// slot's "PS上传" answer lands in the slot shown when it arrives after a slot
// switch; and a result saved in a folder whose name holds "\" is inserted
// (on this system "\" belongs to the name, it separates no folders).
//
// The steps share one application run and follow each other.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import {
  closeSync,
  mkdirSync,
  mkdtempSync,
  openSync,
  readFileSync,
  rmSync,
  truncateSync,
  writeFileSync,
  writeSync,
} from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

import { writePicture } from '../../standins/editor/test/helpers.mjs'
import { step } from './lib/app_session.mjs'
import { dialogAnswers } from './lib/dialog_answers.mjs'
import { startDrawSession } from './lib/draw_session.mjs'
import { screenshotWhilePainting } from './lib/painting.mjs'
import { SETUP_LIMIT_MS, sleep, TEST_LIMIT_MS, waitFor } from './lib/wait.mjs'

const SELECTION = [20, 20, 220, 180]
const SOURCE_AREA = '.original-image .image-upload__area'
const limit = { timeout: TEST_LIMIT_MS }

describe('pictures from the user', () => {
  let session
  let driver
  let answers
  let folder

  const vue = (...args) => session.vue(...args)
  const press = (css) => session.press(css)
  const sourcePicture = () => vue('return page.$refs.originalImage ? page.$refs.originalImage.originImageUrl : null;')
  const busy = (css) => driver.executeScript('return !!document.querySelector(arguments[0]);', css)
  const toastTexts = (type) =>
    driver.executeScript(
      `return Array.from(document.querySelectorAll('.el-message--' + arguments[0] + ' .el-message__content'))
        .map((node) => node.textContent);`,
      type,
    )
  const waitForToast = (type, text) =>
    waitFor(async () => (await toastTexts(type)).includes(text), { message: `the toast "${text}"` })
  const closeToasts = () =>
    driver.executeScript("document.querySelectorAll('.el-message__closeBtn').forEach((button) => button.click());")

  // Chooses `path` in the program's file dialog of the source-image input.
  async function pickInDialog(path) {
    answers.chooseFile(path)
    await press(SOURCE_AREA)
    await waitFor(() => answers.used('openFile'), { message: 'the dialog to take the answer' })
  }

  // Drops `bytes` on the source-image input as a file, as the engine hands a
  // dropped file to the page.
  function dropOnSource(bytes, name, type) {
    return driver.executeScript(
      `const [selector, base64, name, type] = arguments;
       const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
       const data = new DataTransfer();
       data.items.add(new File([bytes], name, { type }));
       document.querySelector(selector)
         .dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));`,
      SOURCE_AREA,
      Buffer.from(bytes).toString('base64'),
      name,
      type,
    )
  }

  before(
    async () => {
      folder = mkdtempSync(join(tmpdir(), 'vellara-pictures-'))
      answers = dialogAnswers(join(folder, 'dialogs'))
      session = await startDrawSession({
        editorState: (state) => {
          state.documents[0].selection = SELECTION
        },
        appEnv: answers.env,
      })
      driver = session.driver
      await session.chooseMode('picture')
      await session.element(SOURCE_AREA)
    },
    { timeout: SETUP_LIMIT_MS },
  )

  after(async () => {
    await session?.stop()
    if (folder) rmSync(folder, { recursive: true, force: true })
  }, limit)

  it(
    'refuses a PNG cut after its header with "图片加载失败", from the dialog and from a drop',
    limit,
    step(
      () => session.app,
      async () => {
        const whole = writePicture(join(folder, 'whole.png'), 300, 300, [30, 120, 200])
        await pickInDialog(whole)
        await waitFor(async () => (await sourcePicture()).startsWith('data:image/png;base64,'), {
          message: 'the whole picture as the source picture',
        })
        const shown = await sourcePicture()

        // The signature and the header of a 300 × 300 picture, then the
        // start of its data: 60 bytes.
        const cut = readFileSync(whole).subarray(0, 60)
        writeFileSync(join(folder, 'cut.png'), cut)
        await pickInDialog(join(folder, 'cut.png'))
        await waitForToast('error', '图片加载失败')
        assert.equal(await sourcePicture(), shown, 'the picture shown before stays')
        await waitFor(async () => !(await busy('.original-image .image-upload__veil')), { message: 'the input idle' })
        await screenshotWhilePainting(driver, 'pictures-cut-refused')
        await closeToasts()

        await dropOnSource(cut, 'cut.png', 'image/png')
        await waitForToast('error', '图片加载失败')
        assert.equal(await sourcePicture(), shown, 'a refused drop keeps the picture')
        await closeToasts()
      },
    ),
  )

  it(
    'refuses a picture larger than the program reads from the dialog at once, with "图片大小不得超过5M"',
    limit,
    step(
      () => session.app,
      async () => {
        assert.ok((await sourcePicture()).startsWith('data:image/png;base64,'))
        for (const [name, size] of [
          ['huge.png', 70 * 1024 * 1024],
          ['large.png', 20 * 1024 * 1024],
        ]) {
          // Sparse files: their size without their bytes on disk.
          const path = join(folder, name)
          writeFileSync(path, '')
          truncateSync(path, size)
          await pickInDialog(path)
          await waitForToast('error', '图片大小不得超过5M')
          assert.equal(await sourcePicture(), '', `${name}: the picture shown before goes`)
          assert.equal(await busy('.original-image .image-upload__veil'), false, `${name}: the input is idle`)
          await closeToasts()
          await waitFor(async () => (await toastTexts('error')).length === 0, { message: 'the toast to close' })
        }
      },
    ),
  )

  it(
    'puts a control slot’s "PS上传" answer into the slot shown when it arrives',
    limit,
    step(
      () => session.app,
      async () => {
        const slots = () =>
          driver.executeScript(
            "return document.querySelector('.control-layer').__vue__.controlList.map((slot) => slot.controlImageUrl);",
          )
        await session.element('.control-layer .image-upload__ps')
        assert.deepEqual(await slots(), ['', '', ''])
        // The stand-in editor runs its script under its state lock: while
        // the test holds the lock, the export waits.
        const lock = join(session.editorState.root, 'state.lock')
        const fd = openSync(lock, 'wx')
        writeSync(fd, String(process.pid))
        closeSync(fd)
        try {
          await press('.control-layer .image-upload__ps')
          await waitFor(() => busy('.control-layer .image-upload__veil'), { message: 'the slot input busy' })
          await press('.control-layer__title[data-slot="2"]')
          await waitFor(async () => !(await busy('.control-layer .image-upload__veil')), {
            message: 'the input built anew for slot 2',
          })
        } finally {
          rmSync(lock, { force: true })
        }
        await waitFor(async () => (await slots())[1] !== '', {
          message: "the editor's selection in slot 2",
        })
        const [first, second, third] = await slots()
        assert.equal(first, '')
        assert.ok(second.startsWith('data:image/'), second.slice(0, 40))
        assert.equal(third, '')
        await session.element('.control-layer .image-upload__picture')
        assert.deepEqual(await toastTexts('error'), [])
        await screenshotWhilePainting(driver, 'pictures-slot-switched')
      },
    ),
  )

  it(
    'inserts a result saved in a folder whose name holds "\\"',
    limit,
    step(
      () => session.app,
      async () => {
        const saves = join(folder, 'saved\\pictures')
        mkdirSync(saves)
        const path = writePicture(join(saves, 'qmv_1_1234.png'), 256, 256, [200, 40, 40])
        const previous = await session.stored('serverAddress')
        await driver.executeScript("localStorage.setItem('serverAddress', arguments[0]);", saves)
        try {
          const layers = session.placedLayers().length
          await press('.generate-results__arrow')
          const tile = await waitFor(
            async () => (await driver.findElements({ css: '.generate-results__tile' }))[0] ?? null,
            { message: 'the result tile' },
          )
          assert.equal(await tile.getAttribute('data-path'), path)
          // The tile's overlay takes the click (the dialog may still be
          // sliding in, so the click is the page's own).
          await driver.executeScript("document.querySelector('.generate-results__overlay').click();")
          await waitForToast('success', '图片插入成功')
          assert.deepEqual(await toastTexts('error'), [])
          const placed = session.placedLayers()
          assert.equal(placed.length, layers + 1)
          assert.equal(placed.at(-1).source, path)
          await sleep(500)
        } finally {
          await driver.executeScript("localStorage.setItem('serverAddress', arguments[0]);", previous)
        }
      },
    ),
  )
})
