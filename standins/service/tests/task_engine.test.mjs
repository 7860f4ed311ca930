import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { decodePng } from '../lib/render/png.mjs'
import { startService } from '../lib/service.mjs'
import { pngBytes, scenario, sleep, uploadPictures, useService, userOf } from './support.mjs'

const service = useService()

describe('task timeline', () => {
  // A clock the test moves, so the states do not depend on machine speed.
  let now = 1_000_000
  let clocked
  before(async () => {
    clocked = await startService({ now: () => now, waitMs: 1000, runMs: 4000 })
  })
  after(async () => {
    await clocked.close()
  })

  it('moves from waiting through running with rising progress to done', async () => {
    const user = await userOf(clocked)
    const taskCode = await submit(user, 'drawing/tool/v1/flux/txt2Img', {
      prompt: 'a lighthouse',
      targetImgHigh: 256,
      targetImgWidth: 320,
      quality: '2',
    })
    const poll = async (advance) => {
      now += advance
      const reply = await user.call('drawing/task/status/query/v1', { taskCode })
      assert.equal(reply.json.code, '200')
      return reply.json.data
    }
    const steps = [
      [0, 3, 0, '排队中'],
      [999, 3, 0, '排队中'],
      [2, 1, 0.01, '绘图中'],
      [1999, 1, 0.5, '绘图中'],
      [1000, 1, 0.75, '绘图中'],
    ]
    for (const [advance, status, progress, description] of steps) {
      const data = await poll(advance)
      assert.deepEqual(
        [data.taskStatus, data.drawingTaskProgressVO.progress, data.description],
        [status, progress, description],
        `after ${now - 1_000_000} ms`,
      )
      assert.equal('result' in data, false)
    }
    await clocked.tasks.settle()
    const done = await poll(1000)
    assert.deepEqual([done.taskStatus, done.drawingTaskProgressVO.progress], [2, 1])
    assert.equal(done.result.length, 1)
    assert.deepEqual(Object.keys(done.result[0]), ['targetImageUrl', 'imageAuditStatus'])
    assert.equal(done.result[0].imageAuditStatus, true)
    const [img] = await picturesOf([done.result[0].targetImageUrl])
    assert.deepEqual([img.width, img.height], [320, 256])
  })

  it('stays running until its pictures are made, however late', async () => {
    const user = await userOf(clocked)
    const taskCode = await submit(user, 'drawing/tool/v1/flux/txt2Img', {
      prompt: 'late',
      targetImgHigh: 1024,
      targetImgWidth: 1024,
      quality: '1',
    })
    now += 60_000
    const first = (await user.call('drawing/task/status/query/v1', { taskCode })).json.data
    // Either the render already ended (done) or the task reports 99 %.
    if (first.taskStatus === 1) assert.equal(first.drawingTaskProgressVO.progress, 0.99)
    else assert.equal(first.taskStatus, 2)
    await clocked.tasks.settle()
    assert.equal((await user.call('drawing/task/status/query/v1', { taskCode })).json.data.taskStatus, 2)
  })
})

const ADVANCED = { promptGuideFactor: 7, sampleStep: 20, samplerName: 'Euler a', seed: 12345 }
const MODEL = { baseModelCustomCode: 'BM-INK-V2', negativePrompt: ',', prompt: 'mountains in mist,' }

// Polls a task until it leaves the waiting and running states; returns
// every status reply's data. The limit only ends a hang.
async function pollToEnd(user, taskCode, limitMs = 60_000) {
  const seen = []
  const deadline = Date.now() + limitMs
  while (Date.now() < deadline) {
    const reply = await user.call('drawing/task/status/query/v1', { taskCode })
    assert.equal(reply.json.code, '200', reply.json.msg)
    seen.push(reply.json.data)
    if (![1, 3, 5].includes(reply.json.data.taskStatus)) return seen
    await sleep(25)
  }
  throw new Error(`task ${taskCode} did not end`)
}

async function picturesOf(urls) {
  return Promise.all(urls.map(async (url) => decodePng(new Uint8Array(await (await fetch(url)).arrayBuffer()))))
}

async function submit(user, path, body) {
  const reply = await user.call(path, body)
  assert.equal(reply.json.code, '200', reply.json.msg)
  return reply.json.data.taskCode
}

