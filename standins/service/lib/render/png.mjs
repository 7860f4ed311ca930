// PNG reading and writing for the pictures the service takes in and hands
// out. Reading covers every colour type, bit depth and interlacing a PNG may
// use; writing emits 8-bit RGB or RGBA with the "Sub" row filter.
import zlib from 'node:zlib'

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])

const CRC_TABLE = (() => {
  const table = new Uint32Array(256)
  for (let n = 0; n < 256; n++) {
    let c = n
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
    table[n] = c >>> 0
  }
  return table
})()

function crc32(bytes) {
  let c = 0xffffffff
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}

export function isPng(bytes) {
  return bytes.length >= 8 && SIGNATURE.equals(Buffer.from(bytes.subarray(0, 8)))
}

// Channels per pixel of each colour type.
const CHANNELS = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }

// Adam7 passes: start column, start row, column step, row step.
const ADAM7 = [
  [0, 0, 8, 8],
  [4, 0, 8, 8],
  [0, 4, 4, 8],
  [2, 0, 4, 4],
  [0, 2, 2, 4],
  [1, 0, 2, 2],
  [0, 1, 1, 2],
]

function paeth(a, b, c) {
  const p = a + b - c
  const pa = Math.abs(p - a)
  const pb = Math.abs(p - b)
  const pc = Math.abs(p - c)
  if (pa <= pb && pa <= pc) return a
  return pb <= pc ? b : c
}

// Undoes the row filters of one (sub)image in place and returns its rows.
function unfilter(data, offset, width, height, bitsPerPixel) {
  const stride = Math.ceil((width * bitsPerPixel) / 8)
  const bpp = Math.max(1, bitsPerPixel >> 3)
  const rows = []
  let prev = new Uint8Array(stride)
  let pos = offset
  for (let y = 0; y < height; y++) {
    if (pos + 1 + stride > data.length) throw new Error('PNG image data is truncated')
    const filter = data[pos]
    const row = Uint8Array.from(data.subarray(pos + 1, pos + 1 + stride))
    pos += 1 + stride
    for (let x = 0; x < stride; x++) {
      const a = x >= bpp ? row[x - bpp] : 0
      const b = prev[x]
      const c = x >= bpp ? prev[x - bpp] : 0
      switch (filter) {
        case 0:
          break
        case 1:
          row[x] = (row[x] + a) & 0xff
          break
        case 2:
          row[x] = (row[x] + b) & 0xff
          break
        case 3:
          row[x] = (row[x] + ((a + b) >> 1)) & 0xff
          break
        case 4:
          row[x] = (row[x] + paeth(a, b, c)) & 0xff
          break
        default:
          throw new Error(`PNG row filter ${filter} is unknown`)
      }
    }
    rows.push(row)
    prev = row
  }
  return { rows, end: pos }
}

// Reads sample i (0-based, counted in samples) of a row at the given depth,
// scaled to 0..255.
function sample(row, i, depth) {
  if (depth === 8) return row[i]
  if (depth === 16) return row[i * 2]
  const perByte = 8 / depth
  const byte = row[Math.floor(i / perByte)]
  const shift = 8 - depth * ((i % perByte) + 1)
  const v = (byte >> shift) & ((1 << depth) - 1)
  return Math.round((v * 255) / ((1 << depth) - 1))
}

function rawSample(row, i, depth) {
  if (depth === 8) return row[i]
  if (depth === 16) return (row[i * 2] << 8) | row[i * 2 + 1]
  const perByte = 8 / depth
  const byte = row[Math.floor(i / perByte)]
  const shift = 8 - depth * ((i % perByte) + 1)
  return (byte >> shift) & ((1 << depth) - 1)
}

