import assert from 'node:assert/strict'
import zlib from 'node:zlib'
import { describe, it } from 'node:test'
import jpeg from 'jpeg-js'
import { decodeImage, imageSize, resize, sniffImageType } from '../lib/render/image.mjs'
import { decodePng, encodePng } from '../lib/render/png.mjs'
import { expandedSize } from '../lib/render/modes.mjs'
import { textPicture } from '../lib/render/text_picture.mjs'

// A minimal PNG writer for fixtures of any colour type and depth: rows are
// given as byte arrays (already packed) and stored unfiltered.
function crc(bytes) {
  let c = ~0
  for (const b of bytes) {
    c ^= b
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
  }
  return ~c >>> 0
}
function chunk(type, body) {
  const out = Buffer.alloc(12 + body.length)
  out.writeUInt32BE(body.length, 0)
  out.write(type, 4, 'latin1')
  Buffer.from(body).copy(out, 8)
  out.writeUInt32BE(crc(out.subarray(4, 8 + body.length)), 8 + body.length)
  return out
}
function fixturePng({ width, height, depth, colorType, interlace = 0, scanlines, extra = [] }) {
  const ihdr = Buffer.alloc(13)
  ihdr.writeUInt32BE(width, 0)
  ihdr.writeUInt32BE(height, 4)
  ihdr[8] = depth
  ihdr[9] = colorType
  ihdr[12] = interlace
  const raw = Buffer.concat(scanlines.map((row) => Buffer.concat([Buffer.from([0]), Buffer.from(row)])))
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    ...extra,
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ])
}

const px = (img, x, y) => [...img.data.subarray((y * img.width + x) * 4, (y * img.width + x) * 4 + 4)]

describe('PNG reading', () => {
  it('reads the colour types and depths other programs write', () => {
    const cases = [
      {
        name: 'grey, 8 bits',
        png: fixturePng({ width: 2, height: 1, depth: 8, colorType: 0, scanlines: [[0, 200]] }),
        expect: [
          [0, 0, [0, 0, 0, 255]],
          [1, 0, [200, 200, 200, 255]],
        ],
      },
      {
        name: 'grey, 1 bit',
        png: fixturePng({ width: 9, height: 1, depth: 1, colorType: 0, scanlines: [[0b10100000, 0b10000000]] }),
        expect: [
          [0, 0, [255, 255, 255, 255]],
          [1, 0, [0, 0, 0, 255]],
          [2, 0, [255, 255, 255, 255]],
          [8, 0, [255, 255, 255, 255]],
        ],
      },
      {
        name: 'palette, 4 bits, with transparency',
        png: fixturePng({
          width: 2,
          height: 1,
          depth: 4,
          colorType: 3,
          scanlines: [[0x01]],
          extra: [chunk('PLTE', Buffer.from([255, 0, 0, 0, 0, 255])), chunk('tRNS', Buffer.from([128]))],
        }),
        expect: [
          [0, 0, [255, 0, 0, 128]],
          [1, 0, [0, 0, 255, 255]],
        ],
      },
      {
        name: 'RGB, 16 bits',
        png: fixturePng({
          width: 1,
          height: 1,
          depth: 16,
          colorType: 2,
          scanlines: [[0x12, 0x34, 0xab, 0xcd, 0xff, 0xff]],
        }),
        expect: [[0, 0, [0x12, 0xab, 0xff, 255]]],
      },
      {
        name: 'grey with alpha',
        png: fixturePng({ width: 1, height: 1, depth: 8, colorType: 4, scanlines: [[90, 10]] }),
        expect: [[0, 0, [90, 90, 90, 10]]],
      },
    ]
    for (const c of cases) {
      const img = decodePng(c.png)
      for (const [x, y, rgba] of c.expect) assert.deepEqual(px(img, x, y), rgba, `${c.name} at ${x},${y}`)
    }
  })

  it('reads interlaced pictures pass by pass', () => {
    // 3 x 3 RGBA, pixel (x, y) = [x * 80, y * 80, 7, 255]; Adam7 passes
    // that hold pixels here: 1 (0,0), 4 (2,0), 5 (0,2 and 2,2), 6 (1,0 and
    // 1,2), 7 (0..2,1).
    const p = (x, y) => [x * 80, y * 80, 7, 255]
    const scanlines = [
      p(0, 0),
      p(2, 0),
      [...p(0, 2), ...p(2, 2)],
      p(1, 0),
      p(1, 2),
      [...p(0, 1), ...p(1, 1), ...p(2, 1)],
    ]
    const img = decodePng(fixturePng({ width: 3, height: 3, depth: 8, colorType: 6, interlace: 1, scanlines }))
    for (let y = 0; y < 3; y++) for (let x = 0; x < 3; x++) assert.deepEqual(px(img, x, y), p(x, y), `${x},${y}`)
  })

  it('round-trips what it writes, opaque or not', () => {
    for (const alpha of [255, 100]) {
      const img = textPicture({ width: 37, height: 23, prompt: 'round trip', seed: 1, index: 0 })
      for (let i = 3; i < img.data.length; i += 4) img.data[i] = alpha
      assert.deepEqual(decodePng(encodePng(img)), img)
    }
  })

  it('refuses broken files with an error', () => {
    const good = encodePng(textPicture({ width: 8, height: 8, prompt: 'x', seed: 1, index: 0 }))
    assert.throws(() => decodePng(good.subarray(0, 40)))
    assert.throws(() => decodePng(Buffer.from('not a png')))
  })
})

describe('pictures in general', () => {
  it('reads JPEG pictures and the size in their header', async () => {
    const source = textPicture({ width: 48, height: 30, prompt: 'jpeg', seed: 3, index: 0 })
    const bytes = jpeg.encode({ width: 48, height: 30, data: Buffer.from(source.data) }, 90).data
    assert.equal(sniffImageType(bytes), 'jpeg')
    assert.deepEqual(imageSize(bytes), { width: 48, height: 30 })
    const img = await decodeImage(bytes)
    assert.deepEqual([img.width, img.height], [48, 30])
  })

  it('makes the same picture from the same prompt, seed and index only', () => {
    const base = { width: 64, height: 64, prompt: 'a cat', seed: 7, index: 0 }
    assert.deepEqual(textPicture(base), textPicture(base))
    for (const change of [{ prompt: 'a dog' }, { seed: 8 }, { index: 1 }])
      assert.notDeepEqual(textPicture({ ...base, ...change }), textPicture(base), JSON.stringify(change))
  })

  it('resizes both ways and keeps flat colour flat', () => {
    const flat = resize(resize({ width: 4, height: 4, data: new Uint8Array(64).fill(90) }, 13, 7), 3, 2)
    assert.deepEqual([flat.width, flat.height], [3, 2])
    assert.ok(flat.data.every((v) => v === 90))
  })

  it('extends by the ratios, rounding to whole pixels', () => {
    assert.deepEqual(expandedSize(333, 200, 1.25, 1.75), { width: 416, height: 350 })
  })
})
