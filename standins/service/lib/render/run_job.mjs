// Starts a worker thread for one render job and resolves with its result.
import { Worker } from 'node:worker_threads'

export function renderInWorker(job) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL('./worker.mjs', import.meta.url), { workerData: job })
    let settled = false
    worker.once('message', (message) => {
      settled = true
      if (message.ok)
        resolve({
          images: message.images.map((b) => Buffer.from(b.buffer, b.byteOffset, b.byteLength)),
          json: message.json,
        })
      else reject(new Error(message.error))
    })
    worker.once('error', (error) => {
      if (!settled) reject(error)
      settled = true
    })
    worker.once('exit', (code) => {
      if (!settled) reject(new Error(`render worker ended with code ${code}`))
    })
  })
}
