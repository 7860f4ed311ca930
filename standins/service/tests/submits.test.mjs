import assert from 'node:assert/strict'
import { before, describe, it } from 'node:test'
import { pngBytes, uploadPictures, useService, userOf } from './support.mjs'

const service = useService()

const CONTROL = (image) => ({
  enabled: true,
  preprocessor: 'canny',
  cntModelCode: 'control_v11p_sd15_canny',
  controlImageUrl: image,
  previewImageUrl: '',
  controlWeight: 1,
})

// Bodies as the drawing page builds them, one per mode.
function validBodies(pictures) {
  const [source, mask, control] = pictures
  const advanced = { promptGuideFactor: 7, sampleStep: 20, samplerName: 'DPM++ 2M Karras', seed: -1 }
  return {
    'drawing/tool/v1/flux/txt2Img': { prompt: 'a red fox', targetImgHigh: 512, targetImgWidth: '768', quality: '1' },
    'drawing/core/text2Img/v1': {
      baseModelCustomCode: 'BM-ANIME-V3',
      negativePrompt: ',lowres',
      prompt: 'a fox,anime style <lora:LORA-GHIBLI:1>ghibli style',
      ...advanced,
      singleBatchSize: 2,
      targetImgHigh: 256,
      targetImgWidth: 384,
      cntPluginItemParameterDTOS: [CONTROL(control)],
    },
    'drawing/core/image2Img/v1': {
      baseModelCustomCode: 'BM-REALISTIC-V5',
      negativePrompt: ',',
      prompt: 'a fox,',
      singleBatchSize: 1,
      targetImgHigh: 512,
      targetImgWidth: 512,
      sourceImageUrl: source,
      ...advanced,
      isLoopback: false,
      redrawStrength: 0.3,
      isEnlarge: true,
    },
    'drawing/core/imgRedraw/v1': {
      baseModelCustomCode: 'BM-REALISTIC-V5',
      negativePrompt: ',',
      prompt: 'a fox,',
      singleBatchSize: 1,
      targetImgHigh: 300.5,
      targetImgWidth: 200,
      maskImageUrl: mask,
      sourceImageUrl: source,
      ...advanced,
      isLoopback: false,
      redrawStrength: 0.6,
    },
    'drawing/tool/autoErase/v1': { sourceImage: source, maskImage: mask },
    'drawing/tool/imgExpand/v1': {
      horizontalExpansionRatio: 1.25,
      imageCount: 2,
      sourceImage: source,
      verticalExpansionRatio: 2,
      promptGuideFactor: 7,
      sampleStep: 14,
      samplerName: 'DPM++ 2M Karras',
      seed: -1,
      negativePrompt: '',
      prompt: '',
    },
    'drawing/tool/resolution/enhance/v1': { sourceImage: source, upscalingResize: '4' },
    'drawing/tool/style/identity/v1': { sourceImage: source },
    'drawing/tool/cntEffect/preview/v1': { preprocessor: 'lineart', controlImage: control },
  }
}

// One fault per mode, each of a kind the page could make.
const FAULTS = {
  'drawing/tool/v1/flux/txt2Img': [
    ['width under 256', { targetImgWidth: 200 }],
    ['quality as a number', { quality: 1 }],
    ['empty prompt', { prompt: '' }],
  ],
  'drawing/core/text2Img/v1': [
    ['five images', { singleBatchSize: 5 }],
    ['width 1025', { targetImgWidth: 1025 }],
    ['unknown sampler', { samplerName: 'Heun' }],
    ['no model', { baseModelCustomCode: undefined }],
    ['slot without preprocessor', { cntPluginItemParameterDTOS: [{ ...CONTROL('x'), preprocessor: '' }] }],
  ],
  'drawing/core/image2Img/v1': [
    ['strength above 1', { redrawStrength: 1.2 }],
    ['loopback with upscale', { isLoopback: true, isEnlarge: true }],
    ['width as 12a', { targetImgWidth: '12a' }],
  ],
  'drawing/core/imgRedraw/v1': [
    ['no mask', { maskImageUrl: undefined }],
    ['unknown model', { baseModelCustomCode: 'BM-NONE' }],
  ],
  'drawing/tool/autoErase/v1': [['extra field', { prompt: 'x' }]],
  'drawing/tool/imgExpand/v1': [
    ['ratio 3', { horizontalExpansionRatio: 3 }],
    ['no count', { imageCount: undefined }],
  ],
  'drawing/tool/resolution/enhance/v1': [
    ['factor as a number', { upscalingResize: 4 }],
    ['factor 3', { upscalingResize: '3' }],
  ],
  'drawing/tool/style/identity/v1': [['no source', { sourceImage: undefined }]],
  'drawing/tool/cntEffect/preview/v1': [['unknown preprocessor', { preprocessor: 'pose' }]],
}

