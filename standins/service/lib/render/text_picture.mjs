// Pictures made from a prompt: the prompt picks the palette, the prompt with
// the seed and the picture's index places the shapes, and the prompt's Latin
// words are printed on it. The same inputs always give the same picture.
import { createImage, hsl } from './image.mjs'
import { drawText, wrap, GLYPH_HEIGHT, GLYPH_WIDTH } from './font.mjs'

// FNV-1a over the UTF-8 bytes.
export function hash32(text) {
  let h = 0x811c9dc5
  for (const byte of Buffer.from(String(text), 'utf8')) {
    h ^= byte
    h = Math.imul(h, 0x01000193) >>> 0
  }
  return h >>> 0
}

// Mulberry32: a small seeded generator of numbers in [0, 1).
export function seededRandom(seed) {
  let a = seed >>> 0
  return () => {
    a = (a + 0x6d2b79f5) >>> 0
    let t = a
    t = Math.imul(t ^ (t >>> 15), t | 1)
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296
  }
}

function paintDisc(img, cx, cy, radius, color, alpha) {
  const x0 = Math.max(0, Math.floor(cx - radius))
  const x1 = Math.min(img.width - 1, Math.ceil(cx + radius))
  const y0 = Math.max(0, Math.floor(cy - radius))
  const y1 = Math.min(img.height - 1, Math.ceil(cy + radius))
  for (let y = y0; y <= y1; y++) {
    for (let x = x0; x <= x1; x++) {
      const d = Math.hypot(x - cx, y - cy) / radius
      if (d >= 1) continue
      // Soft rim: full strength inside 70 % of the radius, fading outside.
      const a = alpha * Math.min(1, (1 - d) / 0.3)
      const o = (y * img.width + x) * 4
      img.data[o] = img.data[o] * (1 - a) + color[0] * a
      img.data[o + 1] = img.data[o + 1] * (1 - a) + color[1] * a
      img.data[o + 2] = img.data[o + 2] * (1 - a) + color[2] * a
    }
  }
}

export function textPicture({ width, height, prompt, seed, index }) {
  const base = hash32(prompt)
  const random = seededRandom(hash32(`${prompt}\u0000${seed}\u0000${index}`))
  const hue0 = base % 360
  const hue1 = (hue0 + 60 + random() * 120) % 360
  const top = hsl(hue0, 0.55, 0.72)
  const bottom = hsl(hue1, 0.6, 0.3)
  const img = createImage(width, height)
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const t = Math.min(1, Math.max(0, (y / height) * 0.8 + (x / width) * 0.2))
      const o = (y * width + x) * 4
      img.data[o] = top[0] * (1 - t) + bottom[0] * t
      img.data[o + 1] = top[1] * (1 - t) + bottom[1] * t
      img.data[o + 2] = top[2] * (1 - t) + bottom[2] * t
    }
  }
  const short = Math.min(width, height)
  const discs = 6 + Math.floor(random() * 8)
  for (let i = 0; i < discs; i++) {
    const color = hsl((hue0 + random() * 120 - 60 + 360) % 360, 0.6, 0.3 + random() * 0.5)
    paintDisc(img, random() * width, random() * height, short * (0.06 + random() * 0.25), color, 0.25 + random() * 0.4)
  }
  const scale = Math.max(1, Math.floor(short / 200))
  const margin = 4 * scale
  const maxChars = Math.max(1, Math.floor((width - 2 * margin) / (GLYPH_WIDTH * scale)))
  const lines = wrap(prompt, maxChars).slice(0, 3)
  lines.forEach((line, i) => {
    const y = margin + i * GLYPH_HEIGHT * scale
    drawText(img, line, margin + scale, y + scale, scale, [0, 0, 0])
    drawText(img, line, margin, y, scale, [255, 255, 255])
  })
  const footer = `#${index + 1} ${width}X${height}`
  const fy = height - margin - 7 * scale
  drawText(img, footer, margin + scale, fy + scale, scale, [0, 0, 0])
  drawText(img, footer, margin, fy, scale, [255, 255, 255])
  return img
}
