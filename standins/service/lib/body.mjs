// Request bodies: reading them whole, JSON and multipart forms.

export const MAX_BODY_BYTES = 64 * 1024 * 1024

export function readBody(req, limit = MAX_BODY_BYTES) {
  return new Promise((resolve, reject) => {
    const parts = []
    let size = 0
    req.on('data', (chunk) => {
      size += chunk.length
      if (size > limit) {
        reject(new Error(`request body exceeds ${limit} bytes`))
        req.destroy()
        return
      }
      parts.push(chunk)
    })
    req.on('end', () => resolve(Buffer.concat(parts)))
    req.on('error', reject)
  })
}

// The media type of a Content-Type header, lower case, without parameters.
export function mediaType(header) {
  return String(header ?? '')
    .split(';')[0]
    .trim()
    .toLowerCase()
}

// Parses a JSON body; returns { value } or { error }.
export function parseJson(body) {
  const text = body.toString('utf8')
  try {
    return { value: JSON.parse(text) }
  } catch (error) {
    return { error: error.message }
  }
}

function headerParam(header, name) {
  const match = new RegExp(`(?:^|;)\\s*${name}\\s*=\\s*(?:"([^"]*)"|([^;]*))`, 'i').exec(header)
  return match ? (match[1] ?? match[2]).trim() : null
}

// Splits a multipart/form-data body into its parts:
// [{ name, filename, contentType, data }]. Returns { error } when the body
// does not follow the form's boundary.
export function parseMultipart(contentType, body) {
  const boundary = headerParam(contentType ?? '', 'boundary')
  if (!boundary) return { error: 'multipart boundary is missing' }
  const delimiter = Buffer.from(`--${boundary}`)
  const parts = []
  let pos = body.indexOf(delimiter)
  if (pos < 0) return { error: 'multipart body has no boundary line' }
  for (;;) {
    pos += delimiter.length
    if (body.subarray(pos, pos + 2).toString() === '--') break
    if (body.subarray(pos, pos + 2).toString() !== '\r\n') return { error: 'multipart boundary line is malformed' }
    pos += 2
    const headerEnd = body.indexOf('\r\n\r\n', pos)
    if (headerEnd < 0) return { error: 'multipart part has no header end' }
    const headers = {}
    for (const line of body.subarray(pos, headerEnd).toString('utf8').split('\r\n')) {
      const colon = line.indexOf(':')
      if (colon > 0) headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim()
    }
    const next = body.indexOf(Buffer.concat([Buffer.from('\r\n'), delimiter]), headerEnd + 4)
    if (next < 0) return { error: 'multipart part is not closed' }
    const disposition = headers['content-disposition'] ?? ''
    parts.push({
      name: headerParam(disposition, 'name'),
      filename: headerParam(disposition, 'filename'),
      contentType: headers['content-type'] ?? null,
      data: body.subarray(headerEnd + 4, next),
    })
    pos = next + 2
  }
  return { parts }
}
