// The resend of the failed-request journal at start, in Chromium against a
// local retry collector.
import { describe, expect, it } from 'vitest'
import { pageSettled, pageWait } from './lib/browser.js'
import { useFlowEnvironment } from './lib/environment.js'
import { sendJson } from './lib/server.js'

const RETRY = '/api/photoshop/collect'

const env = useFlowEnvironment()

const RECORDS = [
  '{"draw_type":"redraw","seq":1}',
  '{"draw_type":"erase","seq":2,"text":"中文 \\"quoted\\""}',
  '{"seq":3}',
]

function collectorFailing(failing) {
  env.server.requests.length = 0
  env.server.route(RETRY, (_req, res, record) => {
    if (failing.includes(record.body)) res.writeHead(500).end()
    else sendJson(res, 200, { code: '200' })
  })
}

describe('journal resend', () => {
  it('resends each record in turn and removes the ones that went through', async () => {
    collectorFailing([RECORDS[1]])
    const { context, page, consoleLines, network } = await env.open({
      storage: { photoshop_path: 'C:\\PS\\Photoshop.exe', token: 'tk' },
      standin: {
        replies: {
          get_failed_requests: { value: RECORDS },
          remove_failed_request: { value: null },
          release_failed_requests: { value: null },
        },
      },
    })
    // The page releases its records once its resend has gone through every one.
    await pageWait(page, () => window.__standin.callsOf('release_failed_requests').length === 1)
    await pageSettled(page)
    await network.idle((url) => url.endsWith(RETRY))
    const posts = env.server.requestsTo(RETRY)
    expect(posts.map((post) => post.body)).toEqual(RECORDS)
    for (const post of posts) {
      expect(post.method).toBe('POST')
      expect(post.headers['content-type']).toBe('application/json')
      expect(post.headers.authorization).toBe('tk')
    }
    expect(await page.evaluate(() => window.__standin.callsOf('remove_failed_request'))).toEqual([
      { params: RECORDS[0] },
      { params: RECORDS[2] },
    ])
    // The hand-back comes last, once every record has been tried.
    expect(
      await page.evaluate(() =>
        window.__standin.calls.map((call) => call.name).filter((name) => name.includes('failed_request')),
      ),
    ).toEqual(['get_failed_requests', 'remove_failed_request', 'remove_failed_request', 'release_failed_requests'])
    expect(
      consoleLines.filter((line) => line.text.startsWith('Failed to resend request:')).map((line) => line.text),
    ).toEqual(['Failed to resend request: 500'])
    expect(await page.locator('.el-message').count()).toBe(0)
    await context.close()
  })

  it('goes on with the next record when a removal fails', async () => {
    collectorFailing([])
    const { context, page, consoleLines } = await env.open({
      storage: { photoshop_path: 'C:\\PS\\Photoshop.exe' },
      standin: {
        replies: { get_failed_requests: { value: RECORDS.slice(0, 2) }, remove_failed_request: { error: 'disk full' } },
      },
    })
    await pageWait(page, () => window.__standin.callsOf('remove_failed_request').length === 2)
    expect(env.server.requestsTo(RETRY)).toHaveLength(2)
    expect(consoleLines.filter((line) => line.text === 'Failed to resend request: disk full')).toHaveLength(2)
    await context.close()
  })

  it.each([
    ['no journal file yet', { error: '无法读取失败请求文件: No such file or directory (os error 2)' }],
    ['an empty journal', { value: [] }],
  ])('posts nothing and shows nothing with %s', async (_name, reply) => {
    collectorFailing([])
    const { context, page, network } = await env.open({
      storage: { photoshop_path: 'C:\\PS\\Photoshop.exe' },
      standin: { replies: { get_failed_requests: reply } },
    })
    await pageWait(page, () => window.__standin.callsOf('get_failed_requests').length === 1)
    await pageSettled(page)
    await network.idle((url) => url.endsWith(RETRY))
    expect(env.server.requestsTo(RETRY)).toHaveLength(0)
    expect(await page.evaluate(() => window.__standin.callsOf('remove_failed_request').length)).toBe(0)
    expect(await page.locator('.el-message').count()).toBe(0)
    await context.close()
  })
})
