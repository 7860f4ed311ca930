// Replies as values: a status, headers and body bytes. Handlers build them;
// the server writes them, after any delay or slowness a scenario asks for.

export function bytesReply(status, body, contentType, extraHeaders = {}) {
  const headers = { ...extraHeaders }
  if (contentType) headers['Content-Type'] = contentType
  return { status, headers, body: Buffer.isBuffer(body) ? body : Buffer.from(body ?? '') }
}

export function jsonReply(value, status = 200, extraHeaders = {}) {
  return bytesReply(status, JSON.stringify(value), 'application/json; charset=utf-8', extraHeaders)
}

// The generation service's reply envelope; `code` is always a text.
export function envelope(code, msg, data = null, status = 200) {
  return jsonReply({ code: String(code), msg, data }, status)
}

export function ok(data = null, msg = '操作成功') {
  return envelope('200', msg, data)
}

export function textReply(text, status = 200, contentType = 'text/plain; charset=utf-8') {
  return bytesReply(status, text, contentType)
}

export function emptyReply(status = 204, extraHeaders = {}) {
  return { status, headers: { ...extraHeaders }, body: Buffer.alloc(0) }
}

// A refusal of the generation service: HTTP 200 with a code other than "200".
export class Refusal extends Error {
  constructor(code, msg, data = null) {
    super(msg)
    this.code = String(code)
    this.data = data
  }
}

export function invalid(msg) {
  return new Refusal('400', msg)
}

// Request headers the pages send across origins: the service's sign-in
// headers, the crash reporter's trace headers and the storage client's own.
const ALLOWED_HEADERS = [
  'Authorization',
  'code',
  'Content-Type',
  'sentry-trace',
  'baggage',
  'Content-MD5',
  'Content-Disposition',
  'Content-Encoding',
  'Cache-Control',
  'Expires',
  'x-oss-date',
  'x-oss-security-token',
  'x-oss-user-agent',
  'x-oss-content-sha256',
]

const EXPOSED_HEADERS = ['ETag', 'x-oss-request-id', 'x-oss-hash-crc64ecma', 'Content-Length', 'Content-Type']

export function corsHeaders(requestHeaders) {
  const origin = requestHeaders.origin
  const requested = (requestHeaders['access-control-request-headers'] ?? '')
    .split(',')
    .map((h) => h.trim())
    .filter((h) => h.toLowerCase().startsWith('x-oss-'))
  const allowed = [...new Set([...ALLOWED_HEADERS, ...requested])]
  return {
    'Access-Control-Allow-Origin': origin || '*',
    Vary: 'Origin',
    'Access-Control-Allow-Methods': 'GET, HEAD, POST, PUT, DELETE, OPTIONS',
    'Access-Control-Allow-Headers': allowed.join(', '),
    'Access-Control-Expose-Headers': EXPOSED_HEADERS.join(', '),
    'Access-Control-Max-Age': '600',
  }
}