export function decodePng(input) {
  const bytes = Buffer.from(input.buffer, input.byteOffset, input.byteLength)
  if (!isPng(bytes)) throw new Error('not a PNG file')
  let pos = 8
  let header = null
  let palette = null
  let transparency = null
  const idat = []
  while (pos + 8 <= bytes.length) {
    const length = bytes.readUInt32BE(pos)
    const type = bytes.toString('latin1', pos + 4, pos + 8)
    const body = bytes.subarray(pos + 8, pos + 8 + length)
    if (body.length !== length) throw new Error(`PNG chunk ${type} is truncated`)
    pos += 12 + length
    if (type === 'IHDR') {
      header = {
        width: body.readUInt32BE(0),
        height: body.readUInt32BE(4),
        depth: body[8],
        colorType: body[9],
        interlace: body[12],
      }
    } else if (type === 'PLTE') palette = body
    else if (type === 'tRNS') transparency = body
    else if (type === 'IDAT') idat.push(body)
    else if (type === 'IEND') break
  }
  if (!header) throw new Error('PNG has no IHDR chunk')
  const { width, height, depth, colorType, interlace } = header
  const channels = CHANNELS[colorType]
  if (!channels) throw new Error(`PNG colour type ${colorType} is unknown`)
  if (width === 0 || height === 0) throw new Error('PNG has no pixels')
  if (width * height > 64 * 1024 * 1024) throw new Error('PNG is too large')
  if (colorType === 3 && !palette) throw new Error('PNG palette is missing')
  const data = zlib.inflateSync(Buffer.concat(idat))
  const out = new Uint8Array(width * height * 4)
  const bitsPerPixel = channels * depth

  const put = (row, i, x, y) => {
    const o = (y * width + x) * 4
    if (colorType === 3) {
      const index = rawSample(row, i, depth)
      out[o] = palette[index * 3] ?? 0
      out[o + 1] = palette[index * 3 + 1] ?? 0
      out[o + 2] = palette[index * 3 + 2] ?? 0
      out[o + 3] = transparency && index < transparency.length ? transparency[index] : 255
      return
    }
    const base = i * channels
    if (colorType === 0 || colorType === 4) {
      const g = sample(row, base, depth)
      out[o] = out[o + 1] = out[o + 2] = g
      out[o + 3] = colorType === 4 ? sample(row, base + 1, depth) : 255
      if (colorType === 0 && transparency && transparency.length >= 2) {
        if (rawSample(row, base, depth) === transparency.readUInt16BE(0)) out[o + 3] = 0
      }
    } else {
      out[o] = sample(row, base, depth)
      out[o + 1] = sample(row, base + 1, depth)
      out[o + 2] = sample(row, base + 2, depth)
      out[o + 3] = colorType === 6 ? sample(row, base + 3, depth) : 255
      if (colorType === 2 && transparency && transparency.length >= 6) {
        const r = rawSample(row, base, depth)
        const g = rawSample(row, base + 1, depth)
        const b = rawSample(row, base + 2, depth)
        if (
          r === transparency.readUInt16BE(0) &&
          g === transparency.readUInt16BE(2) &&
          b === transparency.readUInt16BE(4)
        )
          out[o + 3] = 0
      }
    }
  }

  if (interlace === 0) {
    const { rows } = unfilter(data, 0, width, height, bitsPerPixel)
    for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) put(rows[y], x, x, y)
  } else {
    let offset = 0
    for (const [x0, y0, dx, dy] of ADAM7) {
      const pw = Math.ceil((width - x0) / dx)
      const ph = Math.ceil((height - y0) / dy)
      if (pw <= 0 || ph <= 0) continue
      const { rows, end } = unfilter(data, offset, pw, ph, bitsPerPixel)
      offset = end
      for (let j = 0; j < ph; j++) for (let i = 0; i < pw; i++) put(rows[j], i, x0 + i * dx, y0 + j * dy)
    }
  }
  return { width, height, data: out }
}

function chunk(type, body) {
  const head = Buffer.alloc(8)
  head.writeUInt32BE(body.length, 0)
  head.write(type, 4, 'latin1')
  const crc = Buffer.alloc(4)
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), body])), 0)
  return Buffer.concat([head, body, crc])
}

// Encodes an RGBA raster; opaque rasters are written as RGB, which keeps
// the large upscaled results a quarter smaller.
export function encodePng({ width, height, data }) {
  let opaque = true
  for (let i = 3; i < data.length; i += 4) {
    if (data[i] !== 255) {
      opaque = false
      break
    }
  }
  const channels = opaque ? 3 : 4
  const stride = width * channels
  const raw = Buffer.alloc((stride + 1) * height)
  for (let y = 0; y < height; y++) {
    const rowStart = y * (stride + 1)
    raw[rowStart] = 1
    let prevR = 0,
      prevG = 0,
      prevB = 0,
      prevA = 0
    for (let x = 0; x < width; x++) {
      const s = (y * width + x) * 4
      const o = rowStart + 1 + x * channels
      raw[o] = (data[s] - prevR) & 0xff
      raw[o + 1] = (data[s + 1] - prevG) & 0xff
      raw[o + 2] = (data[s + 2] - prevB) & 0xff
      prevR = data[s]
      prevG = data[s + 1]
      prevB = data[s + 2]
      if (channels === 4) {
        raw[o + 3] = (data[s + 3] - prevA) & 0xff
        prevA = data[s + 3]
      }
    }
  }
  const ihdr = Buffer.alloc(13)
  ihdr.writeUInt32BE(width, 0)
  ihdr.writeUInt32BE(height, 4)
  ihdr[8] = 8
  ihdr[9] = opaque ? 2 : 6
  return Buffer.concat([
    SIGNATURE,
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw, { level: 4 })),
    chunk('IEND', Buffer.alloc(0)),
  ])
}
