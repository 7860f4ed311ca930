// The request bodies of every mode from a table of inputs, and the uploads
// with their credentials and failure count.
import { describe, expect, it } from 'vitest'
import { buildImg2ImgRequest, buildRedrawRequest, buildText2ImgRequest } from '@/views/draw/requests/models'
import {
  buildEraseRequest,
  buildExpansionRequest,
  buildResolutionRequest,
  buildStyleRequest,
} from '@/views/draw/requests/tools'
import { Uploader } from '@/views/draw/upload'
import { MemoryStorage } from './draw_run_support'

const PNG = 'data:image/png;base64,iVBORw0KGgo='
const JPEG = 'data:image/jpeg;base64,/9j/4AAQ'
const MODEL = { modelCustomCode: 'M1', modelCustomName: '写实', positiveWord: 'best quality', negativeWord: 'blurry' }
const LORAS = [
  { modelCustomCode: 'L1', count: 1, keyword: 'ink' },
  { modelCustomCode: 'L2', count: '0.8' },
  { modelCustomCode: 'L3', count: '0.3', keyword: 'neon,glow' },
]
const SELECTION = { x: 10, y: 10, width: 100, height: 100, pxWidth: 600, pxHeight: 400 }
const ADVANCED = { frequency: 20, correlation: 7, sampler: 'DPM++ 2M Karras', seed: -1 }
const slot = (changes = {}) => ({
  enabled: false,
  preprocessor: '',
  cntModelCode: '',
  controlImageUrl: '',
  previewImageUrl: '',
  controlWeight: 1,
  ...changes,
})

function context({ inputs = {}, storage = {}, position = SELECTION, uploadFails = false } = {}) {
  const events = []
  const batches = []
  const ctx = {
    inputs: {
      promptValue: 'cat',
      negativeCueWord: '',
      model: MODEL,
      advanced: ADVANCED,
      selectedQuantity: 2,
      echoes: false,
      redrawWidth: 0.3,
      enlarge: false,
      dimensions: { checked: false, widthValue: 512, heightValue: 512 },
      originImageUrl: JPEG,
      controlList: [slot(), slot(), slot()],
      controlOpen: false,
      expansion: { horizontal: 1.25, portrait: 1.5, selectedQuantity: 3 },
      gain: '2',
      ...inputs,
    },
    position,
    state: { maskImageUrl: PNG, sourceImageUrl: JPEG },
    storage: new MemoryStorage(storage),
    report: (ui, element) => events.push([ui, element]),
    uuid: () => 'U',
    upload: async (files) => {
      batches.push(files.map((file) => `${file.name} ${file.type}`))
      return uploadFails ? null : files.map((file) => `http://cdn/${file.name}`)
    },
  }
  return { ctx, events, batches }
}

