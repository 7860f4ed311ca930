// The range, step and decimals of every number the user sets on the drawing
// page, and the rules that keep a value inside them. The inputs read this
// table for their bounds, arrows and shown form; the paths that bring a value
// in from elsewhere (a preset scene, local storage, a service reply) read it
// when they apply the value, so the page shows exactly what it sends.
//
// Fields of an entry:
//   min, max       the bounds
//   step           one press of an arrow (and the slider's step)
//   decimals       the digits after the point a value keeps (null: any)
//   start          the value before the user sets one, and the value that
//                  stands for one that is no number
//   typedDecimals  a typed number keeps its decimals (the field takes them
//                  although the arrows and the slider move in whole steps)
//   left           what leaving a field with a bad entry gives: 'clamp' (an
//                  empty field holds no value, a text that is no number keeps
//                  the previous value, a number beyond a bound the bound) or
//                  'start' (anything but a number within the bounds gives the
//                  start value)
export const INPUT_RANGES = Object.freeze({
  // Sampling steps ("采样次数").
  frequency: Object.freeze({ min: 1, max: 50, step: 1, decimals: 0, start: 20, typedDecimals: true, left: 'clamp' }),
  // Prompt relevance ("提示词相关性").
  correlation: Object.freeze({
    min: 0,
    max: 30,
    step: 1,
    decimals: null,
    start: 7,
    typedDecimals: true,
    left: 'clamp',
  }),
  // The seed ("种子"); -1 asks the service for a random one.
  seed: Object.freeze({ min: -1, max: 2147483647, step: 1, decimals: 0, start: -1, left: 'clamp' }),
  // Redraw strength ("重绘幅度").
  redrawStrength: Object.freeze({ min: 0, max: 1, step: 0.1, decimals: 2, start: 0.3, left: 'start' }),
  // A control slot's strength ("控制强度").
  controlWeight: Object.freeze({ min: 0, max: 2, step: 0.01, decimals: 2, start: 1, left: 'clamp' }),
  // A LoRA's weight under its tile; a newly chosen LoRA has the start value.
  loraWeight: Object.freeze({ min: 0.1, max: 1, step: 0.1, decimals: 1, start: 1, left: 'clamp' }),
})

// A number field left empty holds no value: nothing is stored for it and the
// requests carry no such field.
export const NO_VALUE = ''

// The finite number a value reads as, or null: a number, or a text that is a
// number once its blanks are trimmed ("0" is, "" and "abc" are not).
export function numberOf(value) {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null
  if (typeof value !== 'string' || value.trim() === '') return null
  const number = Number(value)
  return Number.isFinite(number) ? number : null
}

export function clampTo(value, range) {
  return Math.min(range.max, Math.max(range.min, value))
}

// `value` rounded to `decimals` places (null: as it is); never -0, which
// would show as "-0.00".
export function roundTo(value, decimals) {
  if (decimals === null || decimals === undefined) return value
  const scale = 10 ** decimals
  const rounded = Math.round(value * scale) / scale
  return rounded === 0 ? 0 : rounded
}

// The places after the point of a step (0.1: 1).
function decimalsOfStep(step) {
  const text = String(step)
  const point = text.indexOf('.')
  return point < 0 ? 0 : text.length - point - 1
}

// A value brought in from outside an input (a scene, storage, a reply) as
// the input of `range` holds it: within its bounds and to its decimals; null
// when it does not read as a number (the caller decides what stands for it).
export function appliedValue(value, range) {
  const number = numberOf(value)
  if (number === null) return null
  return roundTo(clampTo(number, range), range.decimals)
}

// appliedValue, with `fallback` for a value that is no number.
export function appliedOr(value, range, fallback) {
  const applied = appliedValue(value, range)
  return applied === null ? fallback : applied
}

// The value of a field of `range` when it is left with the text `typed` (see
// `left` above); `previous` is the value it held.
export function leftFieldValue(typed, range, previous) {
  const text = typed === null || typed === undefined ? '' : String(typed)
  const number = numberOf(text)
  if (range.left === 'start') {
    if (number === null || number < range.min || number > range.max) return range.start
    return roundTo(number, range.decimals)
  }
  if (text.trim() === '') return NO_VALUE
  if (number === null) return previous
  return clampTo(range.typedDecimals ? number : roundTo(number, range.decimals), range)
}

// One press of an arrow (direction 1: up, -1: down), within the bounds. A
// field without a number steps from the start value. The step lands on the
// step's decimals unless the field keeps typed decimals.
export function steppedValue(value, direction, range) {
  const current = numberOf(value) ?? range.start
  const next = current + range.step * direction
  return clampTo(range.typedDecimals ? next : roundTo(next, decimalsOfStep(range.step)), range)
}

// How a field of `range` shows its value: with all its decimals when it has a
// fixed count ("0.30"), else as the number is written; no value shows empty.
export function shownValue(value, range) {
  const number = numberOf(value)
  if (number === null) return ''
  return range.decimals !== null && !range.typedDecimals ? number.toFixed(range.decimals) : String(number)
}

// A LoRA weight brought in from outside as the page writes weights: the
// number a newly chosen LoRA gets when it is no number; a weight on the step
// and within the bounds as it is (the number 1, a text such as "0.8"); any
// other weight as the arrows write it, a text with one decimal ("1.0" for 99,
// "0.1" for -5).
export function appliedLoraWeight(count) {
  const range = INPUT_RANGES.loraWeight
  const weight = appliedValue(count, range)
  if (weight === null) return range.start
  const text = weight.toFixed(range.decimals)
  if (count === weight || count === text) return count
  return text
}
