// Every editor script of resources/, run by the stand-in editor against a
// simulated document, for its success path and each code it sends. The
// messages are compared in the forms the companion's pages parse.
import assert from 'node:assert/strict'
import { readdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, it } from 'node:test'

import {
  errorCodes,
  layerPicture,
  makeState,
  readPicture,
  resourcesDir,
  runScript,
  startFakeLink,
  writePicture,
} from './helpers.mjs'

const concurrency = 4

// Runs one case: a state changed by `given`, a fake companion holding
// `store`, the script, then the posted messages and the case's own checks.
async function runCase({ script, given, store = {}, expect, verify }) {
  const state = makeState(given)
  const link = await startFakeLink(typeof store === 'function' ? store(state) : store)
  try {
    const result = await runScript(script, { state, link })
    assert.equal(result.status, 0, `the stand-in failed: ${result.stderr}`)
    const kind = kindOf[script]
    const wanted = typeof expect === 'function' ? expect(state) : expect
    assert.deepEqual(
      link.posts,
      wanted.map((data) => ({ type_: kind, data })),
    )
    await verify?.({ state, link, result, posts: link.posts })
  } finally {
    await link.close()
    state.remove()
  }
}

const kindOf = {
  'getLayer.jsx': 'selectionBounds',
  'getLayerByResult.jsx': 'selectionBoundsByResult',
  'getLayerInfo.jsx': 'layerInfo',
  'exportMask.jsx': 'exportMask',
  'exportSelection.jsx': 'exportSelection',
  'exportSelectionBak.jsx': 'exportSelectionBak',
  'placeImageAtCoordinate.jsx': 'placeImageAtCoordinate',
  'placeImageAtMask.jsx': 'placeImageAtMask',
  'addImage.jsx': 'addImage',
}

// State changes shared by many cases.
const noDocuments = (s) => {
  s.documents = []
  s.activeDocument = null
}
const noActiveDocument = (s) => {
  s.activeDocument = null
}
const noSelection = (s) => {
  s.documents[0].selection = null
}
const noActiveLayer = (s) => {
  s.documents[0].activeLayer = null
}
const failAt = (point) => (s) => {
  s.faults[point] = `simulated failure at ${point}`
}
const units = (name) => (s) => {
  s.rulerUnits = name
}
// A second layer on top: a red 120 x 100 block at (60, 50), active.
const redLayerOnTop = (s, root) => {
  writePicture(join(root, 'red.png'), 120, 100, [255, 0, 0])
  s.documents[0].layers.unshift({
    name: 'Red',
    image: 'red.png',
    x: 60,
    y: 50,
    visible: true,
    background: false,
    clip: null,
    source: null,
  })
  s.documents[0].activeLayer = 0
}
const emptyLayerActive = (s) => {
  s.documents[0].layers.unshift({
    name: 'Empty',
    image: null,
    x: 0,
    y: 0,
    visible: true,
    background: false,
    clip: null,
    source: null,
  })
  s.documents[0].activeLayer = 0
}
const both =
  (...changes) =>
  (s, root) =>
    changes.forEach((change) => change(s, root))

function samePixel(picture, x, y, rgba) {
  assert.deepEqual(picture.pixel(x, y), rgba, `pixel (${x}, ${y})`)
}

// The document as the state folder holds it after the run is the one before
// it: temporary documents closed, helper layers removed, units restored.
function assertDocumentUnchanged(state, { layers = 1, rulerUnits = 'pixels' } = {}) {
  const after = state.read()
  assert.equal(after.documents.length, 1, 'temporary documents are closed')
  assert.equal(after.activeDocument, 0)
  assert.equal(after.documents[0].layers.length, layers, 'no layer is left behind')
  assert.equal(after.rulerUnits, rulerUnits, 'the ruler unit is given back')
}

const selectionScripts = ['getLayer.jsx', 'getLayerByResult.jsx']

