// What each kind of task makes of its inputs. A job is a plain object (so it
// can cross into a worker thread); its result is a list of PNG files and,
// for style recognition, the recognition groups.
import { blurPlane, createImage, decodeImage, edges, maskWeights, mix, resize } from './image.mjs'
import { fillMasked } from './fill.mjs'
import { encodePng } from './png.mjs'
import { preprocess } from './preprocess.mjs'
import { styleIdentify } from './style.mjs'
import { textPicture } from './text_picture.mjs'

// Darkens the picture along the edges of each control image, so results
// visibly follow their control slots.
async function applyControls(img, controls = []) {
  for (const control of controls) {
    const source = resize(await decodeImage(control.image), img.width, img.height)
    const e = edges(source)
    const strength = Math.min(2, Math.max(0, control.weight ?? 1)) * 0.35
    for (let p = 0; p < e.length; p++) {
      const k = 1 - (strength * e[p]) / 255
      img.data[p * 4] *= k
      img.data[p * 4 + 1] *= k
      img.data[p * 4 + 2] *= k
    }
  }
  return img
}

async function generate(job) {
  const out = []
  for (let i = 0; i < job.count; i++) {
    out.push(
      await applyControls(
        textPicture({ width: job.width, height: job.height, prompt: job.prompt, seed: job.seed, index: i }),
        job.controls,
      ),
    )
  }
  return out
}

async function imageToImage(job) {
  const source = await decodeImage(job.source)
  const strength = 0.15 + 0.8 * job.strength
  const out = []
  let base = resize(source, job.width, job.height)
  for (let i = 0; i < job.count; i++) {
    const picture = textPicture({ width: job.width, height: job.height, prompt: job.prompt, seed: job.seed, index: i })
    let result = await applyControls(mix(base, picture, strength), job.controls)
    // Loopback: each result is the reference of the next one.
    if (job.loopback) base = result
    if (job.enlarge) result = resize(result, job.width * 2, job.height * 2)
    out.push(result)
  }
  return out
}

async function redraw(job) {
  const layer = resize(await decodeImage(job.source), job.width, job.height)
  const weights = maskWeights(resize(await decodeImage(job.mask), job.width, job.height))
  const strength = 0.35 + 0.65 * job.strength
  const out = []
  for (let i = 0; i < job.count; i++) {
    const picture = await applyControls(
      textPicture({ width: job.width, height: job.height, prompt: job.prompt, seed: job.seed, index: i }),
      job.controls,
    )
    const result = createImage(job.width, job.height)
    for (let p = 0; p < weights.length; p++) {
      const t = weights[p] * strength
      for (let k = 0; k < 3; k++) result.data[p * 4 + k] = layer.data[p * 4 + k] * (1 - t) + picture.data[p * 4 + k] * t
      result.data[p * 4 + 3] = layer.data[p * 4 + 3]
    }
    out.push(result)
  }
  return out
}

async function erase(job) {
  const source = await decodeImage(job.source)
  const weights = maskWeights(resize(await decodeImage(job.mask), source.width, source.height))
  return [fillMasked(source, weights)]
}

export function expandedSize(width, height, horizontal, vertical) {
  return { width: Math.round(width * horizontal), height: Math.round(height * vertical) }
}

async function expand(job) {
  const source = await decodeImage(job.source)
  const { width, height } = expandedSize(source.width, source.height, job.horizontal, job.vertical)
  const left = Math.floor((width - source.width) / 2)
  const top = Math.floor((height - source.height) / 2)
  // Edge extension of the source over the new canvas, then a blurred copy
  // that takes over with the distance from the original.
  const stretched = createImage(width, height)
  for (let y = 0; y < height; y++) {
    const sy = Math.min(source.height - 1, Math.max(0, y - top))
    for (let x = 0; x < width; x++) {
      const sx = Math.min(source.width - 1, Math.max(0, x - left))
      const s = (sy * source.width + sx) * 4
      const o = (y * width + x) * 4
      stretched.data[o] = source.data[s]
      stretched.data[o + 1] = source.data[s + 1]
      stretched.data[o + 2] = source.data[s + 2]
    }
  }
  const blurred = [0, 1, 2].map((k) => {
    const plane = new Float32Array(width * height)
    for (let p = 0; p < plane.length; p++) plane[p] = stretched.data[p * 4 + k]
    return blurPlane(plane, width, height, Math.max(2, Math.round(Math.min(width, height) / 40)))
  })
  const out = []
  for (let i = 0; i < job.count; i++) {
    const picture = textPicture({ width, height, prompt: job.prompt || 'expand', seed: job.seed, index: i })
    const result = createImage(width, height)
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        const o = (y * width + x) * 4
        const inside = x >= left && x < left + source.width && y >= top && y < top + source.height
        if (inside) {
          const s = ((y - top) * source.width + (x - left)) * 4
          result.data[o] = source.data[s]
          result.data[o + 1] = source.data[s + 1]
          result.data[o + 2] = source.data[s + 2]
          continue
        }
        const dx = Math.max(left - x, x - (left + source.width - 1), 0)
        const dy = Math.max(top - y, y - (top + source.height - 1), 0)
        const t = Math.min(1, Math.hypot(dx, dy) / 40)
        for (let k = 0; k < 3; k++) {
          const smooth = stretched.data[o + k] * (1 - t) + blurred[k][y * width + x] * t
          result.data[o + k] = smooth * (1 - 0.25 * t) + picture.data[o + k] * 0.25 * t
        }
      }
    }
    out.push(result)
  }
  return out
}

async function upscale(job) {
  const source = await decodeImage(job.source)
  return [resize(source, source.width * job.factor, source.height * job.factor)]
}

const KINDS = { generate, imageToImage, redraw, erase, expand, upscale, preprocess }

// Runs one job; returns { images: [PNG bytes], json }.
export async function runJob(job) {
  if (job.kind === 'styleIdentify') return styleIdentify(job)
  const make = KINDS[job.kind]
  if (!make) throw new Error(`job kind ${job.kind} is unknown`)
  const rasters = await make(job)
  return { images: rasters.map((r) => encodePng(r)), json: null }
}
