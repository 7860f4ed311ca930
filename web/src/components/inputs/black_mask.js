// The all-black test of a mask, on the RGBA bytes of its pixels. A mask that
// is black everywhere selects nothing to redraw: the editor exported it for
// a selection of the whole layer.

// Walks the pixels in order, four bytes each. A pixel whose alpha / 255 is
// below `tolerance` is skipped; a pixel whose red, green or blue is above
// `tolerance` ends the walk with false. True when the walk ends without that.
// With tolerance 0 every pixel counts, whatever its alpha.
export function isAllBlackPixels(bytes, tolerance) {
  for (let i = 0; i + 3 < bytes.length; i += 4) {
    if (bytes[i + 3] / 255 < tolerance) continue
    if (bytes[i] > tolerance || bytes[i + 1] > tolerance || bytes[i + 2] > tolerance) return false
  }
  return true
}

// The worker's answer to one message { imageData, tolerance }: any fault in
// the message answers false (not all black), so a bad mask is never refused
// for being black.
export function answerMaskCheck(message) {
  try {
    const { imageData, tolerance } = message
    if (!imageData || typeof imageData.length !== 'number') return false
    const limit = Number(tolerance)
    if (!Number.isFinite(limit)) return false
    return isAllBlackPixels(imageData, limit)
  } catch {
    return false
  }
}

// The RGBA bytes of a picture decoded inside a worker, with the engine's
// createImageBitmap and OffscreenCanvas from `scope`.
async function decodedPixels(dataUrl, scope) {
  const blob = await (await scope.fetch(dataUrl)).blob()
  const bitmap = await scope.createImageBitmap(blob)
  try {
    const canvas = new scope.OffscreenCanvas(bitmap.width, bitmap.height)
    const context = canvas.getContext('2d')
    context.drawImage(bitmap, 0, 0)
    return context.getImageData(0, 0, bitmap.width, bitmap.height).data
  } finally {
    bitmap.close()
  }
}

// The worker's answer to { picture: data URL, tolerance }: { allBlack } from
// the pixels it decoded itself, or { failed: why } when it could not decode
// them (the page then walks pixels it took itself).
export async function answerPictureCheck(message, scope) {
  try {
    const limit = Number(message.tolerance)
    if (!Number.isFinite(limit)) return { allBlack: false }
    return { allBlack: isAllBlackPixels(await decodedPixels(message.picture, scope), limit) }
  } catch (error) {
    return { failed: String(error && error.message ? error.message : error) }
  }
}
