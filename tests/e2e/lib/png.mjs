// Screenshots: decoded to tell a painted window from a blank one.
import { PNG } from 'pngjs'

/** Number of distinct RGBA colours in a PNG, counting up to `limit`. */
export function countColours(pngBytes, limit = 1 << 16) {
  const image = PNG.sync.read(pngBytes)
  const seen = new Set()
  for (let i = 0; i < image.data.length && seen.size < limit; i += 4) {
    seen.add(image.data.readUInt32BE(i))
  }
  return { width: image.width, height: image.height, colours: seen.size }
}
