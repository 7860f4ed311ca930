// Text to image with flux in the real program, from "立即生成" to pictures
// placed in the stand-in editor's document: the stand-in service plays the
// generation service, the object storage and the log collectors on port
// 8790 (the address the interface is built against), and the stand-in editor
// runs the program's editor scripts against a simulated document.
//
// The steps share one application run and follow each other.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { By, Key } from 'selenium-webdriver'

import { step } from './lib/app_session.mjs'
import { editorApp, postToLink, startDrawSession } from './lib/draw_session.mjs'
import { screenshotWhilePainting } from './lib/painting.mjs'
import { SETUP_LIMIT_MS, sleep, TEST_LIMIT_MS, waitFor } from './lib/wait.mjs'

const FLUX_PATH = '/PelmaronixServ/drawing/tool/v1/flux/txt2Img'
const PROMPT = 'a lighthouse at dusk'
const limit = { timeout: TEST_LIMIT_MS }

describe('text to image with flux', () => {
  let session
  let service
  let driver
  let app
  let results

  const element = (css) => driver.findElement(By.css(css))
  const stored = (key) => session.stored(key)
  const savedPictures = () => session.savedPictures()
  const placedLayers = () => session.placedLayers()
  const fluxSubmits = () => session.submits(FLUX_PATH)
  const journalFile = () => session.journalFile()
  const idle = () => session.idle()

  async function pressGenerate() {
    await element('.draw-page__generate').click()
  }

  before(
    async () => {
      session = await startDrawSession()
      ;({ service, driver, app, results } = session)
    },
    { timeout: SETUP_LIMIT_MS },
  )

  after(() => session?.stop(), limit)

  it(
    'ignores a selection posted to the socket while no run waits for one',
    limit,
    step(
      () => app,
      async () => {
        const reply = await postToLink({ type_: 'selectionBounds', data: '0,0,100,100,0,0,100,100' })
        assert.equal(reply, '数据已存储')
        await sleep(1500)
        assert.equal(fluxSubmits().length, 0, 'a stray selection started a submit')
        assert.equal(await driver.findElements(By.css('.draw-page__running')).then((found) => found.length), 0)
      },
    ),
  )

  it(
    'generates, saves and places the pictures and logs the run',
    limit,
    step(
      () => app,
      async () => {
        const textarea = await element('.draw-page textarea')
        await textarea.sendKeys(PROMPT)
        // The page records what its status bar shows while the run goes on.
        await driver.executeScript(`
      window.__seen = { statuses: [], progress: [] };
      window.__watch = setInterval(() => {
        const status = document.querySelector('.draw-page__status-text');
        const bar = document.querySelector('.draw-page__progress .el-progress-bar__innerText');
        const seen = window.__seen;
        if (status && seen.statuses[seen.statuses.length - 1] !== status.textContent) seen.statuses.push(status.textContent);
        if (bar && seen.progress[seen.progress.length - 1] !== bar.textContent) seen.progress.push(bar.textContent);
      }, 20);`)
        await pressGenerate()
        await waitFor(async () => (await driver.findElements(By.css('.draw-page__running'))).length === 1, {
          message: 'the running status bar',
        })
        await screenshotWhilePainting(driver, 'draw-flux-running')

        await idle()
        const seen = await driver.executeScript('clearInterval(window.__watch); return window.__seen;')
        assert.ok(seen.statuses.length >= 3, `the status line did not move: ${JSON.stringify(seen.statuses)}`)
        assert.ok(
          seen.statuses.some((text) => text.startsWith('正在绘制第1张图片')),
          JSON.stringify(seen.statuses),
        )
        assert.ok(seen.progress.length >= 2, `the progress did not move: ${JSON.stringify(seen.progress)}`)
        const [submit] = fluxSubmits()
        assert.deepEqual(JSON.parse(submit.body), {
          prompt: PROMPT,
          targetImgHigh: 512,
          targetImgWidth: 512,
          quality: '1',
        })
        const pictures = savedPictures()
        assert.equal(pictures.length, 1, `saved: ${readdirSync(results)}`)
        const layers = placedLayers()
        assert.equal(layers.length, 1, 'the document did not gain one layer per picture')
        assert.equal(layers[0].source, join(results, pictures[0]))

        const [logged] = await waitFor(() => service.collectors.kept.log.length >= 1 && service.collectors.kept.log, {
          message: 'the log record at the collector',
        })
        const record = logged.record
        assert.equal(record.draw_type, 'fluxVincentianPicture')
        assert.equal(record.input_str, PROMPT)
        assert.equal(record.photoshop_path, editorApp)
        assert.ok(record.task_id, 'the record has no task id')
        for (const field of [
          'ps_status_time',
          'position_time',
          'picture_upload_time',
          'request_time',
          'picture_download_time',
          'picture_paint_time',
          'total_time',
          'polling_time',
        ]) {
          assert.ok(Number.isInteger(record[field]) && record[field] >= 0, `${field} = ${record[field]}`)
        }
        assert.ok(record.total_time >= record.request_time)
        assert.equal(await stored('taskId'), record.task_id)
        const journaled = existsSync(journalFile()) ? JSON.parse(readFileSync(journalFile(), 'utf8')).length : 0
        assert.equal(journaled, 0, 'a delivered record was journaled')
        await screenshotWhilePainting(driver, 'draw-flux-done')
      },
    ),
  )

  it(
    'keeps the record in the journal when the collector is down and resends it at the next start',
    limit,
    step(
      () => app,
      async () => {
        service.scenario.apply({ routes: { '/api/photoshop/log': { status: 500 } } })
        const textarea = await element('.draw-page textarea')
        await textarea.sendKeys(Key.END, ' again')
        await pressGenerate()
        await idle()
        assert.equal(placedLayers().length, 2)
        const kept = await waitFor(
          () => {
            if (!existsSync(journalFile())) return null
            const records = JSON.parse(readFileSync(journalFile(), 'utf8'))
            return records.length === 1 ? records : null
          },
          { message: 'the record in failed_requests.json' },
        )
        const record = JSON.parse(kept[0].params)
        assert.equal(record.input_str, `${PROMPT} again`)
        assert.equal(service.collectors.kept.retry.length, 0)

        // The next start of the pages resends the journal.
        service.scenario.apply({ routes: { '/api/photoshop/log': null } })
        await driver.executeScript('location.reload();').catch(() => {})
        const [resent] = await waitFor(
          () => service.collectors.kept.retry.length >= 1 && service.collectors.kept.retry,
          {
            message: 'the resent record at the retry collector',
          },
        )
        assert.equal(resent.text, kept[0].params)
        await waitFor(() => JSON.parse(readFileSync(journalFile(), 'utf8')).length === 0, {
          message: 'the journal to empty',
        })
      },
    ),
  )
})
