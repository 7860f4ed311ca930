// The control preprocessors: what each makes of a control image for the
// preview and for the control slots.
import { blurPlane, createImage, decodeImage, edges, luminance, planeToImage } from './image.mjs'
import { hash32, seededRandom } from './text_picture.mjs'

export async function preprocess(job) {
  const source = await decodeImage(job.source)
  const { width, height } = source
  switch (job.preprocessor) {
    case 'canny':
      return [planeToImage(edges(source), width, height, (v) => (v > 40 ? [255, 255, 255] : [0, 0, 0]))]
    case 'depth_midas':
      return [
        planeToImage(blurPlane(luminance(source), width, height, Math.max(2, Math.round(width / 60))), width, height),
      ]
    case 'lineart':
      return [
        planeToImage(edges(source), width, height, (v) => {
          const ink = 255 - Math.min(255, v * 2)
          return [ink, ink, ink]
        }),
      ]
    case 'scribble_hed':
      return [
        planeToImage(blurPlane(edges(source), width, height, 2), width, height, (v) =>
          v > 25 ? [255, 255, 255] : [0, 0, 0],
        ),
      ]
    case 'invert': {
      const out = createImage(width, height)
      for (let i = 0; i < out.data.length; i += 4) {
        out.data[i] = 255 - source.data[i]
        out.data[i + 1] = 255 - source.data[i + 1]
        out.data[i + 2] = 255 - source.data[i + 2]
      }
      return [out]
    }
    case 'shuffle': {
      // Tiles of an 8 x 8 grid swapped at random: a content shuffle.
      const out = createImage(width, height)
      const random = seededRandom(hash32(job.preprocessor))
      const order = [...Array(64).keys()].sort(() => random() - 0.5)
      for (let y = 0; y < height; y++) {
        for (let x = 0; x < width; x++) {
          const tile = Math.floor((y * 8) / height) * 8 + Math.floor((x * 8) / width)
          const from = order[tile]
          const sx = Math.min(
            width - 1,
            Math.floor(((from % 8) * width) / 8 + (x - Math.floor(((tile % 8) * width) / 8))),
          )
          const sy = Math.min(
            height - 1,
            Math.floor((Math.floor(from / 8) * height) / 8 + (y - Math.floor((Math.floor(tile / 8) * height) / 8))),
          )
          const s = (sy * width + sx) * 4
          const o = (y * width + x) * 4
          out.data[o] = source.data[s]
          out.data[o + 1] = source.data[s + 1]
          out.data[o + 2] = source.data[s + 2]
        }
      }
      return [out]
    }
    default:
      throw new Error(`preprocessor ${job.preprocessor} is unknown`)
  }
}
