// RGBA rasters and the few operations the generated pictures are made of.
import { decodePng, isPng } from './png.mjs'

export function createImage(width, height, fill = [0, 0, 0, 255]) {
  const data = new Uint8Array(width * height * 4)
  for (let i = 0; i < data.length; i += 4) {
    data[i] = fill[0]
    data[i + 1] = fill[1]
    data[i + 2] = fill[2]
    data[i + 3] = fill[3]
  }
  return { width, height, data }
}

// The kind of picture a byte string holds, judged by its first bytes.
export function sniffImageType(bytes) {
  if (isPng(bytes)) return 'png'
  if (bytes.length >= 3 && bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) return 'jpeg'
  const head = Buffer.from(bytes.subarray(0, 12)).toString('latin1')
  if (head.startsWith('GIF87a') || head.startsWith('GIF89a')) return 'gif'
  if (head.startsWith('RIFF') && head.slice(8, 12) === 'WEBP') return 'webp'
  if (head.startsWith('BM')) return 'bmp'
  return null
}

export const MEDIA_TYPES = {
  png: 'image/png',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  bmp: 'image/bmp',
}

// Whether the service can read the pixels of a picture of this kind.
export function isDecodable(type) {
  return type === 'png' || type === 'jpeg'
}

export async function decodeImage(bytes) {
  const type = sniffImageType(bytes)
  if (type === 'png') return decodePng(bytes)
  if (type === 'jpeg') {
    let jpeg
    try {
      jpeg = (await import('jpeg-js')).default
    } catch {
      throw new Error('JPEG pictures need the jpeg-js package: run npm ci in standins/service')
    }
    const img = jpeg.decode(bytes, {
      useTArray: true,
      formatAsRGBA: true,
      maxResolutionInMP: 64,
      maxMemoryUsageInMB: 1024,
    })
    return { width: img.width, height: img.height, data: img.data }
  }
  throw new Error(`pictures of type ${type ?? 'unknown'} cannot be read; use PNG or JPEG`)
}

function clampByte(v) {
  return v < 0 ? 0 : v > 255 ? 255 : Math.round(v)
}

// Bilinear sampling for enlargements, box averaging for reductions, so both
// directions look like a real resampler's output.
export function resize(src, width, height) {
  if (src.width === width && src.height === height) return { width, height, data: Uint8Array.from(src.data) }
  const out = new Uint8Array(width * height * 4)
  const sx = src.width / width
  const sy = src.height / height
  if (sx <= 1 && sy <= 1) {
    for (let y = 0; y < height; y++) {
      const fy = Math.min(src.height - 1, Math.max(0, (y + 0.5) * sy - 0.5))
      const y0 = Math.floor(fy)
      const y1 = Math.min(src.height - 1, y0 + 1)
      const wy = fy - y0
      for (let x = 0; x < width; x++) {
        const fx = Math.min(src.width - 1, Math.max(0, (x + 0.5) * sx - 0.5))
        const x0 = Math.floor(fx)
        const x1 = Math.min(src.width - 1, x0 + 1)
        const wx = fx - x0
        const a = (y0 * src.width + x0) * 4
        const b = (y0 * src.width + x1) * 4
        const c = (y1 * src.width + x0) * 4
        const d = (y1 * src.width + x1) * 4
        const o = (y * width + x) * 4
        for (let k = 0; k < 4; k++) {
          const top = src.data[a + k] * (1 - wx) + src.data[b + k] * wx
          const bottom = src.data[c + k] * (1 - wx) + src.data[d + k] * wx
          out[o + k] = clampByte(top * (1 - wy) + bottom * wy)
        }
      }
    }
    return { width, height, data: out }
  }
  for (let y = 0; y < height; y++) {
    const ya = Math.floor(y * sy)
    const yb = Math.max(ya + 1, Math.min(src.height, Math.floor((y + 1) * sy)))
    for (let x = 0; x < width; x++) {
      const xa = Math.floor(x * sx)
      const xb = Math.max(xa + 1, Math.min(src.width, Math.floor((x + 1) * sx)))
      const sum = [0, 0, 0, 0]
      for (let yy = ya; yy < yb; yy++) {
        for (let xx = xa; xx < xb; xx++) {
          const i = (yy * src.width + xx) * 4
          sum[0] += src.data[i]
          sum[1] += src.data[i + 1]
          sum[2] += src.data[i + 2]
          sum[3] += src.data[i + 3]
        }
      }
      const n = (yb - ya) * (xb - xa)
      const o = (y * width + x) * 4
      for (let k = 0; k < 4; k++) out[o + k] = clampByte(sum[k] / n)
    }
  }
  return { width, height, data: out }
}