describe('getLayer.jsx and getLayerByResult.jsx report the selection', { concurrency }, () => {
  const cases = [
    { name: 'eight numbers: ruler unit, then pixels', expect: ['40,30,140,110,40,30,140,110'] },
    { name: '1012 without open documents', given: noDocuments, expect: ['1012'] },
    { name: '1006 without an active document', given: noActiveDocument, expect: ['1006'] },
    { name: '1001 with the ruler in percent', given: units('percent'), expect: ['1001'] },
    { name: '1002 with the ruler in centimetres', given: units('cm'), expect: ['1002'] },
    { name: '1000 without a selection', given: noSelection, expect: ['1000'] },
    { name: '1011 when the script fails', given: failAt('rulerUnits'), expect: ['1011'] },
  ]
  for (const script of selectionScripts) {
    for (const c of cases) {
      it(`${script}: ${c.name}`, () => runCase({ script, ...c }))
    }
  }

  it('writes one compact JSON object with "type_" first', () =>
    runCase({
      script: 'getLayer.jsx',
      expect: ['40,30,140,110,40,30,140,110'],
      verify: ({ link }) => {
        assert.deepEqual(link.requests, ['{"type_":"selectionBounds","data":"40,30,140,110,40,30,140,110"}'])
      },
    }))

  it('works without a companion listening (nothing to post to)', async () => {
    const state = makeState()
    try {
      const result = await runScript('getLayer.jsx', { state, link: { address: '127.0.0.1:1' } })
      assert.equal(result.status, 0, result.stderr)
    } finally {
      state.remove()
    }
  })
})

describe('getLayerInfo.jsx reports the active layer, never a code', { concurrency }, () => {
  const cases = [
    { name: 'name and size of the background', expect: ['Background;240 px;200 px'] },
    { name: 'size of a smaller active layer', given: redLayerOnTop, expect: ['Red;120 px;100 px'] },
    {
      name: 'pixels also while the ruler shows percent, which it gives back',
      given: units('percent'),
      expect: ['Background;240 px;200 px'],
      verify: ({ state }) => assert.equal(state.read().rulerUnits, 'percent'),
    },
    {
      name: 'a ";" in the layer name cannot split the fields; other letters pass escaped',
      given: (s) => {
        s.documents[0].layers[0].name = '图层;1 "x"'
      },
      expect: ['图层,1 "x";240 px;200 px'],
      verify: ({ link }) => {
        assert.match(link.requests[0], /^[\x20-\x7e]+$/, 'the request is plain ASCII')
        assert.ok(link.requests[0].includes('\\u56fe\\u5c42,1 \\"x\\"'), link.requests[0])
      },
    },
    { name: 'only the first field without documents', given: noDocuments, expect: ['no document'] },
    { name: 'only the first field without an active document', given: noActiveDocument, expect: ['no document'] },
    { name: 'only the first field without an active layer', given: noActiveLayer, expect: ['no active layer'] },
    { name: 'only the first field when the script fails', given: failAt('rulerUnits'), expect: ['script failed'] },
  ]
  for (const c of cases) {
    it(c.name, () =>
      runCase({
        script: 'getLayerInfo.jsx',
        ...c,
        verify: async (run) => {
          assert.ok(!errorCodes.includes(run.posts[0].data))
          await c.verify?.(run)
        },
      }),
    )
  }
})

