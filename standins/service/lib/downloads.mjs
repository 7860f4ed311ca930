// The maker's download server: the release description of the updater,
// built from a release setting, and the files placed in the data folder's
// "ps" folder (update packages, the editor extension and its version file).
import fs from 'node:fs/promises'
import path from 'node:path'
import { bytesReply, emptyReply, jsonReply } from './reply.mjs'

const CONTENT_TYPES = {
  '.json': 'application/json',
  '.zip': 'application/zip',
  '.zxp': 'application/zip',
  '.minisig': 'text/plain; charset=utf-8',
}

// A minisign signature file travels as Base64 of its text; a text that is
// already Base64 is kept.
export function signatureText(text) {
  const trimmed = text.trim()
  return trimmed.startsWith('untrusted comment:')
    ? Buffer.from(text.endsWith('\n') ? text : `${text}\n`).toString('base64')
    : trimmed
}

// Checks a release setting; returns an error text or null.
export function checkRelease(release) {
  if (release === null || typeof release !== 'object' || Array.isArray(release)) return 'the release must be an object'
  const known = [
    'version',
    'notes',
    'pub_date',
    'url',
    'package',
    'signature',
    'signatureFile',
    'platforms',
    'with_elevated_task',
  ]
  const unknown = Object.keys(release).filter((k) => !known.includes(k))
  if (unknown.length) return `unknown release field(s) ${unknown.join(', ')}`
  if (typeof release.version !== 'string' || !release.version) return 'the release needs a version text'
  if (!release.url && !release.package) return 'the release needs a url or a package file name'
  if (release.package !== undefined && !isPlainName(release.package))
    return 'the package must be a file name in the ps folder'
  if (release.signatureFile !== undefined && !isPlainName(release.signatureFile))
    return 'the signature file must be a file name in the ps folder'
  if (
    release.platforms !== undefined &&
    !(Array.isArray(release.platforms) && release.platforms.every((p) => typeof p === 'string'))
  )
    return 'platforms must be a list of target keys'
  return null
}

function isPlainName(name) {
  return typeof name === 'string' && name !== '' && name !== '.' && name !== '..' && !/[\\/]/.test(name)
}

export class Downloads {
  constructor({ dataDir, baseUrl, release = null }) {
    this.folder = path.join(dataDir, 'ps')
    this.releaseFile = path.join(dataDir, 'release.json')
    this.baseUrl = baseUrl
    this.release = release
  }

  setRelease(release) {
    this.release = release
  }

  async readFile(name) {
    try {
      return await fs.readFile(path.join(this.folder, name))
    } catch (error) {
      if (error.code === 'ENOENT' || error.code === 'EISDIR') return null
      throw error
    }
  }

  // The release in force: the one set at run time, else release.json in
  // the data folder; null when none is configured.
  async currentRelease() {
    if (this.release) return this.release
    try {
      return JSON.parse(await fs.readFile(this.releaseFile, 'utf8'))
    } catch (error) {
      if (error.code === 'ENOENT') return null
      throw new Error(`release.json cannot be read: ${error.message}`)
    }
  }

  async description() {
    const release = await this.currentRelease()
    if (!release) return null
    const error = checkRelease(release)
    if (error) throw new Error(`release setting: ${error}`)
    const url = release.url ?? `${this.baseUrl()}/ps/${encodeURIComponent(release.package)}`
    let signature = release.signature !== undefined ? signatureText(release.signature) : null
    if (signature === null) {
      const file = release.signatureFile ?? (release.package ? `${release.package}.minisig` : null)
      const bytes = file ? await this.readFile(file) : null
      if (!bytes) throw new Error(`release setting: no signature (looked for ${file ?? 'a signature file'})`)
      signature = signatureText(bytes.toString('utf8'))
    }
    const entry = { url, signature }
    if (release.with_elevated_task !== undefined) entry.with_elevated_task = release.with_elevated_task
    const out = { version: release.version }
    if (release.notes !== undefined) out.notes = release.notes
    if (release.pub_date !== undefined) out.pub_date = release.pub_date
    if (release.platforms) out.platforms = Object.fromEntries(release.platforms.map((key) => [key, entry]))
    else Object.assign(out, entry)
    return out
  }

  async handle(name, headOnly) {
    let reply
    if (name === 'auto_updater.json') {
      const description = await this.description()
      if (description) reply = jsonReply(description)
      else {
        // Without a release setting, a description placed as a file is
        // served as it is; with neither there is no update.
        const placed = await this.readFile(name)
        reply = placed ? bytesReply(200, placed, 'application/json') : emptyReply(204)
      }
    } else {
      const bytes = isPlainName(name) ? await this.readFile(name) : null
      reply = bytes
        ? bytesReply(200, bytes, CONTENT_TYPES[path.extname(name).toLowerCase()] ?? 'application/octet-stream')
        : bytesReply(404, `${name} is not on the download server\n`, 'text/plain; charset=utf-8')
    }
    if (headOnly) reply.headOnly = true
    return reply
  }
}
