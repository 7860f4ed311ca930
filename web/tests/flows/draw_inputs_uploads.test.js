// The source-image section in Chromium with the test bridge: pictures from
// the file dialog, from a drop and from the editor's selection ("PS上传"),
// their limits and texts, the picture kept across the modes that show the
// section, and the editor's exports taken only by the input that asked.
import { describe, expect, it } from 'vitest'
import { pageSettled, pageWait } from './lib/browser.js'
import { chooseMode, errorToasts, heavyPng, png, useInputsFlows, waitForErrorToast } from './draw_inputs_support.js'

const env = useInputsFlows()

const SELECTION = 'C:\\Users\\u\\AppData\\Local\\Temp\\vellara\\selection.png'
const PICKED = 'D:\\Pictures\\cat.png'
const read = (path) => path.replace(/\\/g, '/')
const dataUrl = (bytes, type = 'png') => `data:image/${type};base64,${bytes.toString('base64')}`

const picture = (side) => png(side, side, (x, y) => [(x * 5) & 0xff, (y * 3) & 0xff, 160, 255])
const HEAVY = heavyPng()
const SMALL = picture(100)
const MEDIUM = picture(300)

// Opens the page in image to image with the fixtures served.
async function openPicture() {
  const opened = await env.open()
  await chooseMode(opened.page, 'picture')
  await opened.page.locator('.original-image .image-upload__area').waitFor()
  return opened
}

const shownPicture = (page) =>
  page.evaluate(() => {
    const section = window.__draw().$refs.originalImage
    return section ? section.originImageUrl : null
  })

async function loadFile(page, path, name, bytes) {
  const address = env.fixture(name, bytes, 'image/png')
  await page.evaluate(([path, address]) => window.__loadFile(path, address), [read(path), address])
}

async function pickInDialog(page, path) {
  await page.evaluate((path) => window.__standin.dialogAnswers.push(path), path)
  await page.click('.original-image .image-upload__area')
}

async function dropOn(page, name, bytes, type) {
  const address = env.fixture(name, bytes, type)
  await page.evaluate(
    ([address, name, type]) => window.__drop('.original-image .image-upload__area', address, name, type),
    [address, name, type],
  )
}

// The editor's export script as the test bridge plays it: it posts `data`
// under `kind` (default: the source input's own kind), and counts its posts
// in window.__exportsPosted.
function playExport({ data, kind = 'exportSelectionBak' }) {
  window.__exportsPosted = 0
  window.__standin.handle('export_selection_bak', () => {
    setTimeout(() => {
      window.__standin.emit('new-data', { type_: kind, data })
      window.__exportsPosted += 1
    }, 10)
    return '200'
  })
}

describe('a picture of about 4 MB', () => {
  it('is taken from a drop and refused from the dialog, which removes the picture shown', async () => {
    expect(HEAVY.length).toBeGreaterThan(4_000_000)
    expect(HEAVY.length).toBeLessThanOrEqual(5 * 1024 * 1024)
    const { context, page, pageErrors } = await openPicture()
    try {
      await dropOn(page, 'heavy.png', HEAVY, 'image/png')
      await pageWait(page, () => window.__draw().$refs.originalImage.originImageUrl !== '')
      expect(await shownPicture(page)).toBe(dataUrl(HEAVY))
      await page.locator('.original-image .image-upload__picture').waitFor()
      await env.screenshot(page, 'draw-inputs-original-image')

      await loadFile(page, PICKED, 'heavy-picked.png', HEAVY)
      await pickInDialog(page, PICKED)
      await waitForErrorToast(page, '图片大小不得超过5M')
      expect(await shownPicture(page)).toBe('')
      expect(await page.locator('.original-image .image-upload__picture').count()).toBe(0)
      expect(pageErrors).toEqual([])
    } finally {
      await context.close()
    }
  })
})

describe('a picture larger than the program reads', () => {
  it('is refused from the dialog at once, from its size, and the picture shown goes', async () => {
    const { context, page, pageErrors } = await openPicture()
    try {
      await dropOn(page, 'kept-before-huge.png', MEDIUM, 'image/png')
      await pageWait(page, () => window.__draw().$refs.originalImage.originImageUrl !== '')
      // 70 MB: above the shell's 64 MB read limit.
      await page.evaluate((path) => {
        window.__standin.files[path] = { size: 70 * 1024 * 1024 }
      }, read(PICKED))
      await pickInDialog(page, PICKED)
      await waitForErrorToast(page, '图片大小不得超过5M')
      expect(await shownPicture(page)).toBe('')
      expect(await page.isEnabled('.original-image .image-upload__ps')).toBe(true)
      // Nothing of the file was read.
      expect(await page.evaluate(() => window.__standin.callsOf('fetch'))).toEqual([])
      expect(pageErrors).toEqual([])
    } finally {
      await context.close()
    }
  })
})

