import assert from 'node:assert/strict'
import { describe, it } from 'node:test'
import { decodePng } from '../lib/render/png.mjs'
import { useService, userOf } from './support.mjs'

const service = useService()

const SLOTS = [
  { enabled: true, preprocessor: 'canny', cntModelCode: 'control_v11p_sd15_canny', controlWeight: 1 },
  { enabled: false, preprocessor: '', cntModelCode: '', controlWeight: 1 },
  { enabled: false, preprocessor: '', cntModelCode: null },
]

function sceneParameter(overrides = {}) {
  return {
    baseModelCustomName: '写实摄影 V5',
    baseModelCustomCode: 'BM-REALISTIC-V5',
    lora: [{ modelCustomCode: 'LORA-CYBER', modelCustomName: '赛博朋克', count: '0.8' }],
    prompt: 'a cat',
    cntPluginItemParameters: SLOTS,
    isLoopback: false,
    redrawStrength: 0.3,
    isEnlarge: false,
    ...overrides,
  }
}

describe('catalogue', () => {
  it('lists base models and LoRAs by page, with cover pictures it serves', async () => {
    const user = await userOf(service())
    const base = await user.call('models/base/query/v1', { pageNum: 1, pageSize: 1000 })
    assert.equal(base.json.code, '200')
    const { rows, total } = base.json.data
    assert.equal(rows.length, total)
    assert.ok(total >= 3)
    for (const row of rows) {
      for (const field of ['modelCustomCode', 'modelCustomName', 'modelCoverImageUrls', 'positiveWord', 'negativeWord'])
        assert.equal(typeof row[field], 'string', field)
    }
    const cover = await fetch(rows[0].modelCoverImageUrls)
    assert.equal(cover.headers.get('content-type'), 'image/png')
    assert.equal(decodePng(new Uint8Array(await cover.arrayBuffer())).width, 256)

    const second = await user.call('models/lora/query/v1', { pageNum: 2, pageSize: 3 })
    assert.equal(second.json.data.rows.length, 3)
    const all = (await user.call('models/lora/query/v1', { pageNum: 1, pageSize: 1000 })).json.data.rows
    assert.deepEqual(second.json.data.rows, all.slice(3, 6))
    assert.ok(
      all.some((r) => !('keyword' in r)),
      'a LoRA without trigger words',
    )
    assert.ok(all.some((r) => typeof r.keyword === 'string'))

    assert.equal((await user.call('models/base/query/v1', { pageNum: 0, pageSize: 10 })).json.code, '400')
    assert.equal((await user.call('models/base/query/v1', { pageNum: 1 })).json.code, '400')
  })

  it('answers prompt words, samplers, preprocessors and their control models', async () => {
    const user = await userOf(service())
    const prompts = (await user.call('drawing/prompts/query/v1')).json
    assert.equal(prompts.code, '200')
    assert.ok(prompts.data.length > 0)
    for (const tag of prompts.data) {
      assert.equal(typeof tag.promptTag, 'string')
      for (const word of tag.promptTagValueVOS)
        assert.deepEqual(Object.keys(word), ['promptTagValue', 'promptTagTranslateValue'])
    }
    assert.equal((await user.call('drawing/prompts/query/v1', {})).json.code, '200')

    const samplers = (await user.call('configs/sampler/query/v1')).json.data
    assert.ok(samplers.includes('DPM++ 2M Karras'))

    const preprocessors = (await user.call('models/preprocessor/query/v1')).json.data
    for (const p of preprocessors)
      assert.deepEqual(Object.keys(p), ['preprocessorId', 'preprocessorName', 'descriptionInfo'])
    const canny = preprocessors.find((p) => p.preprocessorName === 'canny')
    const shuffle = preprocessors.find((p) => p.preprocessorName === 'shuffle')
    assert.deepEqual((await user.call('models/cnt/query/v1', { preprocessorId: canny.preprocessorId })).json.data, [
      'control_v11p_sd15_canny',
    ])
    assert.deepEqual((await user.call('models/cnt/query/v1', { preprocessorId: shuffle.preprocessorId })).json.data, [])
    // The page leaves the id out when no option matches.
    assert.equal((await user.call('models/cnt/query/v1', {})).json.code, '400')
    assert.equal((await user.call('models/cnt/query/v1', { preprocessorId: 999 })).json.code, '404')
  })
})

