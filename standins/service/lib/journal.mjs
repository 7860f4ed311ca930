// The request journal: what reached the stand-in, newest last, so tests can
// check exactly what the product sent.
import crypto from 'node:crypto'
import { mediaType } from './body.mjs'

const TEXT_TYPES = ['application/json', 'application/x-www-form-urlencoded', 'application/xml']
const MAX_TEXT = 1024 * 1024

function isText(contentType) {
  const type = mediaType(contentType)
  return type.startsWith('text/') || TEXT_TYPES.includes(type)
}

export class Journal {
  constructor(limit = 5000) {
    this.limit = limit
    this.list = []
    this.seq = 0
  }

  // Records a request; returns the entry so the reply can be noted on it.
  add({ method, path, query, headers, body }) {
    const entry = {
      seq: ++this.seq,
      at: new Date().toISOString(),
      method,
      path,
      query,
      headers: { ...headers },
      bodySize: body.length,
      bodySha256: crypto.createHash('sha256').update(body).digest('hex'),
      body: body.length && isText(headers['content-type']) && body.length <= MAX_TEXT ? body.toString('utf8') : null,
      status: null,
      scenario: null,
    }
    this.list.push(entry)
    if (this.list.length > this.limit) this.list.splice(0, this.list.length - this.limit)
    return entry
  }

  // Entries filtered by exact path, path prefix (ending in "*") and method.
  entries({ path, method, since } = {}) {
    return this.list.filter((e) => {
      if (since !== undefined && e.seq <= since) return false
      if (method && e.method !== method.toUpperCase()) return false
      if (!path) return true
      return path.endsWith('*') ? e.path.startsWith(path.slice(0, -1)) : e.path === path
    })
  }

  clear() {
    this.list = []
  }
}
