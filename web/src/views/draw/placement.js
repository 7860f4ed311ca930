// What the run saves and places when a task is done.

// Items of an audited result list that passed the content audit. A missing
// list counts as empty. -> { kept, dropped } (dropped: how many failed).
export function auditResults(list) {
  const items = Array.isArray(list) ? list : []
  const kept = items.filter((item) => item && item.imageAuditStatus === true)
  return { kept, dropped: items.length - kept.length }
}

// The addresses handed to save_change_image: each item's targetImageUrl for
// an audited list, the items themselves for a list of addresses.
export function addressesOf(items, audited) {
  return audited ? items.map((item) => item.targetImageUrl) : items.slice()
}

// How many files a saveImagePath message names (its paths joined by ";").
export function savedFileCount(data) {
  if (typeof data !== 'string' || data === '') return 0
  return data.split(';').filter((path) => path !== '').length
}

// The index of a placement message, or null when the data is not a whole
// number counted from 0.
export function placedIndex(data) {
  if (typeof data !== 'string' || !/^\d+$/.test(data)) return null
  return Number(data)
}