describe('task engine', () => {
  let user
  let source
  let mask
  before(async () => {
    user = await userOf(service())
    ;[source, mask] = (
      await uploadPictures(service(), user, [
        ['s.jpg', pngBytes(160, 120, (x, y) => [x, y, 200, 255])],
        [
          'm.png',
          pngBytes(160, 120, (x, y) =>
            x >= 60 && x < 100 && y >= 40 && y < 80 ? [255, 255, 255, 255] : [0, 0, 0, 255],
          ),
        ],
      ])
    ).data
  })

  it('makes real pictures of the size and count each mode asks for', async () => {
    const cases = [
      {
        name: 'text to image',
        path: 'drawing/core/text2Img/v1',
        body: { ...MODEL, ...ADVANCED, singleBatchSize: 3, targetImgHigh: '200', targetImgWidth: 128 },
        field: 'result',
        sizes: [
          [128, 200],
          [128, 200],
          [128, 200],
        ],
      },
      {
        name: 'image to image, SD upscale',
        path: 'drawing/core/image2Img/v1',
        body: {
          ...MODEL,
          singleBatchSize: 1,
          targetImgHigh: 256,
          targetImgWidth: 256,
          sourceImageUrl: source,
          ...ADVANCED,
          isLoopback: false,
          redrawStrength: 0.5,
          isEnlarge: true,
        },
        field: 'result',
        sizes: [[512, 512]],
      },
      {
        name: 'image to image, loopback',
        path: 'drawing/core/image2Img/v1',
        body: {
          ...MODEL,
          singleBatchSize: 1,
          targetImgHigh: 128,
          targetImgWidth: 128,
          sourceImageUrl: source,
          ...ADVANCED,
          isLoopback: true,
          redrawStrength: 0.5,
          isEnlarge: false,
        },
        field: 'result',
        sizes: [
          [128, 128],
          [128, 128],
          [128, 128],
          [128, 128],
        ],
      },
      {
        name: 'partial redraw at the selection size',
        path: 'drawing/core/imgRedraw/v1',
        body: {
          ...MODEL,
          singleBatchSize: 2,
          targetImgHigh: 99.6,
          targetImgWidth: 150,
          maskImageUrl: mask,
          sourceImageUrl: source,
          ...ADVANCED,
          isLoopback: false,
          redrawStrength: 0.4,
        },
        field: 'result',
        sizes: [
          [150, 100],
          [150, 100],
        ],
      },
      {
        name: 'erase',
        path: 'drawing/tool/autoErase/v1',
        body: { sourceImage: source, maskImage: mask },
        field: 'imageData',
        sizes: [[160, 120]],
      },
      {
        name: 'expansion',
        path: 'drawing/tool/imgExpand/v1',
        body: {
          horizontalExpansionRatio: 1.5,
          imageCount: 2,
          sourceImage: source,
          verticalExpansionRatio: 1.25,
          promptGuideFactor: 7,
          sampleStep: 14,
          samplerName: 'DPM++ 2M Karras',
          seed: -1,
          negativePrompt: '',
          prompt: '',
        },
        field: 'result',
        sizes: [
          [240, 150],
          [240, 150],
        ],
      },
      {
        name: 'super-resolution x2',
        path: 'drawing/tool/resolution/enhance/v1',
        body: { sourceImage: source, upscalingResize: '2' },
        field: 'imageData',
        sizes: [[320, 240]],
      },
      {
        name: 'super-resolution x4',
        path: 'drawing/tool/resolution/enhance/v1',
        body: { sourceImage: source, upscalingResize: '4' },
        field: 'imageData',
        sizes: [[640, 480]],
      },
      {
        name: 'control preview',
        path: 'drawing/tool/cntEffect/preview/v1',
        body: { preprocessor: 'canny', controlImage: source },
        field: 'imageData',
        sizes: [[160, 120]],
      },
    ]
    const tasks = await Promise.all(cases.map(async (c) => ({ c, taskCode: await submit(user, c.path, c.body) })))
    const [original] = await picturesOf([source])
    for (const { c, taskCode } of tasks) {
      const done = (await pollToEnd(user, taskCode)).at(-1)
      assert.equal(done.taskStatus, 2, `${c.name}: ${done.description}`)
      const urls = c.field === 'result' ? done.result.map((r) => r.targetImageUrl) : done.imageData
      const pictures = await picturesOf(urls)
      assert.deepEqual(
        pictures.map((p) => [p.width, p.height]),
        c.sizes,
        c.name,
      )
      if (c.name === 'erase') {
        // Outside the mask the source stays; inside it is filled anew.
        const at = (img, x, y) => [...img.data.subarray((y * img.width + x) * 4, (y * img.width + x) * 4 + 3)]
        assert.deepEqual(at(pictures[0], 10, 10), at(original, 10, 10))
        assert.notDeepEqual(at(pictures[0], 80, 60), at(original, 80, 60))
      }
      if (c.name === 'expansion') {
        // The source sits unchanged in the middle of the larger canvas.
        const x = 40 + 20
        const y = 15 + 30
        assert.deepEqual(
          [...pictures[0].data.subarray((y * 240 + x) * 4, (y * 240 + x) * 4 + 3)],
          [...original.data.subarray((30 * 160 + 20) * 4, (30 * 160 + 20) * 4 + 3)],
        )
      }
    }
  })

  it('answers style recognition with base-model and LoRA groups', async () => {
    const done = (
      await pollToEnd(user, await submit(user, 'drawing/tool/style/identity/v1', { sourceImage: source }))
    ).at(-1)
    assert.equal(done.taskStatus, 2)
    const [baseGroup, loraGroup] = done.styleIdentifyResult
    for (const group of [baseGroup, loraGroup]) {
      assert.ok(group.styleIdentifyResultItemBOS.length > 0)
      for (const item of group.styleIdentifyResultItemBOS) {
        assert.deepEqual(Object.keys(item), ['modelCustomCode', 'modelCustomName', 'similarity'])
        assert.ok(item.similarity > 0 && item.similarity < 1)
      }
    }
    const models = (await user.call('models/base/query/v1', { pageNum: 1, pageSize: 1000 })).json.data.rows.map(
      (r) => r.modelCustomCode,
    )
    assert.ok(baseGroup.styleIdentifyResultItemBOS.every((i) => models.includes(i.modelCustomCode)))
  })

  it('follows a scripted status sequence, audit failures and task failures', async () => {
    await scenario(service(), {
      task: {
        statuses: [3, 1, 1, 5, 2],
        progress: [0, 0.25, 0.4567, 0.99, 1],
        auditFail: [1],
        roundCount: 7,
        roundPeriod: 3,
        times: 1,
      },
    })
    const submitted = await user.call('drawing/core/text2Img/v1', {
      ...MODEL,
      ...ADVANCED,
      singleBatchSize: 2,
      targetImgHigh: 128,
      targetImgWidth: 128,
    })
    assert.equal(submitted.json.data.roundCount, 7)
    assert.equal(submitted.json.data.roundPeriod, 3)
    const seen = await pollToEnd(user, submitted.json.data.taskCode)
    assert.deepEqual(
      seen.map((d) => d.taskStatus),
      [3, 1, 1, 5, 2],
    )
    assert.equal(seen[2].drawingTaskProgressVO.progress, 0.4567)
    assert.deepEqual(
      seen.at(-1).result.map((r) => r.imageAuditStatus),
      [true, false],
    )

    // `times: 1` used up: the next task runs by the clock again.
    await scenario(service(), { task: { statuses: [1, 4] } })
    const failed = await pollToEnd(
      user,
      await submit(user, 'drawing/tool/autoErase/v1', { sourceImage: source, maskImage: mask }),
    )
    assert.deepEqual(
      failed.map((d) => d.taskStatus),
      [1, 4],
    )
    assert.equal('imageData' in failed.at(-1), false)
    await scenario(service(), { task: null })
  })

  it('reports a picture it cannot render as a failed task', async () => {
    // A PNG whose header reads but whose pixel data is broken.
    const broken = Buffer.from(pngBytes(64, 64))
    broken.fill(0x55, 41, broken.length - 12)
    const [address] = (await uploadPictures(service(), user, [['broken.png', broken]])).data
    const done = (
      await pollToEnd(
        user,
        await submit(user, 'drawing/tool/resolution/enhance/v1', { sourceImage: address, upscalingResize: '2' }),
      )
    ).at(-1)
    assert.equal(done.taskStatus, 4)
    assert.match(done.description, /任务失败/)
  })

  it("knows only the caller's own tasks", async () => {
    const taskCode = await submit(user, 'drawing/tool/style/identity/v1', { sourceImage: source })
    const stranger = await userOf(service(), { userCode: 'U-stranger' })
    assert.equal((await stranger.call('drawing/task/status/query/v1', { taskCode })).json.code, '404')
    assert.equal((await user.call('drawing/task/status/query/v1', { taskCode: 'nope' })).json.code, '404')
    assert.equal((await user.call('drawing/task/status/query/v1', {})).json.code, '400')
  })
})
