// The pure parts of the picture inputs and the mask areas: the layer-size
// check, the parts of an `exportMask` message, the all-black pixel walk and
// the worker's answer, running the walk in a worker, and reading a local
// file by path.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import * as bridge from '@/bridge'
import { answerMaskCheck, isAllBlackPixels } from '@/components/inputs/black_mask'
import { imageSize, inspectMask, readPathAsDataUrl, walkInWorker } from '@/components/inputs/image_check'
import { LAYER_TEXTS, layerSides, layerSizeRefusal } from '@/components/inputs/layer_info'
import { splitExportMask } from '@/components/inputs/mask_data'
import { ErrorCode } from '@/utils/editor_codes'

describe('layer size check', () => {
  it.each([
    ['both sides 128', 'Layer 1;128 px;128 px', null],
    ['both sides 1024', 'Layer 1;1024 px;1024 px', null],
    ['a usual layer', 'Background;512 px;768 px', null],
    ['width 127', 'Layer 1;127 px;512 px', LAYER_TEXTS.tooSmall],
    ['height 127', 'Layer 1;512 px;127 px', LAYER_TEXTS.tooSmall],
    ['width 1025', 'Layer 1;1025 px;512 px', LAYER_TEXTS.tooLarge],
    ['height 1025', 'Layer 1;512 px;1025 px', LAYER_TEXTS.tooLarge],
    ['one side too large, the other too small', 'Layer 1;100 px;2000 px', LAYER_TEXTS.tooLarge],
    ['an empty field', 'Layer 1;;512 px', LAYER_TEXTS.tooSmall],
    ['an empty last field', 'Layer 1;512 px;', LAYER_TEXTS.tooSmall],
    ['a field that is no number', 'Layer 1;abc px;512 px', null],
    ['fractions', 'Layer 1;127.5 px;1024.5 px', LAYER_TEXTS.tooLarge],
    ['no second field', 'no document', null],
    ['the empty text', '', null],
    ['a first field that is not read', '5000 px;512 px;512 px', null],
    ['a number without " px"', 'Layer 1;64;512', LAYER_TEXTS.tooSmall],
    ['more than two sizes', 'Layer 1;512 px;512 px;2048 px', LAYER_TEXTS.tooLarge],
    ['no text at all', null, null],
  ])('%s', (_case, data, refusal) => {
    expect(layerSizeRefusal(data)).toBe(refusal)
  })

  it('cuts each field at its first " px"', () => {
    expect(layerSides('L;300 px wide px;12 px')).toEqual([300, 12])
  })

  it('refuses with the exact texts', () => {
    expect(LAYER_TEXTS).toEqual({ tooLarge: '当前图层宽高不得大于1024', tooSmall: '当前图层宽高不得小于128' })
  })
})

describe('exportMask data', () => {
  it.each(Object.entries(ErrorCode))('code %s gives its text', (code, text) => {
    expect(splitExportMask(code)).toEqual({ code, text })
  })

  it.each([
    ['two paths', 'C:\\Temp\\mask.png;C:\\Temp\\layer.png', 'C:\\Temp\\mask.png', 'C:\\Temp\\layer.png'],
    ['no ";"', '/tmp/mask.png', '/tmp/mask.png', ''],
    ['an empty second path', '/tmp/mask.png;', '/tmp/mask.png', ''],
    ['the empty text', '', '', ''],
    ['1009, which is no code', '1009', '1009', ''],
    ['the success code', '2000', '2000', ''],
    ['no text', null, '', ''],
    ['a number', 1007, '', ''],
  ])('%s', (_case, data, maskPath, layerPath) => {
    expect(splitExportMask(data)).toEqual({ maskPath, layerPath })
  })
})

// RGBA bytes of width × height pixels of one colour.
function pixels(width, height, [r, g, b, a]) {
  const bytes = new Uint8ClampedArray(width * height * 4)
  for (let i = 0; i < bytes.length; i += 4) bytes.set([r, g, b, a], i)
  return bytes
}

function withPixel(bytes, index, rgba) {
  const copy = bytes.slice()
  copy.set(rgba, index * 4)
  return copy
}

