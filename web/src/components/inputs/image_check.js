// What the picture inputs ask of the browser: reading a local file or a
// dropped file as a data URL, decoding a picture whole for its size, and the
// all-black test of a mask in a page worker.
import { openLocalPicture, urlToBase64New } from '@/utils/page_utils'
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

// A local file opened to be read as a data URL: { length, read } (see
// openLocalPicture), where read() resolves with the data URL or null when
// the file cannot be read. Null when the file cannot be opened, so a file
// too large is refused from its length before anything is read.
export async function openPathAsDataUrl(path) {
  if (typeof path !== 'string' || path === '') return null
  try {
    const picture = await openLocalPicture(path)
    return {
      length: picture.length,
      read: () =>
        picture.read().catch((error) => {
          console.error(error)
          return null
        }),
    }
  } catch (error) {
    console.error(error)
    return null
  }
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

// The picture of a data URL once it has decoded whole, or null when it does
// not. The load event alone is not enough: the engine fires it once the
// header has given the size, so a file cut after its header would pass.
export function loadImage(dataUrl) {
  return new Promise((resolve) => {
    if (typeof dataUrl !== 'string' || dataUrl === '') {
      resolve(null)
      return
    }
    const image = new Image()
    image.onload = () => {
      if (typeof image.decode !== 'function') {
        resolve(image)
        return
      }
      image.decode().then(
        () => resolve(image),
        () => resolve(null),
      )
    }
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

// The worker did not start, did not load or failed.
export const WORKER_FAILED = Symbol('worker failed')

// Posts one message to a new worker and resolves with its answer (or
// WORKER_FAILED), then ends the worker. `transfer` hands buffers over
// instead of copying them on the page's thread.
export function askWorker(message, transfer = [], createWorker = () => new ImageWorker()) {
  return new Promise((resolve) => {
    let worker
    try {
      worker = createWorker()
    } catch (error) {
      console.error(error)
      resolve(WORKER_FAILED)
      return
    }
    const finish = (answer) => {
      worker.onmessage = null
      worker.onerror = null
      worker.onmessageerror = null
      worker.terminate()
      resolve(answer)
    }
    worker.onmessage = (event) => finish(event.data)
    worker.onmessageerror = () => finish(WORKER_FAILED)
    worker.onerror = (event) => {
      if (event && event.preventDefault) event.preventDefault()
      console.error('image worker failed', event && event.message)
      finish(WORKER_FAILED)
    }
    try {
      worker.postMessage(message, transfer)
    } catch (error) {
      console.error(error)
      finish(WORKER_FAILED)
    }
  })
}

// Runs the pixel walk in a new worker, so a large mask does not hold up the
// page. The bytes' buffer is handed to the worker, not copied; the page's
// `bytes` are empty afterwards. Should the worker not start or not load, the
// walk runs in the page over `fallback()` (a fresh copy of the pixels): the
// test still answers.
export async function walkInWorker(bytes, tolerance, fallback = () => null, createWorker) {
  const transfer = bytes && bytes.buffer instanceof ArrayBuffer ? [bytes.buffer] : []
  const answer = await askWorker({ imageData: bytes, tolerance }, transfer, createWorker)
  if (answer !== WORKER_FAILED) return answer === true
  const again = bytes && bytes.length ? bytes : fallback()
  return again ? isAllBlackPixels(again, tolerance) : false
}

// Whether a worker of this engine can decode a picture itself
// (createImageBitmap and OffscreenCanvas), so the page need not draw it and
// take its pixels.
export function workersDecode(scope = globalThis) {
  return typeof scope.OffscreenCanvas === 'function' && typeof scope.createImageBitmap === 'function'
}

// The mask's state: { readable: false } when the data URL does not decode
// whole; else { readable: true, allBlack }. The page decodes the mask once
// to know that it is whole; where the engine lets a worker decode, the
// worker decodes it again and walks its pixels, so the page never draws it
// nor copies its pixels. Elsewhere the page takes the pixels and hands them
// over. A canvas that refuses its bytes counts as not all black.
export async function inspectMask(dataUrl, tolerance = 0, options = {}) {
  const { createWorker, decodeInWorker = workersDecode() } = options
  const image = await loadImage(dataUrl)
  if (!image) return { readable: false }
  if (decodeInWorker) {
    const answer = await askWorker({ picture: dataUrl, tolerance }, [], createWorker)
    if (answer && typeof answer === 'object' && typeof answer.allBlack === 'boolean') {
      return { readable: true, allBlack: answer.allBlack }
    }
  }
  const pixels = pixelsOf(image)
  if (!pixels) return { readable: true, allBlack: false }
  return { readable: true, allBlack: await walkInWorker(pixels, tolerance, () => pixelsOf(image), createWorker) }
}

// True when the picture counts as all black; a picture that does not load
// gives false.
export async function isImageAllBlack(dataUrl, tolerance = 0) {
  const state = await inspectMask(dataUrl, tolerance)
  return state.readable && state.allBlack
}
