// The network half of the scripting runtime's Socket. A script blocks on every
// socket call; the calls are carried out here, on this worker's own event
// loop, and each answer is handed back through the port while the waiting
// thread is woken through the shared signal.
import { connect } from 'node:net'
import { parentPort, workerData } from 'node:worker_threads'

const { port, signal } = workerData
const connections = new Map()

function answer(message) {
  port.postMessage(message)
  Atomics.store(signal, 0, 1)
  Atomics.notify(signal, 0)
}

function open({ id, host, portNumber, timeoutMs }) {
  return new Promise((resolve) => {
    const socket = connect({ host, port: portNumber })
    const connection = { socket, chunks: [], ended: false, waiter: null }
    const timer = setTimeout(() => {
      socket.destroy()
      resolve({ ok: false, error: 'timed out' })
    }, timeoutMs)
    socket.once('connect', () => {
      clearTimeout(timer)
      connections.set(id, connection)
      resolve({ ok: true })
    })
    socket.once('error', (error) => {
      clearTimeout(timer)
      connection.ended = true
      connection.waiter?.()
      resolve({ ok: false, error: error.message })
    })
    socket.on('data', (chunk) => {
      connection.chunks.push(chunk)
      connection.waiter?.()
    })
    socket.once('close', () => {
      connection.ended = true
      connection.waiter?.()
    })
  })
}

function write({ id, bytes }) {
  const connection = connections.get(id)
  if (!connection || connection.ended) return { ok: false, error: 'not connected' }
  return new Promise((resolve) => {
    connection.socket.write(Buffer.from(bytes), (error) =>
      resolve(error ? { ok: false, error: error.message } : { ok: true }),
    )
  })
}

// Waits until `byteCount` bytes arrived (all of them when it is null), the
// peer closed, or the time ran out, and hands over what arrived.
function read({ id, byteCount, timeoutMs }) {
  const connection = connections.get(id)
  if (!connection) return { bytes: Buffer.alloc(0), ended: true }
  const buffered = () => connection.chunks.reduce((sum, chunk) => sum + chunk.length, 0)
  const done = () => connection.ended || (byteCount !== null && buffered() >= byteCount)
  return new Promise((resolve) => {
    const finish = () => {
      clearTimeout(timer)
      connection.waiter = null
      const bytes = Buffer.concat(connection.chunks)
      connection.chunks = []
      resolve({ bytes, ended: connection.ended })
    }
    const timer = setTimeout(finish, timeoutMs)
    if (done()) return finish()
    connection.waiter = () => {
      if (done()) finish()
    }
  })
}

function close({ id }) {
  connections.get(id)?.socket.destroy()
  connections.delete(id)
  return { ok: true }
}

const operations = { open, write, read, close }

parentPort.on('message', async (request) => {
  try {
    answer(await operations[request.op](request))
  } catch (error) {
    answer({ ok: false, error: error.message })
  }
})
parentPort.postMessage('ready')