describe('a picture of 100 × 100', () => {
  it('is refused from the editor, which removes the picture shown', async () => {
    const { context, page, pageErrors } = await openPicture()
    try {
      await loadFile(page, PICKED, 'medium.png', MEDIUM)
      await pickInDialog(page, PICKED)
      await pageWait(page, () => window.__draw().$refs.originalImage.originImageUrl !== '')
      expect(await shownPicture(page)).toBe(dataUrl(MEDIUM))

      await loadFile(page, SELECTION, 'small-selection.png', SMALL)
      await page.evaluate(playExport, { data: SELECTION })
      await page.click('.original-image .image-upload__ps')
      await waitForErrorToast(page, '图片尺寸不得小于128*128')
      expect(await shownPicture(page)).toBe('')
      expect(await page.evaluate(() => window.__standin.callsOf('export_selection_bak'))).toEqual([
        { pspath: 'C:\\PS\\Photoshop.exe' },
      ])
      expect(await page.isEnabled('.original-image .image-upload__ps')).toBe(true)
      expect(pageErrors).toEqual([])
    } finally {
      await context.close()
    }
  })

  it('is taken from the dialog and from a drop', async () => {
    const { context, page, pageErrors } = await openPicture()
    try {
      await loadFile(page, PICKED, 'small-picked.png', SMALL)
      await pickInDialog(page, PICKED)
      await pageWait(page, () => window.__draw().$refs.originalImage.originImageUrl !== '')
      expect(await shownPicture(page)).toBe(dataUrl(SMALL))
      await page.click('.original-image .image-upload__close')
      expect(await shownPicture(page)).toBe('')

      await dropOn(page, 'small-dropped.png', SMALL, 'image/png')
      await pageWait(page, () => window.__draw().$refs.originalImage.originImageUrl !== '')
      expect(await shownPicture(page)).toBe(dataUrl(SMALL))
      expect(await errorToasts(page)).toEqual([])
      expect(pageErrors).toEqual([])
    } finally {
      await context.close()
    }
  })
})

describe('other pictures', () => {
  it.each([
    ['a dropped text file', ['note.txt', Buffer.from('hello'), 'text/plain'], '请上传图片'],
    [
      'a dropped picture 1025 px wide',
      ['wide.png', png(1025, 200, () => [9, 9, 9, 255]), 'image/png'],
      '图片尺寸不得超过1024*1024',
    ],
    ['a dropped file that is not a picture', ['broken.png', Buffer.from('not a png'), 'image/png'], '图片加载失败'],
  ])('%s is refused and the picture shown stays', async (_case, [name, bytes, type], toast) => {
    const { context, page, pageErrors } = await openPicture()
    try {
      await dropOn(page, `${name}-first.png`, MEDIUM, 'image/png')
      await pageWait(page, () => window.__draw().$refs.originalImage.originImageUrl !== '')
      await dropOn(page, name, bytes, type)
      await waitForErrorToast(page, toast)
      expect(await shownPicture(page)).toBe(dataUrl(MEDIUM))
      expect(pageErrors).toEqual([])
    } finally {
      await context.close()
    }
  })

  it('shows the busy input while the editor exports', async () => {
    const { context, page } = await openPicture()
    try {
      await page.evaluate(() => window.__standin.hold('export_selection_bak'))
      await page.click('.original-image .image-upload__ps')
      await page.locator('.original-image .image-upload__veil').waitFor()
      expect(await page.isDisabled('.original-image .image-upload__ps')).toBe(true)
      await env.screenshot(page, 'draw-inputs-original-image-busy')
    } finally {
      await context.close()
    }
  })
})