describe('exportMask.jsx writes the mask and the layer image', { concurrency }, () => {
  it('"mask;layer" for the background: white selection on black, the layer pixels beside it', () =>
    runCase({
      script: 'exportMask.jsx',
      expect: (state) => {
        const files = readdirSync(state.tmp)
        const mask = files.find((name) => name.startsWith('vellara_mask_'))
        const layer = files.find((name) => name.startsWith('vellara_layer_'))
        return [mask && layer ? `${join(state.tmp, mask)};${join(state.tmp, layer)}` : 'two files']
      },
      verify: ({ state, posts }) => {
        const [maskPath, layerPath] = posts[0].data.split(';')
        const mask = readPicture(maskPath)
        assert.deepEqual([mask.width, mask.height], [240, 200])
        samePixel(mask, 40, 30, [255, 255, 255, 255])
        samePixel(mask, 139, 109, [255, 255, 255, 255])
        samePixel(mask, 39, 30, [0, 0, 0, 255])
        samePixel(mask, 140, 109, [0, 0, 0, 255])
        samePixel(mask, 200, 180, [0, 0, 0, 255])
        const layer = readPicture(layerPath)
        const original = readPicture(join(state.root, 'picture.png'))
        assert.deepEqual(layer.data, original.data)
        assertDocumentUnchanged(state)
      },
    }))

  it('the mask and layer image take the size and place of a smaller active layer', () =>
    runCase({
      script: 'exportMask.jsx',
      given: both(redLayerOnTop, (s) => {
        s.documents[0].selection = [70, 60, 100, 80]
      }),
      expect: (state) => {
        const files = readdirSync(state.tmp).sort()
        return [
          `${join(
            state.tmp,
            files.find((n) => n.includes('mask')),
          )};${join(
            state.tmp,
            files.find((n) => n.includes('layer')),
          )}`,
        ]
      },
      verify: ({ state, posts }) => {
        const [maskPath, layerPath] = posts[0].data.split(';')
        const mask = readPicture(maskPath)
        assert.deepEqual([mask.width, mask.height], [120, 100])
        // The selection [70, 60, 100, 80] lies at [10, 10, 40, 30] in the layer.
        samePixel(mask, 10, 10, [255, 255, 255, 255])
        samePixel(mask, 39, 29, [255, 255, 255, 255])
        samePixel(mask, 9, 10, [0, 0, 0, 255])
        samePixel(mask, 40, 29, [0, 0, 0, 255])
        const layer = readPicture(layerPath)
        assert.deepEqual([layer.width, layer.height], [120, 100])
        samePixel(layer, 0, 0, [1, 2, 3, 255])
        samePixel(layer, 60, 50, [255, 0, 0, 255])
        assertDocumentUnchanged(state, { layers: 2 })
        assert.equal(state.read().documents[0].activeLayer, 0, 'the active layer stays active')
      },
    }))

  const codes = [
    { name: '1012 without open documents', given: noDocuments, expect: ['1012'] },
    { name: '1006 without an active document', given: noActiveDocument, expect: ['1006'] },
    { name: '1008 without an active layer', given: noActiveLayer, expect: ['1008'] },
    { name: '1000 without a selection', given: noSelection, expect: ['1000'] },
    { name: '1004 when the active layer is empty', given: emptyLayerActive, expect: ['1004'] },
    {
      name: '1003 when the selection reaches outside the active layer',
      given: both(redLayerOnTop, (s) => {
        s.documents[0].selection = [50, 60, 100, 80]
      }),
      expect: ['1003'],
    },
    {
      name: '1007 when saving fails, leaving no helper layer or document behind',
      given: failAt('saveAs'),
      expect: ['1007'],
      verify: ({ state }) => {
        assertDocumentUnchanged(state)
        assert.deepEqual(readdirSync(state.tmp), [])
      },
    },
    { name: '1011 when the script fails', given: failAt('rulerUnits'), expect: ['1011'] },
  ]
  for (const c of codes) it(c.name, () => runCase({ script: 'exportMask.jsx', ...c }))
})

describe('exportSelection.jsx and exportSelectionBak.jsx export the selection', { concurrency }, () => {
  const exported = (state) => {
    const files = readdirSync(state.tmp)
    return files.length === 1 ? [join(state.tmp, files[0])] : [`one file, found ${files.length}`]
  }

  it('exportSelection: all visible layers in the selection, as a file of its size', () =>
    runCase({
      script: 'exportSelection.jsx',
      given: redLayerOnTop,
      expect: exported,
      verify: ({ state, posts }) => {
        const picture = readPicture(posts[0].data)
        assert.deepEqual([picture.width, picture.height], [100, 80])
        const original = readPicture(join(state.root, 'picture.png'))
        // (40, 30) shows the background; (60, 50) onwards the red layer.
        samePixel(picture, 0, 0, original.pixel(40, 30))
        samePixel(picture, 21, 21, [255, 0, 0, 255])
        assertDocumentUnchanged(state, { layers: 2 })
      },
    }))

  it('exportSelectionBak: the active layer alone', () =>
    runCase({
      script: 'exportSelectionBak.jsx',
      given: both(redLayerOnTop, (s) => {
        s.documents[0].activeLayer = 1
      }),
      expect: exported,
      verify: ({ state, posts }) => {
        const picture = readPicture(posts[0].data)
        assert.deepEqual([picture.width, picture.height], [100, 80])
        const original = readPicture(join(state.root, 'picture.png'))
        samePixel(picture, 21, 21, original.pixel(61, 51))
        assertDocumentUnchanged(state, { layers: 2 })
      },
    }))

  it('exportSelectionBak: 1008 without an active layer', () =>
    runCase({ script: 'exportSelectionBak.jsx', given: noActiveLayer, expect: ['1008'] }))

  it('exportSelectionBak: 1004 when the active layer has no pixels there, though others have', () =>
    runCase({
      script: 'exportSelectionBak.jsx',
      given: both(redLayerOnTop, (s) => {
        s.documents[0].selection = [0, 0, 50, 40]
      }),
      expect: ['1004'],
    }))

  it('exportSelection: 1004 when nothing visible lies in the selection', () =>
    runCase({
      script: 'exportSelection.jsx',
      given: (s) => {
        s.documents[0].layers[0].visible = false
      },
      expect: ['1004'],
    }))

  const codes = [
    { name: '1012 without open documents', given: noDocuments, expect: ['1012'] },
    { name: '1006 without an active document', given: noActiveDocument, expect: ['1006'] },
    { name: '1000 without a selection', given: noSelection, expect: ['1000'] },
    {
      name: '1007 when saving fails',
      given: failAt('saveAs'),
      expect: ['1007'],
      verify: ({ state }) => assertDocumentUnchanged(state),
    },
    { name: '1011 when the script fails', given: failAt('rulerUnits'), expect: ['1011'] },
  ]
  for (const script of ['exportSelection.jsx', 'exportSelectionBak.jsx']) {
    for (const c of codes) it(`${script}: ${c.name}`, () => runCase({ script, ...c }))
  }
})

