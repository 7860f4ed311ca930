// Worker-thread entry: renders one job off the server's thread, so status
// polls stay quick while a large picture is made.
import { parentPort, workerData } from 'node:worker_threads'
import { runJob } from './modes.mjs'

try {
  const result = await runJob(workerData)
  const images = result.images.map((png) => new Uint8Array(png.buffer, png.byteOffset, png.byteLength))
  parentPort.postMessage({ ok: true, images, json: result.json })
} catch (error) {
  parentPort.postMessage({ ok: false, error: error.message })
}
