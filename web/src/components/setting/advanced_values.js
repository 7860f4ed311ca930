// The advanced parameters' values: their ranges, how a stored text, a left
// field and an arrow press become a value, and how they are saved (local
// storage as texts, and the store's setAdvanced for the requests).
import {
  INPUT_RANGES,
  NO_VALUE,
  appliedOr,
  appliedValue,
  leftFieldValue,
  numberOf,
  steppedValue,
} from '@/components/common/input_ranges'
import { StorageKey } from '@/utils/storage_keys'

export { NO_VALUE, leftFieldValue, steppedValue }

export const ADVANCED_RANGES = Object.freeze({
  frequency: INPUT_RANGES.frequency,
  correlation: INPUT_RANGES.correlation,
  seed: INPUT_RANGES.seed,
})

export const DEFAULT_SAMPLER = 'DPM++ 2M Karras'

// Whether a stored or typed text reads as a number ("0" does; "" and "abc"
// do not).
export function readsAsNumber(text) {
  return numberOf(text) !== null
}

// The values a new settings tab starts from: each number from local storage
// when one is stored that reads as a number, brought into its range and step
// (sampling steps and the seed are whole), else its start value; the sampler
// when one is stored, else the default.
export function storedAdvanced(storage) {
  const number = (key, range) => appliedOr(storage.getItem(key), range, range.start)
  return {
    frequency: number(StorageKey.frequency, ADVANCED_RANGES.frequency),
    correlation: number(StorageKey.correlation, ADVANCED_RANGES.correlation),
    seed: number(StorageKey.seed, ADVANCED_RANGES.seed),
    sampler: storage.getItem(StorageKey.sampler) || DEFAULT_SAMPLER,
  }
}

// The seed "上次" brings back: the stored lastSeed when it reads as a
// number, as the seed field holds it (whole, within its range), else null
// (the button then does nothing).
export function lastSeedOf(storage) {
  return appliedValue(storage.getItem(StorageKey.lastSeed), ADVANCED_RANGES.seed)
}

// The sampler to keep once the service's list has come: the chosen one when
// the list holds it, else the default. An empty list says nothing about the
// choice and keeps it.
export function heldSampler(sampler, list) {
  if (!Array.isArray(list) || list.length === 0 || list.includes(sampler)) return sampler
  return DEFAULT_SAMPLER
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