function withChange(body, change) {
  const out = { ...body }
  for (const [k, v] of Object.entries(change)) {
    if (v === undefined) delete out[k]
    else out[k] = v
  }
  return out
}

describe('task submits', () => {
  let user
  let bodies
  before(async () => {
    user = await userOf(service())
    const uploaded = await uploadPictures(service(), user, [
      ['source.jpg', pngBytes(320, 240, (x) => [x % 256, 80, 160, 255])],
      [
        'mask.png',
        pngBytes(320, 240, (x, y) => (Math.hypot(x - 160, y - 120) < 60 ? [255, 255, 255, 255] : [0, 0, 0, 255])),
      ],
      ['0.jpg', pngBytes(200, 200, (x, y) => (((x >> 4) + (y >> 4)) % 2 ? [255, 255, 255, 255] : [0, 0, 0, 255]))],
    ])
    assert.equal(uploaded.code, '200')
    bodies = validBodies(uploaded.data)
  })

  it('accepts the body each mode sends and answers a task to poll', async () => {
    for (const [path, body] of Object.entries(bodies)) {
      const reply = await user.call(path, body)
      assert.equal(reply.json.code, '200', `${path}: ${reply.json.msg}`)
      const { taskCode, roundCount, roundPeriod, roundStart } = reply.json.data
      assert.equal(typeof taskCode, 'string', path)
      assert.ok(roundCount > 0 && roundPeriod > 0 && roundStart >= 0, path)
    }
  })

  it("refuses each mode's faulty bodies with a message", async () => {
    for (const [path, faults] of Object.entries(FAULTS)) {
      for (const [name, change] of faults) {
        const reply = await user.call(path, withChange(bodies[path], change))
        assert.equal(reply.json.code, '400', `${path}: ${name}`)
        assert.ok(reply.json.msg.length > 0, `${path}: ${name}`)
      }
    }
  })

  it("refuses pictures that are not this storage's, missing or unreadable", async () => {
    const gif = await uploadPictures(service(), user, [
      ['a.gif', Buffer.from('GIF89a\x01\x00\x01\x00\x00\x00\x00;', 'latin1'), 'image/gif'],
    ])
    const cases = [
      ['another server', 'http://example.invalid/cdn/a.png', /图片地址无效/],
      [
        'the raw storage address',
        `${service().url}/${new URL(bodies['drawing/tool/style/identity/v1'].sourceImage).pathname.slice(5)}`,
        /图片地址无效/,
      ],
      ['a missing object', `${service().url}/cdn/uploads/none.png`, /图片不存在/],
      ['a GIF', gif.data[0], /不支持的图片格式/],
    ]
    for (const [name, address, msg] of cases) {
      const reply = await user.call('drawing/tool/style/identity/v1', { sourceImage: address })
      assert.equal(reply.json.code, '400', name)
      assert.match(reply.json.msg, msg, name)
    }
  })

  it('refuses an upscale beyond 8192 pixels', async () => {
    const [big] = (await uploadPictures(service(), user, [['big.png', pngBytes(2100, 16)]])).data
    assert.equal(
      (await user.call('drawing/tool/resolution/enhance/v1', { sourceImage: big, upscalingResize: '4' })).json.code,
      '400',
    )
  })

  it('stores uploaded pictures in file order and refuses other files', async () => {
    const a = pngBytes(4, 4)
    const b = pngBytes(8, 8)
    const reply = await uploadPictures(service(), user, [
      ['a.png', a],
      ['b.jpg', b],
    ])
    assert.equal(reply.data.length, 2)
    assert.match(reply.data[1], /\.jpg$/)
    assert.deepEqual(Buffer.from(await (await fetch(reply.data[0])).arrayBuffer()), a)
    assert.deepEqual(Buffer.from(await (await fetch(reply.data[1])).arrayBuffer()), b)
    assert.equal(
      (await uploadPictures(service(), user, [['notes.txt', Buffer.from('hello'), 'text/plain']])).code,
      '400',
    )
    assert.equal((await uploadPictures(service(), user, [])).code, '400')
  })
})