// Two saved results: a green PNG and a blue JPEG, 64 x 48.
function savedImages(state) {
  const green = writePicture(join(state.root, 'qmv_1_1111.png'), 64, 48, [0, 200, 0])
  const blue = writePicture(join(state.root, 'qmv_2_2222.jpg'), 64, 48, [0, 0, 220], 'jpg')
  return { saveImagePath: `${green};${blue}` }
}

function placedLayers(state) {
  return state.read().documents[0].layers.filter((layer) => layer.source)
}

describe('placeImageAtCoordinate.jsx places each saved image at the selection', { concurrency }, () => {
  it('one message per image, 0 and 1, and two new layers filling the selection', () =>
    runCase({
      script: 'placeImageAtCoordinate.jsx',
      store: savedImages,
      expect: ['0', '1'],
      verify: ({ state }) => {
        const after = state.read().documents[0]
        assert.equal(after.layers.length, 3)
        // The later image lies on top.
        assert.deepEqual(
          after.layers.map((layer) => layer.name),
          ['qmv_2_2222', 'qmv_1_1111', 'Background'],
        )
        for (const layer of placedLayers(state)) {
          const picture = layerPicture(state, layer)
          assert.deepEqual([layer.x, layer.y, picture.width, picture.height], [40, 30, 100, 80])
          assert.equal(layer.clip, null)
        }
        const [blue, green] = placedLayers(state)
        assert.equal(green.source, join(state.root, 'qmv_1_1111.png'))
        assert.equal(blue.source, join(state.root, 'qmv_2_2222.jpg'))
        samePixel(layerPicture(state, green), 50, 40, [0, 200, 0, 255])
        samePixel(layerPicture(state, green), 0, 0, [1, 2, 3, 255])
        const bluePixel = layerPicture(state, blue).pixel(50, 40)
        assert.ok(bluePixel[2] > 200 && bluePixel[0] < 20, `a blue pixel, got ${bluePixel}`)
        assert.equal(state.read().documents.length, 1, 'the opened images are closed again')
      },
    }))

  const codes = [
    { name: '1010 when the companion has no saved images', expect: ['1010'] },
    {
      name: '1010 after the images placed before a missing one',
      store: (state) => ({
        saveImagePath: `${savedImages(state).saveImagePath.split(';')[0]};${join(state.root, 'gone.png')}`,
      }),
      expect: ['0', '1010'],
      verify: ({ state }) => assert.equal(placedLayers(state).length, 1),
    },
    {
      name: '1010 for a file that is no image',
      store: (state) => {
        writeFileSync(join(state.root, 'note.png'), 'not a picture')
        return { saveImagePath: join(state.root, 'note.png') }
      },
      expect: ['1010'],
    },
    { name: '1010 when pasting fails', given: failAt('paste'), store: savedImages, expect: ['1010'] },
    { name: '1000 without a selection', given: noSelection, store: savedImages, expect: ['1000'] },
    { name: '1012 without open documents', given: noDocuments, store: savedImages, expect: ['1012'] },
    { name: '1006 without an active document', given: noActiveDocument, store: savedImages, expect: ['1006'] },
    { name: '1011 when the script fails', given: failAt('rulerUnits'), store: savedImages, expect: ['1011'] },
  ]
  for (const c of codes) it(c.name, () => runCase({ script: 'placeImageAtCoordinate.jsx', ...c }))
})

