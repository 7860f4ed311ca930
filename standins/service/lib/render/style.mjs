// Style recognition: catalogue entries ranked by how close their signature
// colour is to the picture's overall colour.
import { decodeImage, hsl, meanColor } from './image.mjs'
import { hash32 } from './text_picture.mjs'

function hueOf([r, g, b]) {
  const max = Math.max(r, g, b)
  const min = Math.min(r, g, b)
  if (max === min) return { hue: 0, light: max / 255, sat: 0 }
  const d = max - min
  let hue
  if (max === r) hue = ((g - b) / d) % 6
  else if (max === g) hue = (b - r) / d + 2
  else hue = (r - g) / d + 4
  return { hue: (hue * 60 + 360) % 360, light: (max + min) / 510, sat: d / 255 }
}

// Similarity of the picture's overall colour to each entry's signature
// colour (derived from its code), best first.
export function rankBySimilarity(colour, entries, limit) {
  const { hue, light } = hueOf(colour)
  return entries
    .map((entry) => {
      const signature = hueOf(
        hsl(hash32(entry.modelCustomCode) % 360, 0.6, 0.3 + (hash32(entry.modelCustomName) % 50) / 100),
      )
      const hueDistance = Math.min(Math.abs(hue - signature.hue), 360 - Math.abs(hue - signature.hue)) / 180
      const raw = 1 - hueDistance * 0.6 - Math.abs(light - signature.light) * 0.4
      return {
        modelCustomCode: entry.modelCustomCode,
        modelCustomName: entry.modelCustomName,
        similarity: Math.round(Math.min(0.98, Math.max(0.05, raw)) * 10000) / 10000,
      }
    })
    .sort((a, b) => b.similarity - a.similarity)
    .slice(0, limit)
}

export async function styleIdentify(job) {
  const colour = meanColor(await decodeImage(job.source))
  return {
    images: [],
    json: [
      { styleType: 'base', styleIdentifyResultItemBOS: rankBySimilarity(colour, job.baseModels, 4) },
      { styleType: 'lora', styleIdentifyResultItemBOS: rankBySimilarity(colour, job.loras, 4) },
    ],
  }
}