// Mixes b over a with weight t (0: a alone, 1: b alone); same sizes.
export function mix(a, b, t) {
  const out = new Uint8Array(a.data.length)
  for (let i = 0; i < out.length; i++) out[i] = clampByte(a.data[i] * (1 - t) + b.data[i] * t)
  return { width: a.width, height: a.height, data: out }
}

export function luminance(img) {
  const out = new Float32Array(img.width * img.height)
  for (let i = 0, p = 0; p < out.length; i += 4, p++) {
    out[p] = 0.299 * img.data[i] + 0.587 * img.data[i + 1] + 0.114 * img.data[i + 2]
  }
  return out
}

// Sobel gradient magnitude of the luminance, 0..255 per pixel.
export function edges(img) {
  const { width, height } = img
  const lum = luminance(img)
  const out = new Float32Array(width * height)
  const at = (x, y) => lum[Math.min(height - 1, Math.max(0, y)) * width + Math.min(width - 1, Math.max(0, x))]
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const gx =
        at(x + 1, y - 1) + 2 * at(x + 1, y) + at(x + 1, y + 1) - at(x - 1, y - 1) - 2 * at(x - 1, y) - at(x - 1, y + 1)
      const gy =
        at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1) - at(x - 1, y - 1) - 2 * at(x, y - 1) - at(x + 1, y - 1)
      out[y * width + x] = Math.min(255, Math.hypot(gx, gy) / 4)
    }
  }
  return out
}

// Box blur of a single-channel plane, radius r, separable.
export function blurPlane(plane, width, height, r) {
  const tmp = new Float32Array(plane.length)
  const out = new Float32Array(plane.length)
  for (let y = 0; y < height; y++) {
    let acc = 0
    for (let x = -r; x <= r; x++) acc += plane[y * width + Math.min(width - 1, Math.max(0, x))]
    for (let x = 0; x < width; x++) {
      tmp[y * width + x] = acc / (2 * r + 1)
      acc += plane[y * width + Math.min(width - 1, x + r + 1)] - plane[y * width + Math.max(0, x - r)]
    }
  }
  for (let x = 0; x < width; x++) {
    let acc = 0
    for (let y = -r; y <= r; y++) acc += tmp[Math.min(height - 1, Math.max(0, y)) * width + x]
    for (let y = 0; y < height; y++) {
      out[y * width + x] = acc / (2 * r + 1)
      acc += tmp[Math.min(height - 1, y + r + 1) * width + x] - tmp[Math.max(0, y - r) * width + x]
    }
  }
  return out
}

export function planeToImage(plane, width, height, map = (v) => [v, v, v]) {
  const out = new Uint8Array(width * height * 4)
  for (let p = 0; p < plane.length; p++) {
    const [r, g, b] = map(plane[p])
    out[p * 4] = clampByte(r)
    out[p * 4 + 1] = clampByte(g)
    out[p * 4 + 2] = clampByte(b)
    out[p * 4 + 3] = 255
  }
  return { width, height, data: out }
}

// Mask weight per pixel, 0..1: white (and opaque) marks the area.
export function maskWeights(mask) {
  const out = new Float32Array(mask.width * mask.height)
  for (let p = 0, i = 0; p < out.length; p++, i += 4) {
    const lum = 0.299 * mask.data[i] + 0.587 * mask.data[i + 1] + 0.114 * mask.data[i + 2]
    out[p] = (lum / 255) * (mask.data[i + 3] / 255)
  }
  return out
}

export function hsl(h, s, l) {
  const a = s * Math.min(l, 1 - l)
  const f = (n) => {
    const k = (n + h / 30) % 12
    return 255 * (l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1)))
  }
  return [f(0), f(8), f(4)]
}

export function meanColor(img) {
  let r = 0,
    g = 0,
    b = 0
  const n = img.width * img.height
  for (let i = 0; i < img.data.length; i += 4) {
    r += img.data[i]
    g += img.data[i + 1]
    b += img.data[i + 2]
  }
  return [r / n, g / n, b / n]
}

// Width and height read from a PNG or JPEG header, without decoding.
export function imageSize(bytes) {
  const b = Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength)
  const type = sniffImageType(b)
  if (type === 'png') return b.length >= 24 ? { width: b.readUInt32BE(16), height: b.readUInt32BE(20) } : null
  if (type !== 'jpeg') return null
  let pos = 2
  while (pos + 9 < b.length) {
    if (b[pos] !== 0xff) return null
    const marker = b[pos + 1]
    if (marker === 0xff) {
      pos += 1
      continue
    }
    const length = b.readUInt16BE(pos + 2)
    // Start-of-frame markers C0..CF, except DHT (C4), JPG (C8) and DAC (CC).
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      return { width: b.readUInt16BE(pos + 7), height: b.readUInt16BE(pos + 5) }
    }
    pos += 2 + length
  }
  return null
}
