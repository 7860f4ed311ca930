// What the picture inputs ask of the browser: reading a local file or a
// dropped file as a data URL, decoding a data URL for its size, and the
// all-black test of a mask in a page worker.
import { urlToBase64New } from '@/utils/page_utils'
import { isAllBlackPixels } from './black_mask'
import ImageWorker from './image.worker.js?worker&inline'

// The data URL of a local file (see urlToBase64New), or null when it cannot
// be read. An empty or missing path is a failed read, not a call.
export function readPathAsDataUrl(path) {
  if (typeof path !== 'string' || path === '') return Promise.resolve(null)
  return new Promise((resolve) => {
    urlToBase64New(path, (url) => resolve(typeof url === 'string' ? url : null))
  })
}

// The data URL of a dropped file; its media type is the file's as the
// browser reports it. Null when the file cannot be read.
export function readDroppedFile(file) {
  return new Promise((resolve) => {
    const reader = new FileReader()
    reader.onload = () => resolve(typeof reader.result === 'string' ? reader.result : null)
    reader.onerror = () => resolve(null)
    reader.readAsDataURL(file)
  })
}

// The decoded picture of a data URL, or null when it does not decode.
export function loadImage(dataUrl) {
  return new Promise((resolve) => {
    if (typeof dataUrl !== 'string' || dataUrl === '') {
      resolve(null)
      return
    }
    const image = new Image()
    image.onload = () => resolve(image)
    image.onerror = () => resolve(null)
    image.src = dataUrl
  })
}

// { width, height } in pixels, or null when the data URL does not decode.
export async function imageSize(dataUrl) {
  const image = await loadImage(dataUrl)
  return image ? { width: image.naturalWidth, height: image.naturalHeight } : null
}

export async function canDecode(dataUrl) {
  return (await loadImage(dataUrl)) !== null
}

// The RGBA bytes of a decoded picture at its natural size, or null when the
// canvas refuses to give them.
function pixelsOf(image) {
  try {
    const canvas = document.createElement('canvas')
    canvas.width = image.naturalWidth
    canvas.height = image.naturalHeight
    const context = canvas.getContext('2d')
    context.drawImage(image, 0, 0)
    return context.getImageData(0, 0, canvas.width, canvas.height).data
  } catch (error) {
    console.error(error)
    return null
  }
}

// Runs the pixel walk in a new worker, so a large mask does not hold up the
// page, and ends the worker after its answer. Should the worker not start or
// not load, the same walk runs in the page: the test still answers.
export function walkInWorker(bytes, tolerance, createWorker = () => new ImageWorker()) {
  return new Promise((resolve) => {
    let worker
    try {
      worker = createWorker()
    } catch (error) {
      console.error(error)
      resolve(isAllBlackPixels(bytes, tolerance))
      return
    }
    const finish = (answer) => {
      worker.onmessage = null
      worker.onerror = null
      worker.onmessageerror = null
      worker.terminate()
      resolve(answer)
    }
    worker.onmessage = (event) => finish(event.data === true)
    worker.onmessageerror = () => finish(false)
    worker.onerror = (event) => {
      if (event && event.preventDefault) event.preventDefault()
      console.error('image worker failed', event && event.message)
      finish(isAllBlackPixels(bytes, tolerance))
    }
    worker.postMessage({ imageData: bytes, tolerance })
  })
}

// The mask's state: { readable: false } when the data URL does not decode;
// else { readable: true, allBlack }. A canvas that refuses its bytes counts
// as not all black.
export async function inspectMask(dataUrl, tolerance = 0, walk = walkInWorker) {
  const image = await loadImage(dataUrl)
  if (!image) return { readable: false }
  const pixels = pixelsOf(image)
  if (!pixels) return { readable: true, allBlack: false }
  return { readable: true, allBlack: await walk(pixels, tolerance) }
}

// True when the picture counts as all black; a picture that does not load
// gives false.
export async function isImageAllBlack(dataUrl, tolerance = 0) {
  const state = await inspectMask(dataUrl, tolerance)
  return state.readable && state.allBlack
}