describe('all-black walk', () => {
  it.each([
    ['black, alpha 255', pixels(4, 4, [0, 0, 0, 255]), true],
    ['black, alpha 128', pixels(4, 4, [0, 0, 0, 128]), true],
    ['black, alpha 0', pixels(4, 4, [0, 0, 0, 0]), true],
    ['one pixel with red 1', withPixel(pixels(4, 4, [0, 0, 0, 255]), 9, [1, 0, 0, 255]), false],
    ['one pixel with green 1', withPixel(pixels(4, 4, [0, 0, 0, 255]), 15, [0, 1, 0, 255]), false],
    ['one pixel with blue 1', withPixel(pixels(4, 4, [0, 0, 0, 255]), 0, [0, 0, 1, 255]), false],
    ['a white pixel with alpha 0', withPixel(pixels(4, 4, [0, 0, 0, 255]), 3, [255, 255, 255, 0]), false],
    ['a selection mask', withPixel(pixels(4, 4, [0, 0, 0, 255]), 5, [255, 255, 255, 255]), false],
    ['1024 × 1024 black', pixels(1024, 1024, [0, 0, 0, 255]), true],
    [
      '1024 × 1024 with the last pixel red 1',
      withPixel(pixels(1024, 1024, [0, 0, 0, 255]), 1024 * 1024 - 1, [1, 0, 0, 255]),
      false,
    ],
    ['no pixels', new Uint8ClampedArray(0), true],
  ])('%s at tolerance 0', (_case, bytes, black) => {
    expect(isAllBlackPixels(bytes, 0)).toBe(black)
  })

  it('skips pixels whose alpha is below the tolerance and allows channels up to it', () => {
    const faint = withPixel(pixels(2, 2, [0, 0, 0, 255]), 1, [255, 255, 255, 0])
    expect(isAllBlackPixels(faint, 0.5)).toBe(true)
    expect(isAllBlackPixels(pixels(2, 2, [1, 1, 1, 255]), 1)).toBe(true)
    expect(isAllBlackPixels(pixels(2, 2, [2, 0, 0, 255]), 1)).toBe(false)
  })

  it('stops at the first pixel that is not black', () => {
    const read = []
    const bytes = new Proxy(withPixel(pixels(100, 1, [0, 0, 0, 255]), 2, [9, 0, 0, 255]), {
      get(target, key) {
        if (typeof key === 'string' && /^\d+$/.test(key)) read.push(Number(key))
        return target[key]
      },
    })
    expect(isAllBlackPixels(bytes, 0)).toBe(false)
    expect(Math.max(...read)).toBeLessThan(12)
  })
})

describe("the worker's answer", () => {
  it.each([
    ['a black mask', { imageData: pixels(8, 8, [0, 0, 0, 255]), tolerance: 0 }, true],
    [
      'a mask with a white pixel',
      { imageData: withPixel(pixels(8, 8, [0, 0, 0, 255]), 3, [255, 255, 255, 255]), tolerance: 0 },
      false,
    ],
    ['plain numbers', { imageData: [0, 0, 0, 255], tolerance: 0 }, true],
    ['no bytes', { tolerance: 0 }, false],
    ['no tolerance', { imageData: pixels(1, 1, [0, 0, 0, 255]) }, false],
    ['a tolerance that is no number', { imageData: pixels(1, 1, [0, 0, 0, 255]), tolerance: 'x' }, false],
    ['no message', null, false],
    ['a text', 'black', false],
  ])('%s', (_case, message, answer) => {
    expect(answerMaskCheck(message)).toBe(answer)
  })

  it('answers one boolean per message from the worker script', async () => {
    const answers = []
    const listeners = []
    vi.stubGlobal('self', {
      addEventListener: (type, fn) => listeners.push([type, fn]),
      postMessage: (value) => answers.push(value),
    })
    try {
      await import('@/components/inputs/image.worker.js')
      const [[type, handle]] = listeners
      expect(type).toBe('message')
      handle({ data: { imageData: pixels(2, 2, [0, 0, 0, 0]), tolerance: 0 } })
      handle({ data: { imageData: pixels(2, 2, [0, 1, 0, 255]), tolerance: 0 } })
      handle({ data: undefined })
      expect(answers).toEqual([true, false, false])
    } finally {
      vi.unstubAllGlobals()
    }
  })
})

