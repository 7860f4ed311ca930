// Object storage: short-lived credentials, signed PUTs as the pages' upload
// client sends them, and reads of stored objects under the CDN prefix.
// Objects live in the data folder, one file per object.
import crypto from 'node:crypto'
import fs from 'node:fs/promises'
import path from 'node:path'
import { bytesReply } from './reply.mjs'
import { MEDIA_TYPES, sniffImageType } from './render/image.mjs'

export const BUCKET = 'vellara-dev'
const DEFAULT_LIFETIME_SECONDS = 3600

// Object keys as they appear in addresses: each segment percent-encoded,
// "/" kept.
export function escapeKey(key) {
  return key.split('/').map(encodeURIComponent).join('/')
}

function isValidKey(key) {
  if (typeof key !== 'string' || key.length === 0 || Buffer.byteLength(key) > 1023) return false
  return key.split('/').every((segment) => segment !== '' && segment !== '.' && segment !== '..')
}

function dateStamp(date = new Date()) {
  const p = (n) => String(n).padStart(2, '0')
  return `${date.getFullYear()}${p(date.getMonth() + 1)}${p(date.getDate())}`
}

function ossError(status, code, message) {
  const requestId = crypto.randomBytes(12).toString('hex').toUpperCase()
  const xml = `<?xml version="1.0" encoding="UTF-8"?>\n<Error>\n  <Code>${code}</Code>\n  <Message>${message}</Message>\n  <RequestId>${requestId}</RequestId>\n  <HostId>127.0.0.1</HostId>\n</Error>\n`
  return bytesReply(status, xml, 'application/xml', { 'x-oss-request-id': requestId })
}

// The text an upload client signs (header signature, version 1): verb,
// Content-MD5, Content-Type, date, the x-oss-* headers in name order, then
// the resource "/bucket/key" with its sub-resources.
export function canonicalString(method, headers, resource, query = {}) {
  const ossHeaders = Object.keys(headers)
    .map((k) => k.toLowerCase())
    .filter((k) => k.startsWith('x-oss-'))
    .sort()
    .map((k) => `${k}:${String(headers[k]).trim()}`)
  const params = Object.keys(query).sort()
  const subresources = params.length ? '?' + params.map((k) => (query[k] ? `${k}=${query[k]}` : k)).join('&') : ''
  return [
    method.toUpperCase(),
    headers['content-md5'] ?? '',
    headers['content-type'] ?? '',
    headers['x-oss-date'] ?? headers.date ?? '',
    ...ossHeaders,
    resource + subresources,
  ].join('\n')
}

export function signature(secret, text) {
  return crypto.createHmac('sha1', secret).update(Buffer.from(text, 'utf8')).digest('base64')
}

export class Storage {
  constructor({ dataDir, baseUrl, scenario }) {
    this.root = path.join(dataDir, 'objects', BUCKET)
    this.baseUrl = baseUrl
    this.scenario = scenario
    this.credentials = new Map()
    this.contentTypes = new Map()
  }

  cdnBase() {
    return `${this.baseUrl()}/cdn`
  }

  addressOf(key) {
    return `${this.cdnBase()}/${escapeKey(key)}`
  }