describe('editor exports', () => {
  it('reach only the input whose "PS上传" waits for them', async () => {
    const { context, page, pageErrors } = await openPicture()
    try {
      await loadFile(page, SELECTION, 'selection.png', MEDIUM)
      // While no "PS上传" waits, and the other input's kind.
      await page.evaluate((path) => {
        window.__standin.emit('new-data', { type_: 'exportSelectionBak', data: path })
        window.__standin.emit('new-data', { type_: 'exportSelection', data: path })
      }, SELECTION)
      await pageSettled(page)
      expect(await shownPicture(page)).toBe('')
      expect(await page.evaluate(() => window.__standin.callsOf('shell|fs.fileUrl'))).toEqual([])

      await page.evaluate(playExport, { data: SELECTION, kind: 'exportSelection' })
      await page.click('.original-image .image-upload__ps')
      await pageWait(page, () => window.__exportsPosted === 1)
      await pageSettled(page)
      expect(await shownPicture(page)).toBe('')
      expect(await page.isDisabled('.original-image .image-upload__ps')).toBe(true)

      await page.evaluate(
        (path) => window.__standin.emit('new-data', { type_: 'exportSelectionBak', data: path }),
        SELECTION,
      )
      await pageWait(page, () => window.__draw().$refs.originalImage.originImageUrl !== '')
      expect(await shownPicture(page)).toBe(dataUrl(MEDIUM))
      expect(await page.isEnabled('.original-image .image-upload__ps')).toBe(true)
      expect(await errorToasts(page)).toEqual([])
      expect(pageErrors).toEqual([])
    } finally {
      await context.close()
    }
  })

  it('show the text of a code', async () => {
    const { context, page } = await openPicture()
    try {
      await page.evaluate(playExport, { data: '1000' })
      await page.click('.original-image .image-upload__ps')
      await waitForErrorToast(page, '请在Photoshop中选择区域！')
      expect(await page.isEnabled('.original-image .image-upload__ps')).toBe(true)
    } finally {
      await context.close()
    }
  })
})

describe('"PS上传" of the control slots', () => {
  const slotPictures = (page) =>
    page.evaluate(() =>
      document.querySelector('.control-layer').__vue__.controlList.map((slot) => slot.controlImageUrl),
    )

  it('puts the answer in the slot shown when it arrives, after a slot switch', async () => {
    const { context, page, pageErrors } = await openPicture()
    try {
      await page.locator('.control-layer .image-upload__ps').waitFor()
      await loadFile(page, SELECTION, 'slot-selection.png', MEDIUM)
      // The editor takes a while: its answer comes once the test posts it.
      await page.evaluate(() => window.__standin.reply('export_selection', '200'))
      await page.click('.control-layer .image-upload__ps')
      await page.locator('.control-layer .image-upload__veil').waitFor()
      await page.click('.control-layer__title[data-slot="2"]')
      // Built anew for the slot: not busy.
      expect(await page.locator('.control-layer .image-upload__veil').count()).toBe(0)
      await page.evaluate(
        (path) => window.__standin.emit('new-data', { type_: 'exportSelection', data: path }),
        SELECTION,
      )
      await page.locator('.control-layer .image-upload__picture').waitFor()
      expect(await slotPictures(page)).toEqual(['', dataUrl(MEDIUM), ''])
      expect(await errorToasts(page)).toEqual([])

      // An answer that nobody asked for still changes nothing.
      await page.click('.control-layer__title[data-slot="3"]')
      await page.evaluate(
        (path) => window.__standin.emit('new-data', { type_: 'exportSelection', data: path }),
        SELECTION,
      )
      await page.waitForTimeout(300)
      expect(await slotPictures(page)).toEqual(['', dataUrl(MEDIUM), ''])
      expect(pageErrors).toEqual([])
    } finally {
      await context.close()
    }
  })
})

describe('the picture across modes', () => {
  it('stays among the modes that show the section and is gone after one that does not', async () => {
    const { context, page, pageErrors } = await openPicture()
    try {
      await dropOn(page, 'kept.png', MEDIUM, 'image/png')
      await pageWait(page, () => window.__draw().$refs.originalImage.originImageUrl !== '')
      for (const mode of ['expansion', 'resolution', 'style', 'picture']) {
        await chooseMode(page, mode)
        await page.locator('.original-image .image-upload__picture').waitFor()
        expect(await shownPicture(page), mode).toBe(dataUrl(MEDIUM))
        if (mode === 'expansion') await env.screenshot(page, 'draw-inputs-original-image-expansion')
      }
      await chooseMode(page, 'vincentianPicture')
      expect(await shownPicture(page)).toBe(null)
      await chooseMode(page, 'picture')
      await page.locator('.original-image .image-upload__area').waitFor()
      expect(await shownPicture(page)).toBe('')
      expect(pageErrors).toEqual([])
    } finally {
      await context.close()
    }
  })

  it('passes the SD-upscale limit to the input in image to image only', async () => {
    const { context, page } = await openPicture()
    try {
      const limit = () =>
        page.evaluate(() => window.__draw().$refs.originalImage.$children.find((c) => 'isLimit' in c.$props).isLimit)
      expect(await limit()).toBe(false)
      await page.evaluate(() => {
        window.__draw().enlarge = true
      })
      expect(await limit()).toBe(true)
      await chooseMode(page, 'expansion')
      expect(await limit()).toBe(false)
    } finally {
      await context.close()
    }
  })
})
