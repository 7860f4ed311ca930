// RGBA pixel buffers for the simulated document: decoding the image files a
// script opens, the few pixel operations the editor scripts cause, and PNG
// encoding for saved files and the persisted layers.
import { createRequire } from 'node:module'

// The codecs load only when a run touches pixels: most script runs never do,
// and loading them costs more than the rest of a short run.
const require = createRequire(import.meta.url)
const png = () => require('pngjs').PNG
const jpeg = () => require('jpeg-js')

const pngSignature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])

export class Raster {
  constructor(width, height, data) {
    this.width = width
    this.height = height
    this.data = data ?? Buffer.alloc(width * height * 4)
  }

  static decode(buffer) {
    if (buffer.subarray(0, 8).equals(pngSignature)) {
      const image = png().sync.read(buffer)
      return new Raster(image.width, image.height, Buffer.from(image.data))
    }
    if (buffer[0] === 0xff && buffer[1] === 0xd8) {
      const image = jpeg().decode(buffer, { useTArray: true, formatAsRGBA: true })
      return new Raster(image.width, image.height, Buffer.from(image.data))
    }
    throw new Error('not a PNG or JPEG image')
  }

  static filled(width, height, [r, g, b, a]) {
    const raster = new Raster(width, height)
    for (let i = 0; i < raster.data.length; i += 4) {
      raster.data[i] = r
      raster.data[i + 1] = g
      raster.data[i + 2] = b
      raster.data[i + 3] = a
    }
    return raster
  }

  encodePng() {
    const PNG = png()
    const image = new PNG({ width: this.width, height: this.height })
    this.data.copy(image.data)
    return PNG.sync.write(image)
  }

  pixel(x, y) {
    if (x < 0 || y < 0 || x >= this.width || y >= this.height) return [0, 0, 0, 0]
    const i = (y * this.width + x) * 4
    return [this.data[i], this.data[i + 1], this.data[i + 2], this.data[i + 3]]
  }

  setPixel(x, y, rgba) {
    if (x < 0 || y < 0 || x >= this.width || y >= this.height) return
    const i = (y * this.width + x) * 4
    this.data[i] = rgba[0]
    this.data[i + 1] = rgba[1]
    this.data[i + 2] = rgba[2]
    this.data[i + 3] = rgba[3]
  }

  // The part [left, top, right, bottom); pixels outside this raster come out transparent.
  crop([left, top, right, bottom]) {
    const out = new Raster(Math.max(0, right - left), Math.max(0, bottom - top))
    const fromX = Math.max(0, left)
    const toX = Math.min(this.width, right)
    if (toX <= fromX) return out
    for (let y = Math.max(0, top); y < Math.min(this.height, bottom); y++) {
      const start = (y * this.width + fromX) * 4
      this.data.copy(out.data, ((y - top) * out.width + (fromX - left)) * 4, start, start + (toX - fromX) * 4)
    }
    return out
  }

  // Nearest-neighbour scaling, enough for checking where a placed image went.
  resized(width, height) {
    const out = new Raster(width, height)
    for (let y = 0; y < height; y++) {
      const sy = Math.min(this.height - 1, Math.floor(((y + 0.5) * this.height) / height))
      for (let x = 0; x < width; x++) {
        const sx = Math.min(this.width - 1, Math.floor(((x + 0.5) * this.width) / width))
        out.setPixel(x, y, this.pixel(sx, sy))
      }
    }
    return out
  }

  // The smallest [left, top, right, bottom) holding every pixel that is not
  // fully transparent, or null for an empty raster.
  contentBox() {
    let left = this.width
    let top = this.height
    let right = 0
    let bottom = 0
    for (let y = 0; y < this.height; y++) {
      for (let x = 0; x < this.width; x++) {
        if (this.data[(y * this.width + x) * 4 + 3] === 0) continue
        left = Math.min(left, x)
        top = Math.min(top, y)
        right = Math.max(right, x + 1)
        bottom = Math.max(bottom, y + 1)
      }
    }
    return right > left ? [left, top, right, bottom] : null
  }

  isEmpty() {
    for (let i = 3; i < this.data.length; i += 4) if (this.data[i] !== 0) return false
    return true
  }

  // Draws `top` at (x, y) over this raster ("normal" blending).
  drawOver(top, x, y) {
    for (let ty = Math.max(0, -y); ty < Math.min(top.height, this.height - y); ty++) {
      for (let tx = Math.max(0, -x); tx < Math.min(top.width, this.width - x); tx++) {
        const si = (ty * top.width + tx) * 4
        const alpha = top.data[si + 3]
        if (alpha === 0) continue
        const di = ((y + ty) * this.width + (x + tx)) * 4
        if (alpha === 255) {
          this.data[di] = top.data[si]
          this.data[di + 1] = top.data[si + 1]
          this.data[di + 2] = top.data[si + 2]
          this.data[di + 3] = 255
        } else {
          this.setPixel(x + tx, y + ty, blend(this.pixel(x + tx, y + ty), top.pixel(tx, ty)))
        }
      }
    }
  }
}

function blend(dst, src) {
  const sa = src[3] / 255
  const da = dst[3] / 255
  const a = sa + da * (1 - sa)
  if (a === 0) return [0, 0, 0, 0]
  const channel = (i) => Math.round((src[i] * sa + dst[i] * da * (1 - sa)) / a)
  return [channel(0), channel(1), channel(2), Math.round(a * 255)]
}
