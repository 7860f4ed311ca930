// A client of the program's message socket, as the editor's side would be:
// one request per connection, the reply read until the server closes.
import { connect } from 'node:net'
import { WAIT_LIMIT_MS } from './wait.mjs'

export function postToSocket(text, { port = 9313, timeoutMs = WAIT_LIMIT_MS } = {}) {
  return new Promise((resolve, reject) => {
    const socket = connect({ host: '127.0.0.1', port })
    const chunks = []
    socket.setTimeout(timeoutMs, () => {
      socket.destroy()
      reject(new Error(`no reply within ${timeoutMs} ms`))
    })
    socket.once('connect', () => socket.end(text))
    socket.on('data', (chunk) => chunks.push(chunk))
    socket.once('error', reject)
    socket.once('close', () => resolve(Buffer.concat(chunks).toString('utf8')))
  })
}
