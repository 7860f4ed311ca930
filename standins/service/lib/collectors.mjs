// The log and retry collectors, the usage collectors and the crash-report
// sink: each keeps what it receives so tests can read it back.
import { mediaType, parseJson } from './body.mjs'
import { envelope, jsonReply, ok } from './reply.mjs'
import { parseEnvelope } from './sentry_envelope.mjs'
import { decodeUsageBody } from './usage_codec.mjs'

export const KINDS = ['log', 'retry', 'usageUser', 'usageEvent', 'usageRejected', 'crash']

export class Collectors {
  constructor() {
    this.clear()
  }

  clear() {
    this.kept = Object.fromEntries(KINDS.map((k) => [k, []]))
  }

  // A log record (kind "log") or a resent journal record ("retry"): the
  // JSON text as it arrived, with the sign-in headers that came with it.
  logRecord(kind, { headers, body }) {
    if (mediaType(headers['content-type']) !== 'application/json')
      return envelope('400', 'Content-Type 必须是 application/json', null, 400)
    const { value, error } = parseJson(body)
    if (error) return envelope('400', '请求体不是有效的JSON', null, 400)
    this.kept[kind].push({
      at: new Date().toISOString(),
      text: body.toString('utf8'),
      record: value,
      authorization: headers.authorization ?? null,
      code: headers.code ?? null,
    })
    return ok(null, 'success')
  }

  usage(kind, { headers, body }) {
    const text = body.toString('utf8')
    const decoded = decodeUsageBody(kind, text)
    const contentType = headers['content-type'] ?? null
    if (decoded.error) {
      this.kept.usageRejected.push({
        at: new Date().toISOString(),
        kind,
        error: decoded.error,
        body: text,
        contentType,
      })
      return jsonReply({ code: 1, msg: decoded.error }, 400)
    }
    this.kept[kind === 'user' ? 'usageUser' : 'usageEvent'].push({
      at: new Date().toISOString(),
      record: decoded.record,
      k: decoded.k,
      contentType,
    })
    return jsonReply({ code: 0, msg: 'ok' })
  }

  crash({ project, query, body }) {
    const parsed = parseEnvelope(body)
    if (parsed.error) return jsonReply({ detail: parsed.error }, 400)
    this.kept.crash.push({
      at: new Date().toISOString(),
      project,
      key: query.sentry_key ?? null,
      header: parsed.header,
      items: parsed.items,
    })
    return jsonReply({ id: parsed.header.event_id ?? null })
  }
}