// A worker stand-in: answers with `answer(message)` on a later task, or
// fails to load when `loads` is false. A message crosses as it would to a
// worker: cloned, its transferred buffers handed over (the page's copies are
// then empty).
function fakeWorker({ answer = () => true, loads = true } = {}) {
  const made = []
  const create = () => {
    const worker = {
      posted: [],
      transferred: [],
      terminated: false,
      onmessage: null,
      onerror: null,
      postMessage(message, transfer = []) {
        const received = structuredClone(message, { transfer })
        worker.posted.push(received)
        worker.transferred.push(transfer)
        setTimeout(() => {
          if (worker.terminated) return
          if (loads) worker.onmessage?.({ data: answer(received) })
          else worker.onerror?.({ message: 'failed to load', preventDefault() {} })
        }, 0)
      },
      terminate() {
        worker.terminated = true
      },
    }
    made.push(worker)
    return worker
  }
  return { create, made }
}

describe('the walk in a worker', () => {
  it('hands the pixels to a new worker with the tolerance and ends it after its answer', async () => {
    const workers = fakeWorker({ answer: (message) => answerMaskCheck(message) })
    const black = pixels(3, 3, [0, 0, 0, 255])
    const expected = black.slice()
    expect(await walkInWorker(black, 0, () => null, workers.create)).toBe(true)
    expect(await walkInWorker(withPixel(expected, 4, [1, 0, 0, 255]), 0, () => null, workers.create)).toBe(false)
    expect(workers.made).toHaveLength(2)
    expect(workers.made.every((worker) => worker.terminated)).toBe(true)
    const [message] = workers.made[0].posted
    expect(message.tolerance).toBe(0)
    expect(Array.from(message.imageData)).toEqual(Array.from(expected))
  })

  it('transfers the pixels’ buffer instead of copying it on the page', async () => {
    const workers = fakeWorker({ answer: (message) => answerMaskCheck(message) })
    const bytes = pixels(64, 64, [0, 0, 0, 255])
    const buffer = bytes.buffer
    expect(await walkInWorker(bytes, 0, () => null, workers.create)).toBe(true)
    expect(workers.made[0].transferred).toEqual([[buffer]])
    // Handed over: the page's view of it is empty now.
    expect(bytes.length).toBe(0)
    expect(workers.made[0].posted[0].imageData.length).toBe(64 * 64 * 4)
  })

  it('takes only true as all black', async () => {
    const workers = fakeWorker({ answer: () => 'true' })
    expect(await walkInWorker(pixels(1, 1, [0, 0, 0, 255]), 0, () => null, workers.create)).toBe(false)
  })

  it.each([
    [
      'cannot be made',
      () => () => {
        throw new Error('Worker is not defined')
      },
    ],
    ['fails to load after the pixels were handed over', () => fakeWorker({ loads: false }).create],
  ])('walks in the page when the worker %s', async (_case, make) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const black = () => pixels(2, 2, [0, 0, 0, 255])
    const blue = () => pixels(2, 2, [0, 0, 9, 255])
    expect(await walkInWorker(black(), 0, black, make())).toBe(true)
    expect(await walkInWorker(blue(), 0, blue, make())).toBe(false)
    // Without fresh pixels to walk the mask does not count as black.
    expect(await walkInWorker(black(), 0, () => null, fakeWorker({ loads: false }).create)).toBe(false)
  })
})

