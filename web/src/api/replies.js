// Reading the service's refusals. A reply whose code is not "200" is shown
// to the user by its `msg`; a reply that is not the service's envelope (an
// HTML page from a proxy, a bare text) has no message to show and counts as
// a failed request.

function isEnvelope(reply) {
  return (
    reply !== null &&
    typeof reply === 'object' &&
    !Array.isArray(reply) &&
    (typeof reply.code === 'string' || typeof reply.code === 'number')
  )
}

// The text to show for a refused reply, or null when the reply is no
// envelope. The text is the service's own; the toasts show it as text.
export function refusalMessage(reply) {
  if (!isEnvelope(reply)) return null
  return reply.msg === undefined || reply.msg === null ? '' : String(reply.msg)
}

// The list a reply's `data` (or `data.rows`) holds; an empty list when it
// holds none.
export function listOf(value) {
  return Array.isArray(value) ? value : []
}
