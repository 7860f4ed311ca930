// Crash-report envelopes: a header line of JSON, then items, each a header
// line of JSON and a payload that is either `length` bytes or one line.

export function parseEnvelope(bytes) {
  let pos = 0
  const line = () => {
    let end = bytes.indexOf(0x0a, pos)
    if (end < 0) end = bytes.length
    const text = bytes.subarray(pos, end).toString('utf8')
    pos = end + 1
    return text
  }
  let header
  try {
    header = JSON.parse(line())
  } catch {
    return { error: 'the envelope header is not JSON' }
  }
  const items = []
  while (pos < bytes.length) {
    const headerText = line()
    if (headerText.trim() === '') continue
    let itemHeader
    try {
      itemHeader = JSON.parse(headerText)
    } catch {
      return { error: `item ${items.length + 1} header is not JSON` }
    }
    let payload
    if (Number.isInteger(itemHeader.length)) {
      payload = bytes.subarray(pos, pos + itemHeader.length)
      if (payload.length !== itemHeader.length) return { error: `item ${items.length + 1} is shorter than its length` }
      pos += itemHeader.length + 1
    } else {
      payload = Buffer.from(line(), 'utf8')
    }
    let json = null
    try {
      json = JSON.parse(payload.toString('utf8'))
    } catch {
      // Binary payloads (replay recordings) are kept as their size only.
    }
    items.push({ header: itemHeader, payload: json, size: payload.length })
  }
  return { header, items }
}
