// The advanced parameters' values: their ranges, how a stored text, a left
// field and an arrow press become a value, and how they are saved (local
// storage as texts, and the store's setAdvanced for the requests).
import { StorageKey } from '@/utils/storage_keys'

export const ADVANCED_RANGES = Object.freeze({
  frequency: Object.freeze({ min: 1, max: 50, start: 20 }),
  correlation: Object.freeze({ min: 0, max: 30, start: 7 }),
  seed: Object.freeze({ min: -1, max: 2147483647, start: -1 }),
})

export const DEFAULT_SAMPLER = 'DPM++ 2M Karras'

// A number field left empty holds no value: nothing is stored for it and the
// requests carry no such field.
export const NO_VALUE = ''

// Whether a stored or typed text reads as a number ("0" does; "" and "abc"
// do not).
export function readsAsNumber(text) {
  if (typeof text === 'number') return Number.isFinite(text)
  if (typeof text !== 'string' || text.trim() === '') return false
  return Number.isFinite(Number(text))
}

export function clampTo(value, range) {
  return Math.min(range.max, Math.max(range.min, value))
}

// The value of a field when it is left: no value for an empty field, the
// typed number within the range, or the previous value for a text that is no
// number.
export function leftFieldValue(text, range, previous) {
  const trimmed = text === null || text === undefined ? '' : String(text).trim()
  if (trimmed === '') return NO_VALUE
  if (!readsAsNumber(trimmed)) return previous
  return clampTo(Number(trimmed), range)
}

// An arrow press: one up or down, within the range. A field without a value
// steps from its start value.
export function steppedValue(value, direction, range) {
  const current = readsAsNumber(value) ? Number(value) : range.start
  return clampTo(current + direction, range)
}

// The values a new settings tab starts from: each number from local storage
// when one is stored that reads as a number (within its range), else its
// start value; the sampler when one is stored, else the default.
export function storedAdvanced(storage) {
  const number = (key, range) => {
    const text = storage.getItem(key)
    return readsAsNumber(text) ? clampTo(Number(text), range) : range.start
  }
  return {
    frequency: number(StorageKey.frequency, ADVANCED_RANGES.frequency),
    correlation: number(StorageKey.correlation, ADVANCED_RANGES.correlation),
    seed: number(StorageKey.seed, ADVANCED_RANGES.seed),
    sampler: storage.getItem(StorageKey.sampler) || DEFAULT_SAMPLER,
  }
}

// The seed "上次" brings back: the stored lastSeed when it reads as a
// number, else null (the button then does nothing).
export function lastSeedOf(storage) {
  const text = storage.getItem(StorageKey.lastSeed)
  return readsAsNumber(text) ? clampTo(Number(text), ADVANCED_RANGES.seed) : null
}

// Writes the four values into local storage and the store. A value left
// empty is removed from storage and reaches the store as undefined, so the
// requests leave its field out.
export function saveAdvanced(values, { storage, commit }) {
  const advanced = {}
  for (const key of ['frequency', 'correlation', 'seed', 'sampler']) {
    const value = values[key]
    if (value === NO_VALUE || value === null || value === undefined) {
      storage.removeItem(StorageKey[key])
      advanced[key] = undefined
    } else {
      storage.setItem(StorageKey[key], String(value))
      advanced[key] = value
    }
  }
  commit('setAdvanced', advanced)
  return advanced
}
