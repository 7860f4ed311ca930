// The results section and dialog of the drawing page in Chromium with the
// test bridge: the listing of the save folder, its empty and missing states,
// and inserting a result through the editor messages.
import { describe, expect, it } from 'vitest'
import {
  callsOf,
  editorMessage,
  openToasts,
  pageSettled,
  pageWait,
  SAVE_FOLDER,
  useResultsFlows,
  waitForCalls,
  waitForToast,
} from './draw_results_support.js'

const env = useResultsFlows()

// 25 saved results, newest first, as the back end lists them.
const SAVED = Array.from({ length: 25 }, (_, i) => `${SAVE_FOLDER}/qmv_${1700000025 - i}_${1000 + i}.png`)

async function openResults(standin) {
  const opened = await env.open({ standin })
  await opened.page.locator('.generate-results__arrow').click()
  await opened.page.locator('.generate-results__dialog').waitFor()
  await pageWait(
    opened.page,
    () => !document.querySelector('.generate-results__area .el-loading-mask:not([style*="none"])'),
  )
  return opened
}

const tilePaths = (page) =>
  page.$$eval('.generate-results__tile', (tiles) => tiles.map((tile) => tile.getAttribute('data-path')))

describe('results dialog', () => {
  it('shows the 20 newest of 25 saved images, in the listing order, two to a row', async () => {
    const { context, page, pageErrors } = await openResults({ replies: { get_images_with_ybq: { value: SAVED } } })
    expect(await callsOf(page, 'get_images_with_ybq')).toEqual([{ folderpath: SAVE_FOLDER }])
    expect(await page.evaluate(() => window.__standin.assetFolder)).toBe(SAVE_FOLDER)
    expect(await tilePaths(page)).toEqual(SAVED.slice(0, 20))
    const boxes = await page.$$eval('.generate-results__tile', (tiles) =>
      tiles.slice(0, 3).map((tile) => {
        const box = tile.getBoundingClientRect()
        return { x: Math.round(box.x), y: Math.round(box.y), width: box.width, height: box.height }
      }),
    )
    // Two tiles of at least 144 px side by side, the third on the next row.
    expect(boxes[0].width).toBeGreaterThanOrEqual(144)
    expect(boxes[0].height).toBe(144)
    expect(boxes[1].y).toBe(boxes[0].y)
    expect(boxes[1].x - (boxes[0].x + boxes[0].width)).toBe(12)
    expect(boxes[2].y - (boxes[0].y + boxes[0].height)).toBe(12)
    // The area scrolls past 500 px.
    const area = await page.$eval('.generate-results__area', (node) => ({
      height: node.clientHeight,
      scrolls: node.scrollHeight > node.clientHeight,
      sideways: node.scrollWidth > node.clientWidth,
    }))
    expect(area).toEqual({ height: 500, scrolls: true, sideways: false })
    await page.locator('.generate-results__tile').first().hover()
    await env.screenshot(page, 'draw-results-20')
    expect(pageErrors).toEqual([])
    await context.close()
  })

  it('shows "暂无数据" for a folder without results', async () => {
    const { context, page } = await openResults({ replies: { get_images_with_ybq: { value: [] } } })
    expect(await page.locator('.generate-results__empty').textContent()).toContain('暂无数据')
    expect(await openToasts(page)).toEqual([])
    await env.screenshot(page, 'draw-results-empty')
    await context.close()
  })

  it('shows the folder toast when the save folder cannot be listed', async () => {
    const { context, page } = await openResults({
      replies: { get_images_with_ybq: { error: 'No such file or directory (os error 2)' } },
    })
    await waitForToast(page, 'error', '图片保存路径不存在，请到设置中更换保存路径')
    expect(await page.locator('.generate-results__empty').textContent()).toContain('暂无数据')
    await env.screenshot(page, 'draw-results-missing')
    await context.close()
  })

  it('inserts a result as a layer, showing "插入中..." while the editor works', async () => {
    const { context, page } = await openResults({
      replies: {
        get_images_with_ybq: { value: SAVED.slice(0, 4) },
        execute_add_image_jsx: { value: '200' },
        add_image: { value: '200' },
      },
    })
    await page.locator('.generate-results__tile').nth(1).hover()
    await page.locator('.generate-results__overlay').nth(1).click()
    await waitForCalls(page, 'execute_add_image_jsx', 1)
    await page.locator('.generate-results__tiles .el-loading-text', { hasText: '插入中...' }).first().waitFor()
    await env.screenshot(page, 'draw-results-inserting')
    // A second click while the first insertion waits is ignored.
    await page.locator('.generate-results__overlay').nth(2).click({ force: true })

    await editorMessage(page, 'selectionBoundsByResult', '100,50,612,562,100,50,612,562')
    await waitForCalls(page, 'add_image', 1)
    expect(await callsOf(page, 'add_image')).toEqual([
      { url: SAVED[1], x: 100, y: 50, width: 512, height: 512, pspath: 'C:\\PS\\Photoshop.exe' },
    ])
    await editorMessage(page, 'addImage', '2000')
    await waitForToast(page, 'success', '图片插入成功')
    expect(await callsOf(page, 'execute_add_image_jsx')).toHaveLength(1)
    await context.close()
  })

  it('inserts nothing on a selection message nobody asked for', async () => {
    const { context, page } = await openResults({ replies: { get_images_with_ybq: { value: SAVED.slice(0, 2) } } })
    await editorMessage(page, 'selectionBoundsByResult', '100,50,612,562,100,50,612,562')
    await editorMessage(page, 'addImage', '2000')
    await pageSettled(page)
    expect(await callsOf(page, 'add_image')).toEqual([])
    expect(await openToasts(page)).toEqual([])
    await context.close()
  })

  it('ends an insertion with "脚本执行失败" when the selection is not eight whole numbers', async () => {
    const { context, page } = await openResults({
      replies: { get_images_with_ybq: { value: SAVED.slice(0, 2) }, execute_add_image_jsx: { value: '200' } },
    })
    await page.locator('.generate-results__tile').first().hover()
    await page.locator('.generate-results__overlay').first().click()
    await waitForCalls(page, 'execute_add_image_jsx', 1)
    await editorMessage(page, 'selectionBoundsByResult', '10.5,20,110,70,0,0,200,100')
    await waitForToast(page, 'error', '脚本执行失败')
    expect(await callsOf(page, 'add_image')).toEqual([])
    await context.close()
  })

  it('is not shown in style recognition', async () => {
    const { context, page } = await env.open()
    expect(await page.locator('.generate-results').count()).toBe(1)
    await page.locator('.function-tabs__tools').hover()
    await page.locator('.function-tabs__tool', { hasText: '风格识别' }).click()
    await pageWait(page, () => !document.querySelector('.generate-results'))
    await page.locator('.function-tabs__item[data-key="vincentianPicture"]').click()
    await page.locator('.generate-results').waitFor()
    await context.close()
  })
})