describe('preset scenes', () => {
  it("saves, lists, renames and deletes a user's own scenes", async () => {
    const user = await userOf(service(), { userCode: 'U-scenes', userName: 'a' })
    const other = await userOf(service(), { userCode: 'U-other', userName: 'b' })
    const before = (await user.call('presetScene/info/v1/query', { serviceType: 2 })).json.data
    assert.ok(before.every((s) => s.public === true && s.serviceType === 2))

    assert.equal(
      (
        await user.call('presetScene/info/v1/save', {
          serviceType: 2,
          sceneName: '我的场景',
          sceneParameter: sceneParameter(),
        })
      ).json.code,
      '200',
    )
    assert.equal(
      (
        await user.call('presetScene/info/v1/save', {
          serviceType: 2,
          sceneName: '我的场景',
          sceneParameter: sceneParameter({ prompt: 'twin' }),
        })
      ).json.code,
      '200',
    )
    const listed = (await user.call('presetScene/info/v1/query', { serviceType: 2 })).json.data
    const own = listed.filter((s) => !s.public)
    assert.equal(own.length, 2, 'two scenes of the same name are both kept')
    assert.deepEqual(Object.keys(own[0]), ['id', 'serviceType', 'sceneName', 'sceneParameter', 'public'])
    assert.deepEqual(own[0].sceneParameter, sceneParameter())
    assert.equal(
      (await user.call('presetScene/info/v1/query', { serviceType: 3 })).json.data.filter((s) => !s.public).length,
      0,
    )
    assert.equal(
      (await other.call('presetScene/info/v1/query', { serviceType: 2 })).json.data.filter((s) => !s.public).length,
      0,
    )

    assert.equal(
      (await user.call('presetScene/info/v1/update', { id: own[0].id, sceneName: '改名', serviceType: 2 })).json.code,
      '200',
    )
    assert.equal(
      (await other.call('presetScene/info/v1/update', { id: own[0].id, sceneName: 'x', serviceType: 2 })).json.code,
      '404',
    )
    // Another user's scene can be neither renamed nor deleted by its id.
    assert.equal((await other.call('presetScene/info/v1/delete', { id: own[1].id, serviceType: 2 })).json.code, '404')
    assert.equal((await user.call('presetScene/info/v1/delete', { id: own[1].id, serviceType: 2 })).json.code, '200')
    const after = (await user.call('presetScene/info/v1/query', { serviceType: 2 })).json.data.filter((s) => !s.public)
    assert.deepEqual(
      after.map((s) => s.sceneName),
      ['改名'],
    )
  })

  it('refuses changes to public scenes and malformed scene requests', async () => {
    const user = await userOf(service())
    const publicScene = (await user.call('presetScene/info/v1/query', { serviceType: 3 })).json.data.find(
      (s) => s.public,
    )
    const cases = [
      {
        name: 'rename public',
        path: 'presetScene/info/v1/update',
        body: { id: publicScene.id, sceneName: 'x', serviceType: 3 },
        code: '403',
      },
      {
        name: 'delete public',
        path: 'presetScene/info/v1/delete',
        body: { id: publicScene.id, serviceType: 3 },
        code: '403',
      },
      { name: 'unknown id', path: 'presetScene/info/v1/delete', body: { id: 123456, serviceType: 3 }, code: '404' },
      { name: 'type 1', path: 'presetScene/info/v1/query', body: { serviceType: 1 }, code: '400' },
      {
        name: 'name of 21',
        path: 'presetScene/info/v1/save',
        body: { serviceType: 2, sceneName: '场'.repeat(21), sceneParameter: sceneParameter() },
        code: '400',
      },
      {
        name: 'empty name',
        path: 'presetScene/info/v1/save',
        body: { serviceType: 2, sceneName: '', sceneParameter: sceneParameter() },
        code: '400',
      },
      {
        name: 'two slots',
        path: 'presetScene/info/v1/save',
        body: {
          serviceType: 2,
          sceneName: 'a',
          sceneParameter: sceneParameter({ cntPluginItemParameters: SLOTS.slice(0, 2) }),
        },
        code: '400',
      },
      {
        name: 'strength as text',
        path: 'presetScene/info/v1/save',
        body: { serviceType: 3, sceneName: 'a', sceneParameter: sceneParameter({ redrawStrength: '0.3' }) },
        code: '400',
      },
    ]
    for (const c of cases) assert.equal((await user.call(c.path, c.body)).json.code, c.code, c.name)
    // A scene saved with 20 characters fits.
    assert.equal(
      (
        await user.call('presetScene/info/v1/save', {
          serviceType: 2,
          sceneName: '场'.repeat(20),
          sceneParameter: sceneParameter(),
        })
      ).json.code,
      '200',
    )
  })
})