describe(
  'placeImageAtMask.jsx places each saved image over the layer, masked by the selection',
  { concurrency },
  () => {
    it('one message per image and new layers over the active layer, clipped to the selection', () =>
      runCase({
        script: 'placeImageAtMask.jsx',
        given: redLayerOnTop,
        store: savedImages,
        expect: ['0', '1'],
        verify: ({ state }) => {
          const placed = placedLayers(state)
          assert.equal(placed.length, 2)
          for (const layer of placed) {
            const picture = layerPicture(state, layer)
            assert.deepEqual([layer.x, layer.y, picture.width, picture.height], [60, 50, 120, 100])
            assert.deepEqual(layer.clip, [40, 30, 140, 110])
          }
        },
      }))

    const codes = [
      { name: '1008 without an active layer', given: noActiveLayer, store: savedImages, expect: ['1008'] },
      { name: '1004 when the active layer is empty', given: emptyLayerActive, store: savedImages, expect: ['1004'] },
      { name: '1000 without a selection', given: noSelection, store: savedImages, expect: ['1000'] },
      { name: '1010 when the companion has no saved images', expect: ['1010'] },
      { name: '1012 without open documents', given: noDocuments, store: savedImages, expect: ['1012'] },
      { name: '1006 without an active document', given: noActiveDocument, store: savedImages, expect: ['1006'] },
      { name: '1011 when the script fails', given: failAt('rulerUnits'), store: savedImages, expect: ['1011'] },
    ]
    for (const c of codes) it(c.name, () => runCase({ script: 'placeImageAtMask.jsx', ...c }))
  },
)

describe('addImage.jsx inserts one result where the companion says', { concurrency }, () => {
  const input =
    (name, place = '10,20,50,40') =>
    (state) => {
      const path = writePicture(join(state.root, name), 64, 48, [0, 200, 0])
      return { addimage: `${path},${place}` }
    }

  it('"2000", a new layer of the given size at the given place, stored over the input', () =>
    runCase({
      script: 'addImage.jsx',
      store: input('qmv_5_5555.png'),
      expect: ['2000'],
      verify: ({ state, link }) => {
        const [layer] = placedLayers(state)
        const picture = layerPicture(state, layer)
        assert.deepEqual([layer.name, layer.x, layer.y, picture.width, picture.height], ['qmv_5_5555', 10, 20, 50, 40])
        assert.equal(link.store.addimage, '2000')
      },
    }))

  it('a file name holding "," is taken whole', () =>
    runCase({ script: 'addImage.jsx', store: input('a,b.png'), expect: ['2000'] }))

  const codes = [
    {
      name: '1005 when the document has a layer of that image already',
      given: (s) => {
        s.documents[0].layers[0].name = 'qmv_5_5555'
      },
      store: input('qmv_5_5555.png'),
      expect: ['1005'],
    },
    { name: '1010 when the companion holds no input', expect: ['1010'] },
    { name: '1010 when the input is an earlier answer', store: { addimage: '2000' }, expect: ['1010'] },
    { name: '1010 when a number is missing', store: input('x.png', '10,,50,40'), expect: ['1010'] },
    { name: '1010 for a missing file', store: { addimage: '/nowhere/x.png,1,2,3,4' }, expect: ['1010'] },
    { name: '1010 when opening fails', given: failAt('open'), store: input('x.png'), expect: ['1010'] },
    { name: '1012 without open documents', given: noDocuments, store: input('x.png'), expect: ['1012'] },
    { name: '1006 without an active document', given: noActiveDocument, store: input('x.png'), expect: ['1006'] },
    { name: '1011 when the script fails', given: failAt('rulerUnits'), store: input('x.png'), expect: ['1011'] },
  ]
  for (const c of codes) it(c.name, () => runCase({ script: 'addImage.jsx', ...c }))
})

it('every script file is covered here', () => {
  const scripts = readdirSync(resourcesDir).filter((name) => name.endsWith('.jsx'))
  assert.deepEqual(scripts.sort(), Object.keys(kindOf).sort())
})