describe('text to image', () => {
  it('sends model, prompts with LoRA tags, advanced parameters, count and size in order', async () => {
    const { ctx, events, batches } = context({ storage: { selectLora: JSON.stringify(LORAS) } })
    const { body } = await buildText2ImgRequest(ctx)
    expect(Object.keys(body)).toEqual([
      'baseModelCustomCode',
      'negativePrompt',
      'prompt',
      'promptGuideFactor',
      'sampleStep',
      'samplerName',
      'seed',
      'singleBatchSize',
      'targetImgHigh',
      'targetImgWidth',
    ])
    expect(body).toMatchObject({
      baseModelCustomCode: 'M1',
      prompt: 'cat,best quality<lora:L1:1>ink <lora:L2:0.8> <lora:L3:0.3>neon,glow',
      negativePrompt: ',blurry',
      seed: -1,
      singleBatchSize: 2,
    })
    expect(events).toEqual([['文生图', '文生图']])
    expect(batches).toEqual([])
    expect(ctx.storage.getItem('lastSeed')).toBe('-1')
  })

  it.each([
    [{ model: null }, { prompt: 'cat,', negativePrompt: ',' }, ['baseModelCustomCode']],
    [{ model: { modelCustomCode: 'M2' } }, { prompt: 'cat,', baseModelCustomCode: 'M2' }, []],
    [{ negativeCueWord: 'ugly' }, { negativePrompt: 'ugly,blurry', prompt: 'cat,best quality' }, []],
    [{ advanced: { ...ADVANCED, seed: undefined } }, {}, ['seed']],
    [{ dimensions: { checked: false, widthValue: '768', heightValue: 512 } }, { targetImgWidth: '768' }, []],
    [
      { dimensions: { checked: true, widthValue: '-', heightValue: '-' } },
      { targetImgWidth: 600, targetImgHigh: 400 },
      [],
    ],
  ])('with %j', async (inputs, expected, absent) => {
    const { ctx } = context({ inputs })
    const { body } = await buildText2ImgRequest(ctx)
    expect(body).toMatchObject(expected)
    const text = JSON.stringify(body)
    for (const field of absent) expect(text).not.toContain(`"${field}"`)
  })

  it.each([
    [127, 512, '宽高不得小于128'],
    [128, 512, null],
    [255, 255, null],
    [256, 1024, null],
    [1024, 1025, '宽高不得大于1024'],
  ])('size %i x %i', async (width, height, refusal) => {
    const { ctx } = context({ inputs: { dimensions: { checked: false, widthValue: width, heightValue: height } } })
    const outcome = await buildText2ImgRequest(ctx)
    if (refusal) expect(outcome).toEqual({ refusal })
    else expect(outcome.body).toMatchObject({ targetImgWidth: width, targetImgHigh: height })
  })

  it('sends a followed selection 200 pixels wide, which flux refuses', async () => {
    const { ctx, events } = context({
      inputs: { dimensions: { checked: true } },
      position: { ...SELECTION, pxWidth: 200 },
    })
    expect((await buildText2ImgRequest(ctx)).body.targetImgWidth).toBe(200)
    expect(events).toContainEqual(['跟随选区', '跟随选区'])
  })

  it('uses the control slots only while the switch is on', async () => {
    const controlList = [
      slot({ enabled: true, preprocessor: 'canny', cntModelCode: 'C1', controlImageUrl: PNG }),
      slot(),
      slot(),
    ]
    const off = context({ inputs: { controlList } })
    expect(JSON.stringify((await buildText2ImgRequest(off.ctx)).body)).not.toContain('cntPluginItemParameterDTOS')

    const on = context({ inputs: { controlList, controlOpen: true } })
    const { body } = await buildText2ImgRequest(on.ctx)
    expect(body.cntPluginItemParameterDTOS).toEqual([
      {
        enabled: true,
        preprocessor: 'canny',
        cntModelCode: 'C1',
        controlImageUrl: 'http://cdn/U0.jpg',
        previewImageUrl: '',
        controlWeight: 1,
      },
    ])
    expect(on.batches).toEqual([['U0.jpg image/png']])
    expect(on.events).toEqual([
      ['文生图', '文生图'],
      ['文生图', '使用controlnet'],
    ])
  })

  it('refuses an enabled slot without a picture before any upload, after storing the seed', async () => {
    const controlList = [slot({ enabled: true, controlImageUrl: PNG }), slot({ enabled: true }), slot()]
    const { ctx, batches } = context({
      inputs: { controlList, controlOpen: true, advanced: { ...ADVANCED, seed: 42 } },
    })
    expect(await buildText2ImgRequest(ctx)).toEqual({ refusal: '在控制方式中上传图片' })
    expect(batches).toEqual([])
    expect(ctx.storage.getItem('lastSeed')).toBe('42')
  })
})

