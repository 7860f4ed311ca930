// The scripting runtime's Socket object, blocking like the editor's: a
// script's open, write and read return only when the network has answered.
// The work is done by a worker thread (socket_worker.mjs) while this thread
// waits on a shared signal.
import { MessageChannel, Worker, receiveMessageOnPort } from 'node:worker_threads'

export class SocketBridge {
  static async start() {
    const bridge = new SocketBridge()
    await bridge.ready
    return bridge
  }

  constructor() {
    this.signal = new Int32Array(new SharedArrayBuffer(4))
    const { port1, port2 } = new MessageChannel()
    this.port = port1
    this.worker = new Worker(new URL('./socket_worker.mjs', import.meta.url), {
      workerData: { port: port2, signal: this.signal },
      transferList: [port2],
    })
    this.ready = new Promise((resolve, reject) => {
      this.worker.once('message', resolve)
      this.worker.once('error', reject)
    })
    this.nextId = 1
  }

  call(request, timeoutMs) {
    Atomics.store(this.signal, 0, 0)
    this.worker.postMessage(request)
    // The worker answers within its own time limit; the margin covers a worker that died.
    Atomics.wait(this.signal, 0, 0, timeoutMs + 5000)
    const reply = receiveMessageOnPort(this.port)
    if (!reply) throw new Error(`the socket worker did not answer ${request.op}`)
    return reply.message
  }

  stop() {
    return this.worker.terminate()
  }
}

// Text codecs for the socket's `encoding`: UTF-8, or one byte per character.
function codec(encoding) {
  return /^utf-?8$/i.test(String(encoding)) ? 'utf8' : 'latin1'
}

// Builds the Socket class the scripts see. `redirect` maps an address the
// script asks for ("127.0.0.1:9313") to the one to use, so tests can point
// the fixed address at a server of their own.
export function socketClass(bridge, redirect = (address) => address) {
  return class Socket {
    constructor() {
      this.timeout = 10
      this.encoding = 'ASCII'
      this.host = ''
      this.error = ''
      this._id = null
      this._ended = false
      this._pending = ''
      this._decoder = null
    }

    get connected() {
      return this._id !== null && !this._ended
    }

    get eof() {
      return this._id === null || (this._ended && this._pending === '')
    }

    open(address, encoding = 'ASCII') {
      if (this._id !== null) this.close()
      const target = redirect(String(address))
      const match = /^(.*):(\d+)$/.exec(target)
      if (!match) {
        this.error = `bad address ${address}`
        return false
      }
      this.host = String(address)
      this.encoding = String(encoding)
      const id = bridge.nextId++
      const timeoutMs = Math.max(1, Number(this.timeout)) * 1000
      const reply = bridge.call({ op: 'open', id, host: match[1], portNumber: Number(match[2]), timeoutMs }, timeoutMs)
      if (!reply.ok) {
        this.error = reply.error
        return false
      }
      this._id = id
      this._ended = false
      this._pending = ''
      this._decoder = new TextDecoder(codec(this.encoding) === 'utf8' ? 'utf-8' : 'latin1')
      return true
    }

    write(...texts) {
      if (this._id === null) return false
      const bytes = Buffer.from(texts.map(String).join(''), codec(this.encoding))
      const reply = bridge.call({ op: 'write', id: this._id, bytes }, Number(this.timeout) * 1000)
      if (!reply.ok) this.error = reply.error
      return reply.ok
    }

    writeln(...texts) {
      return this.write(...texts, '\n')
    }

    // Up to `count` characters; without a count everything until the peer
    // closes or the time-out passes.
    read(count) {
      if (this._id === null) return ''
      const wanted = count === undefined ? null : Math.max(0, Number(count))
      if (wanted === null || this._pending.length < wanted) {
        const timeoutMs = Number(this.timeout) * 1000
        const byteCount = wanted === null ? null : wanted - this._pending.length
        const reply = bridge.call({ op: 'read', id: this._id, byteCount, timeoutMs }, timeoutMs)
        this._pending += this._decoder.decode(Buffer.from(reply.bytes), { stream: !reply.ended })
        if (reply.ended) this._ended = true
      }
      const take = wanted === null ? this._pending.length : Math.min(wanted, this._pending.length)
      const text = this._pending.slice(0, take)
      this._pending = this._pending.slice(take)
      return text
    }

    close() {
      if (this._id === null) return false
      bridge.call({ op: 'close', id: this._id }, 1000)
      this._id = null
      this._ended = true
      return true
    }
  }
}
