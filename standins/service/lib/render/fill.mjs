// Filling a masked area from the pixels around it.

function sampleBilinear(level, fx, fy, k) {
  const x0 = Math.min(level.w - 1, Math.max(0, Math.floor(fx)))
  const y0 = Math.min(level.h - 1, Math.max(0, Math.floor(fy)))
  const x1 = Math.min(level.w - 1, x0 + 1)
  const y1 = Math.min(level.h - 1, y0 + 1)
  const wx = Math.min(1, Math.max(0, fx - x0))
  const wy = Math.min(1, Math.max(0, fy - y0))
  const at = (x, y) => level.colour[(y * level.w + x) * 3 + k]
  return (at(x0, y0) * (1 - wx) + at(x1, y0) * wx) * (1 - wy) + (at(x0, y1) * (1 - wx) + at(x1, y1) * wx) * wy
}

// Push-pull fill: the masked pixels take the colour the unmasked pixels
// around them give at ever coarser scales, so the hole closes smoothly.
export function fillMasked(img, fillWeights) {
  const levels = []
  let w = img.width
  let h = img.height
  let sum = new Float32Array(w * h * 3)
  let wt = new Float32Array(w * h)
  for (let p = 0; p < w * h; p++) {
    const known = fillWeights[p] < 0.5 ? 1 : 0
    wt[p] = known
    for (let k = 0; k < 3; k++) sum[p * 3 + k] = img.data[p * 4 + k] * known
  }
  levels.push({ w, h, sum, wt })
  while (w > 1 || h > 1) {
    const w2 = Math.ceil(w / 2)
    const h2 = Math.ceil(h / 2)
    const sum2 = new Float32Array(w2 * h2 * 3)
    const wt2 = new Float32Array(w2 * h2)
    for (let y = 0; y < h; y++) {
      for (let x = 0; x < w; x++) {
        const q = (y >> 1) * w2 + (x >> 1)
        const p = y * w + x
        wt2[q] += wt[p]
        for (let k = 0; k < 3; k++) sum2[q * 3 + k] += sum[p * 3 + k]
      }
    }
    w = w2
    h = h2
    sum = sum2
    wt = wt2
    levels.push({ w, h, sum, wt })
  }
  let coarse = null
  for (let l = levels.length - 1; l >= 0; l--) {
    const { w: lw, h: lh, sum: ls, wt: lwt } = levels[l]
    const colour = new Float32Array(lw * lh * 3)
    for (let y = 0; y < lh; y++) {
      for (let x = 0; x < lw; x++) {
        const p = y * lw + x
        const c = Math.min(1, lwt[p])
        for (let k = 0; k < 3; k++) {
          const own = lwt[p] > 0 ? ls[p * 3 + k] / lwt[p] : 0
          const parent = coarse ? sampleBilinear(coarse, (x + 0.5) / 2 - 0.5, (y + 0.5) / 2 - 0.5, k) : 128
          colour[p * 3 + k] = c * own + (1 - c) * parent
        }
      }
    }
    coarse = { w: lw, h: lh, colour }
  }
  const out = { width: img.width, height: img.height, data: Uint8Array.from(img.data) }
  for (let p = 0; p < fillWeights.length; p++) {
    if (fillWeights[p] < 0.5) continue
    for (let k = 0; k < 3; k++) out.data[p * 4 + k] = Math.round(coarse.colour[p * 3 + k])
    out.data[p * 4 + 3] = 255
  }
  return out
}