describe('image to image', () => {
  it('uploads the source first, then the enabled slots, and sends every field in order', async () => {
    const controlList = [
      slot({ enabled: true, preprocessor: 'depth', cntModelCode: null, controlImageUrl: PNG, controlWeight: '1.5' }),
      slot(),
      slot({
        enabled: true,
        preprocessor: 'canny',
        cntModelCode: 'C2',
        controlImageUrl: JPEG,
        previewImageUrl: 'http://p',
      }),
    ]
    const { ctx, batches, events } = context({
      inputs: { controlList, echoes: true, redrawWidth: 0.5, enlarge: false },
    })
    const { body } = await buildImg2ImgRequest(ctx)
    expect(batches).toEqual([['U.jpg image/jpeg'], ['U0.jpg image/png', 'U1.jpg image/jpeg']])
    expect(Object.keys(body)).toEqual([
      'baseModelCustomCode',
      'negativePrompt',
      'prompt',
      'singleBatchSize',
      'targetImgHigh',
      'targetImgWidth',
      'sourceImageUrl',
      'promptGuideFactor',
      'sampleStep',
      'samplerName',
      'seed',
      'isLoopback',
      'redrawStrength',
      'isEnlarge',
      'cntPluginItemParameterDTOS',
    ])
    expect(body).toMatchObject({ sourceImageUrl: 'http://cdn/U.jpg', isLoopback: true, redrawStrength: 0.5 })
    expect(
      body.cntPluginItemParameterDTOS.map((item) => [item.cntModelCode, item.controlWeight, item.controlImageUrl]),
    ).toEqual([
      [null, 1.5, 'http://cdn/U0.jpg'],
      ['C2', 1, 'http://cdn/U1.jpg'],
    ])
    expect(events).toEqual([
      ['图生图', '图生图'],
      ['图生图', '使用controlnet'],
    ])
  })

  it('checks the slots after the source upload', async () => {
    const controlList = [slot({ enabled: true, controlImageUrl: PNG }), slot({ enabled: true }), slot()]
    const { ctx, batches } = context({ inputs: { controlList } })
    expect(await buildImg2ImgRequest(ctx)).toEqual({ refusal: '在控制方式中上传图片' })
    expect(batches).toEqual([['U.jpg image/jpeg']])
  })

  it('ends quietly when the uploads gave up', async () => {
    const { ctx } = context({ uploadFails: true })
    expect(await buildImg2ImgRequest(ctx)).toBeNull()
  })
})

describe('partial redraw and the tools', () => {
  it('redraw uploads mask then layer and takes the selection size without a limit', async () => {
    const { ctx, batches } = context({ position: { ...SELECTION, pxWidth: 3000, pxHeight: 90 } })
    const { body } = await buildRedrawRequest(ctx)
    expect(batches).toEqual([['U.png image/png', 'U.jpg image/jpeg']])
    expect(body).toMatchObject({
      targetImgWidth: 3000,
      targetImgHigh: 90,
      maskImageUrl: 'http://cdn/U.png',
      sourceImageUrl: 'http://cdn/U.jpg',
    })
    expect(JSON.stringify(body)).not.toContain('isEnlarge')
    expect(ctx.storage.getItem('lastSeed')).toBe('-1')
  })

  it('redraw leaves the last seed when a slot misses its picture', async () => {
    const controlList = [slot({ enabled: true }), slot(), slot()]
    const { ctx } = context({ inputs: { controlList } })
    expect(await buildRedrawRequest(ctx)).toEqual({ refusal: '在控制方式中上传图片' })
    expect(ctx.storage.getItem('lastSeed')).toBeNull()
  })

  it('erase sends layer and mask', async () => {
    const { ctx } = context()
    expect(JSON.stringify((await buildEraseRequest(ctx)).body)).toBe(
      '{"sourceImage":"http://cdn/U.jpg","maskImage":"http://cdn/U.png"}',
    )
  })

  it('expansion sends its fixed values whatever the advanced parameters say', async () => {
    const { ctx } = context({
      inputs: {
        advanced: { frequency: 50, correlation: 30, sampler: 'Euler', seed: 9 },
        negativeCueWord: 'x',
        promptValue: '',
      },
    })
    const { body } = await buildExpansionRequest(ctx)
    expect(body).toEqual({
      horizontalExpansionRatio: 1.25,
      imageCount: 3,
      sourceImage: 'http://cdn/U.jpg',
      verticalExpansionRatio: 1.5,
      promptGuideFactor: 7,
      sampleStep: 14,
      samplerName: 'DPM++ 2M Karras',
      seed: -1,
      negativePrompt: 'x',
      prompt: '',
    })
    expect(ctx.storage.getItem('lastSeed')).toBeNull()
  })

  it('super-resolution sends its factor as text; style reports after the upload', async () => {
    const resolution = context({ inputs: { gain: '4' } })
    expect((await buildResolutionRequest(resolution.ctx)).body).toEqual({
      sourceImage: 'http://cdn/U.jpg',
      upscalingResize: '4',
    })
    const style = context()
    expect((await buildStyleRequest(style.ctx)).body).toEqual({ sourceImage: 'http://cdn/U.jpg' })
    expect(style.events).toEqual([['风格识别', '风格识别']])
    const failed = context({ uploadFails: true })
    expect(await buildStyleRequest(failed.ctx)).toBeNull()
    expect(failed.events).toEqual([])
  })
})

