// Reading the editor's selection message: either one of the error codes or
// eight comma-separated numbers (left, top, right, bottom in the ruler unit,
// then the same four in pixels).
import { errorCodeText } from '@/utils/editor_codes'

export const EMPTY_POSITION = Object.freeze({ x: 0, y: 0, width: 0, height: 0, pxWidth: 0, pxHeight: 0 })

// -> { code, text } for an error code,
//    { position } for eight finite numbers,
//    { invalid: true } for anything else.
export function parseSelection(data) {
  const text = errorCodeText(data)
  if (text !== null) return { code: data, text }
  if (typeof data !== 'string') return { invalid: true }
  const parts = data.split(',')
  if (parts.length !== 8) return { invalid: true }
  const numbers = parts.map((part) => (/^\s*[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?\s*$/.test(part) ? Number(part) : NaN))
  if (!numbers.every(Number.isFinite)) return { invalid: true }
  const [l, t, r, b, pl, pt, pr, pb] = numbers
  return { position: { x: l, y: t, width: r - l, height: b - t, pxWidth: pr - pl, pxHeight: pb - pt } }
}

// The four whole numbers the placement commands take; the selection may
// carry fractions (a ruler unit other than pixels).
export function placementBox(position) {
  return {
    x: Math.round(position.x),
    y: Math.round(position.y),
    width: Math.round(position.width),
    height: Math.round(position.height),
  }
}