describe('the mask check', () => {
  // Data URLs whose decode the page stands in for: `decodes` lists those that
  // decode whole, with their pixels.
  function pictures(decodes) {
    class FakeImage {
      set src(url) {
        this.url = url
        setTimeout(() => (url in decodes ? this.onload?.() : this.onerror?.()), 0)
      }
      get naturalWidth() {
        return decodes[this.url].width
      }
      get naturalHeight() {
        return decodes[this.url].height
      }
      decode() {
        return decodes[this.url].whole ? Promise.resolve() : Promise.reject(new Error('EncodingError'))
      }
    }
    vi.stubGlobal('Image', FakeImage)
    const drawn = []
    vi.spyOn(document, 'createElement').mockImplementation(() => ({
      getContext: () => ({
        drawImage: (image) => drawn.push(image.url),
        getImageData: () => ({ data: decodes[drawn.at(-1)].pixels() }),
      }),
    }))
    return drawn
  }
  afterEach(() => {
    vi.unstubAllGlobals()
    vi.restoreAllMocks()
  })

  const BLACK = 'data:image/png;base64,QkxBQ0s='
  const CUT = 'data:image/png;base64,Q1VU'
  const table = {
    [BLACK]: { width: 2, height: 2, whole: true, pixels: () => pixels(2, 2, [0, 0, 0, 255]) },
    [CUT]: { width: 300, height: 200, whole: false, pixels: () => pixels(300, 200, [0, 0, 0, 0]) },
  }

  it('lets a worker that can decode take the data URL itself: the page neither draws the mask nor copies its pixels', async () => {
    const drawn = pictures(table)
    const workers = fakeWorker({ answer: (message) => ({ allBlack: message.picture === BLACK }) })
    expect(await inspectMask(BLACK, 0, { createWorker: workers.create, decodeInWorker: true })).toEqual({
      readable: true,
      allBlack: true,
    })
    expect(workers.made[0].posted).toEqual([{ picture: BLACK, tolerance: 0 }])
    expect(drawn).toEqual([])
  })

  it('takes the pixels on the page and hands them over where the worker cannot decode', async () => {
    const drawn = pictures(table)
    const workers = fakeWorker({
      answer: (message) => (message.picture ? { failed: 'no OffscreenCanvas' } : answerMaskCheck(message)),
    })
    expect(await inspectMask(BLACK, 0, { createWorker: workers.create, decodeInWorker: true })).toEqual({
      readable: true,
      allBlack: true,
    })
    expect(drawn).toEqual([BLACK])
    expect(workers.made[1].transferred[0]).toHaveLength(1)
    expect(await inspectMask(BLACK, 0, { createWorker: workers.create, decodeInWorker: false })).toEqual({
      readable: true,
      allBlack: true,
    })
    expect(workers.made).toHaveLength(3)
  })

  it('counts a picture cut after its header as unreadable, not as black', async () => {
    pictures(table)
    const workers = fakeWorker({ answer: () => ({ allBlack: true }) })
    expect(await inspectMask(CUT, 0, { createWorker: workers.create, decodeInWorker: true })).toEqual({
      readable: false,
    })
    expect(await imageSize(CUT)).toBe(null)
    expect(await imageSize(BLACK)).toEqual({ width: 2, height: 2 })
    expect(workers.made).toEqual([])
  })
})

describe('reading a local file by path', () => {
  beforeEach(() => {
    delete window.__standin
    bridge.resetBridge()
    vi.spyOn(console, 'error').mockImplementation(() => {})
  })
  afterEach(() => vi.restoreAllMocks())

  it.each([
    [
      'a Windows path',
      'windows',
      'C:\\Temp\\vellara\\mask.png',
      'C:/Temp/vellara/mask.png',
      'data:image/png;base64,AQID',
    ],
    [
      'a folder named with "\\" here',
      'linux',
      '/tmp/a\\b/mask.png',
      '/tmp/a\\b/mask.png',
      'data:image/png;base64,AQID',
    ],
    ['a plain path', 'linux', '/tmp/layer.jpg', '/tmp/layer.jpg', 'data:image/jpg;base64,AQID'],
    ['a suffix taken as written', 'linux', '/tmp/Layer.PNG', '/tmp/Layer.PNG', 'data:image/PNG;base64,AQID'],
  ])('%s', async (_case, os, path, read, url) => {
    window.__standin.osType = os
    window.__standin.files[read] = [1, 2, 3]
    expect(await readPathAsDataUrl(path)).toBe(url)
    expect(window.__standin.callsOf('shell|fs.fileUrl')).toEqual([{ path: read }])
  })

  it.each([
    ['a missing file', '/tmp/missing.png'],
    ['the empty path', ''],
    ['no path', undefined],
  ])('%s reads as null', async (_case, path) => {
    expect(await readPathAsDataUrl(path)).toBe(null)
  })

  it('asks the shell nothing for an empty path', async () => {
    await readPathAsDataUrl('')
    expect(window.__standin.calls).toEqual([])
  })

  it('reads a 4 MB file without throwing', async () => {
    const bytes = new Uint8Array(4_000_000).map((_, i) => (i * 7) & 0xff)
    window.__standin.files['/tmp/big.png'] = bytes
    const url = await readPathAsDataUrl('/tmp/big.png')
    expect(url.length).toBe('data:image/png;base64,'.length + Math.ceil(4_000_000 / 3) * 4)
  })
})