  // The object key an address names, when it is one of this storage's CDN
  // addresses; null otherwise.
  keyFromAddress(address) {
    const prefix = `${this.cdnBase()}/`
    if (typeof address !== 'string' || !address.startsWith(prefix)) return null
    try {
      const key = decodeURIComponent(address.slice(prefix.length).split(/[?#]/)[0])
      return isValidKey(key) ? key : null
    } catch {
      return null
    }
  }

  filePath(key) {
    return path.join(this.root, ...key.split('/').map(encodeURIComponent))
  }

  async putObject(key, bytes, contentType = null) {
    if (!isValidKey(key)) throw new Error(`object key ${key} is not valid`)
    const file = this.filePath(key)
    await fs.mkdir(path.dirname(file), { recursive: true })
    // Written beside and renamed, so a reader never sees half an object.
    const partial = `${file}.${process.pid}.${crypto.randomBytes(4).toString('hex')}.part`
    await fs.writeFile(partial, bytes)
    await fs.rename(partial, file)
    if (contentType) this.contentTypes.set(key, contentType)
    return this.addressOf(key)
  }

  async getObject(key) {
    if (!isValidKey(key)) return null
    try {
      const bytes = await fs.readFile(this.filePath(key))
      const type = this.contentTypes.get(key) ?? MEDIA_TYPES[sniffImageType(bytes)] ?? 'application/octet-stream'
      return { bytes, contentType: type }
    } catch (error) {
      if (error.code === 'ENOENT' || error.code === 'EISDIR' || error.code === 'ENOTDIR') return null
      throw error
    }
  }

  issueCredentials(session) {
    const lifetime = this.scenario.storage?.expiredDuration ?? DEFAULT_LIFETIME_SECONDS
    const accessKeyId = `STS.${crypto.randomBytes(10).toString('hex')}`
    const grant = {
      accessKeyId,
      accessKeySecret: crypto.randomBytes(24).toString('base64'),
      securityToken: crypto.randomBytes(48).toString('base64'),
      prefix: `aigc/${session.userCode}/${dateStamp()}/`,
      expiresAt: Date.now() + lifetime * 1000,
    }
    this.credentials.set(accessKeyId, grant)
    return {
      bucket: BUCKET,
      accessKeyId,
      accessKeySecret: grant.accessKeySecret,
      securityToken: grant.securityToken,
      expiredDuration: lifetime,
      ossObjectPath: grant.prefix,
      cdnProtocolDomainInfo: this.cdnBase(),
    }
  }

  // A PUT of the upload client: checks the credentials and the signature,
  // then stores the body under the key the path names.
  async handlePut({ path: urlPath, query, headers, body }) {
    let key
    try {
      key = decodeURIComponent(urlPath.slice(1))
    } catch {
      return ossError(400, 'InvalidObjectName', 'The object name is not valid.')
    }
    if (!isValidKey(key)) return ossError(400, 'InvalidObjectName', 'The object name is not valid.')
    const match = /^OSS ([^:]+):(.+)$/.exec(headers.authorization ?? '')
    if (!match) return ossError(403, 'AccessDenied', 'The request is not signed.')
    const grant = this.credentials.get(match[1])
    if (!grant)
      return ossError(403, 'InvalidAccessKeyId', 'The OSS Access Key Id you provided does not exist in our records.')
    if (Date.now() >= grant.expiresAt)
      return ossError(403, 'SecurityTokenExpired', 'The security token you provided has expired.')
    if (headers['x-oss-security-token'] !== grant.securityToken)
      return ossError(403, 'InvalidSecurityToken', 'The security token you provided is invalid.')
    const expected = signature(grant.accessKeySecret, canonicalString('PUT', headers, `/${BUCKET}/${key}`, query))
    if (expected !== match[2])
      return ossError(
        403,
        'SignatureDoesNotMatch',
        'The request signature we calculated does not match the signature you provided.',
      )
    if (!key.startsWith(grant.prefix))
      return ossError(403, 'AccessDenied', 'The credentials do not allow writing this object.')
    const md5 = crypto.createHash('md5').update(body)
    if (headers['content-md5'] && headers['content-md5'] !== md5.copy().digest('base64')) {
      return ossError(400, 'InvalidDigest', 'The Content-MD5 you specified is not valid.')
    }
    const failure = this.scenario.takeStorageFailure()
    if (failure) return ossError(failure.status, 'InternalError', 'We encountered an internal error. Please try again.')
    await this.putObject(key, body, headers['content-type'] ?? null)
    return bytesReply(200, '', null, {
      ETag: `"${md5.digest('hex').toUpperCase()}"`,
      'x-oss-request-id': crypto.randomBytes(12).toString('hex').toUpperCase(),
    })
  }

  async handleGet(key, headOnly = false) {
    const object = await this.getObject(key)
    if (!object) return ossError(404, 'NoSuchKey', 'The specified key does not exist.')
    const reply = bytesReply(200, object.bytes, object.contentType, { 'Cache-Control': 'public, max-age=3600' })
    if (headOnly) reply.headOnly = true
    return reply
  }
}