describe('uploads', () => {
  const ORIGIN = 'http://storage.local'
  const credentials = (changes = {}) => ({
    code: '200',
    msg: 'ok',
    data: {
      bucket: 'b',
      accessKeyId: 'k',
      accessKeySecret: 's',
      securityToken: 't',
      expiredDuration: 3600,
      ossObjectPath: 'aigc/u/',
      cdnProtocolDomainInfo: 'http://cdn.local',
      ...changes,
    },
  })

  // replies: what each credentials request gets, in order; puts: true (ok) or false (fails), in order.
  function uploader({ replies = [credentials()], puts = [] } = {}) {
    const clock = { time: 1_000_000, now: () => clock.time }
    const log = { credentials: 0, puts: [] }
    let putIndex = 0
    const up = new Uploader({
      clock,
      originUrl: ORIGIN,
      fetchCredentials: () => {
        const reply = replies[Math.min(log.credentials, replies.length - 1)]
        log.credentials += 1
        return reply instanceof Error ? Promise.reject(reply) : Promise.resolve(reply)
      },
      createClient: () => ({
        put: (key) => {
          log.puts.push(key)
          const ok = puts.length ? puts[Math.min(putIndex, puts.length - 1)] : true
          putIndex += 1
          return ok
            ? Promise.resolve({ url: `${ORIGIN}/${key}?x=${ORIGIN}` })
            : Promise.reject(Object.assign(new Error('put failed'), { status: 500, code: 'InternalError' }))
        },
      }),
    })
    return { up, clock, log }
  }
  const files = [new File(['a'], '1.png'), new File(['b'], '2.jpg')]

  it('fetches credentials first, puts under the object path and rewrites the first storage origin', async () => {
    const { up, log } = uploader()
    const outcome = await up.upload(files)
    expect(outcome.addresses).toEqual([
      `http://cdn.local/aigc/u/1.png?x=${ORIGIN}`,
      `http://cdn.local/aigc/u/2.jpg?x=${ORIGIN}`,
    ])
    expect(log).toEqual({ credentials: 1, puts: ['aigc/u/1.png', 'aigc/u/2.jpg'] })
  })

  it.each([
    [9_000, 2],
    [10_000, 2],
    [11_000, 1],
  ])('credentials with %i ms left: %i credentials requests', async (left, requests) => {
    const { up, clock, log } = uploader({ replies: [credentials({ expiredDuration: 20 })] })
    await up.upload(files)
    clock.time += 20_000 - left
    await up.upload(files)
    expect(log.credentials).toBe(requests)
  })

  it('uses short-lived credentials for their batch without asking again', async () => {
    const { up, log } = uploader({ replies: [credentials({ expiredDuration: 5 })] })
    expect((await up.upload(files)).addresses).toHaveLength(2)
    expect(log.credentials).toBe(1)
  })

  it('gives up at the third failed batch, counting failures of earlier uploads', async () => {
    const { up, log } = uploader({ puts: [false, false, true, true, false, false, false, false] })
    // First upload: one failed batch (both puts fail), then a good one.
    expect((await up.upload(files)).addresses).toHaveLength(2)
    expect(up.uploadCount).toBe(1)
    // Second upload: two failed batches make three: it gives up.
    const outcome = await up.upload(files)
    expect(JSON.parse(outcome.failure)).toMatchObject({ status: 500, code: 'InternalError' })
    expect(up.uploadCount).toBe(0)
    expect(log.credentials).toBe(3)
  })

  it.each([
    ['refused', { code: '500', msg: 'busy', data: null }],
    ['without a bucket', credentials({ bucket: undefined })],
    ['failing', new Error('network')],
  ])('counts credentials %s as failed batches and ends', async (_name, reply) => {
    const { up, log } = uploader({ replies: [reply] })
    const outcome = await up.upload(files)
    expect(outcome.failure).toBe(reply instanceof Error ? '{}' : JSON.stringify(reply))
    expect(log.credentials).toBe(3)
    expect(log.puts).toEqual([])
  })
})
