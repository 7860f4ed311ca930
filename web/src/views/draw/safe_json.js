// JSON text of a value for the diagnostic log: never throws. Values that
// cannot be written (circular objects, BigInt, objects whose toJSON throws)
// and values JSON has no text for (undefined, functions) become "{}"; an
// Error becomes "{}" as JSON.stringify writes it.
export function safeJson(value) {
  try {
    const text = JSON.stringify(value)
    return text === undefined ? '{}' : text
  } catch {
    return '{}'
  }
}
