// Scenarios: what tests ask the stand-in to do instead of its ordinary
// behaviour, per route (codes, statuses, delays, slow bodies, bodies held
// until the test releases them, dropped connections), for tasks, for
// storage puts and for QR sign-ins. A null section removes what was set for
// it.

const ROUTE_KEYS = [
  'code',
  'msg',
  'data',
  'status',
  'contentType',
  'body',
  'delayMs',
  'slowBodyMs',
  'hold',
  'drop',
  'after',
  'times',
]
const TASK_KEYS = [
  'statuses',
  'progress',
  'descriptions',
  'auditFail',
  'roundCount',
  'roundPeriod',
  'roundStart',
  'waitMs',
  'runMs',
  'times',
]
const STORAGE_KEYS = ['failPuts', 'status', 'expiredDuration']
const QR_KEYS = ['roundStart', 'roundPeriod', 'roundCount']

function checkKeys(what, value, keys) {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return `${what} must be an object`
  const unknown = Object.keys(value).filter((k) => !keys.includes(k))
  return unknown.length ? `${what}: unknown field(s) ${unknown.join(', ')}` : null
}

function isCount(v) {
  return v === undefined || v === true || (Number.isInteger(v) && v >= 0)
}

export function checkScenario(input) {
  const top = checkKeys('scenario', input, ['routes', 'task', 'storage', 'qr'])
  if (top) return top
  if (input.routes !== undefined) {
    const routes = checkKeys('routes', input.routes, Object.keys(input.routes ?? {}))
    if (routes) return routes
    for (const [path, rule] of Object.entries(input.routes)) {
      if (!path.startsWith('/')) return `route ${path}: paths begin with "/"`
      if (rule === null) continue
      const error = checkKeys(`route ${path}`, rule, ROUTE_KEYS)
      if (error) return error
      if (rule.status !== undefined && !(Number.isInteger(rule.status) && rule.status >= 100 && rule.status <= 599))
        return `route ${path}: status must be an HTTP status`
      for (const key of ['delayMs', 'slowBodyMs']) {
        if (rule[key] !== undefined && !(Number.isFinite(rule[key]) && rule[key] >= 0))
          return `route ${path}: ${key} must be a number of milliseconds`
      }
      if (!isCount(rule.times)) return `route ${path}: times must be a whole number`
      if (rule.hold !== undefined && typeof rule.hold !== 'boolean') return `route ${path}: hold must be true or false`
      if (rule.after !== undefined && !(Number.isInteger(rule.after) && rule.after >= 0))
        return `route ${path}: after must be a whole number`
    }
  }
  if (input.task !== undefined && input.task !== null) {
    const error = checkKeys('task', input.task, TASK_KEYS)
    if (error) return error
    const { statuses, auditFail } = input.task
    if (statuses !== undefined && !(Array.isArray(statuses) && statuses.length && statuses.every(Number.isInteger)))
      return 'task.statuses must be a non-empty list of whole numbers'
    if (
      auditFail !== undefined &&
      auditFail !== true &&
      auditFail !== false &&
      !(Array.isArray(auditFail) && auditFail.every(Number.isInteger))
    )
      return 'task.auditFail must be true, false or a list of result indexes'
    if (!isCount(input.task.times)) return 'task.times must be a whole number'
  }
  if (input.storage !== undefined && input.storage !== null) {
    const error = checkKeys('storage', input.storage, STORAGE_KEYS)
    if (error) return error
    if (!isCount(input.storage.failPuts)) return 'storage.failPuts must be true or a whole number'
  }
  if (input.qr !== undefined && input.qr !== null) {
    const error = checkKeys('qr', input.qr, QR_KEYS)
    if (error) return error
  }
  return null
}

export class Scenario {
  constructor() {
    // Replies held until released: { path, release }.
    this.held = []
    this.reset()
  }

  // Removes every rule; replies still held go out.
  reset() {
    this.release()
    this.routes = new Map()
    this.task = null
    this.storage = null
    this.qr = null
  }

  // Merges a checked scenario: route rules replace those of the same path
  // (null removes one); task, storage and qr replace the previous ones.
  apply(input) {
    for (const [path, rule] of Object.entries(input.routes ?? {})) {
      if (rule === null) this.routes.delete(path)
      else this.routes.set(path, { ...rule })
    }
    if (input.task !== undefined) this.task = input.task && { ...input.task }
    if (input.storage !== undefined) this.storage = input.storage && { ...input.storage }
    if (input.qr !== undefined) this.qr = input.qr && { ...input.qr }
  }

  snapshot() {
    return {
      routes: Object.fromEntries(this.routes),
      task: this.task,
      storage: this.storage,
      qr: this.qr,
      held: this.heldPaths(),
    }
  }

  // A reply of `path` whose rule holds it: resolves when a test releases it.
  hold(path) {
    return new Promise((release) => this.held.push({ path, release }))
  }

  // Lets the held replies of `path` (all of them without one) go out, in
  // the order they were held. Returns how many.
  release(path) {
    const going = this.held.filter((entry) => path === undefined || entry.path === path)
    this.held = this.held.filter((entry) => !going.includes(entry))
    for (const entry of going) entry.release()
    return going.length
  }

  // The paths of the replies held now, oldest first.
  heldPaths() {
    return this.held.map((entry) => entry.path)
  }

  // The rule for a path (exact match first, then the longest prefix rule
  // ending in "*"). A rule lets `after` requests pass untouched first, then
  // applies to `times` requests (or to all when it has no count).
  takeRoute(path) {
    let key = this.routes.has(path) ? path : null
    if (!key) {
      let best = -1
      for (const candidate of this.routes.keys()) {
        if (candidate.endsWith('*') && path.startsWith(candidate.slice(0, -1)) && candidate.length > best) {
          key = candidate
          best = candidate.length
        }
      }
    }
    if (!key) return null
    const rule = this.routes.get(key)
    if (rule.after > 0) {
      rule.after -= 1
      return null
    }
    if (Number.isInteger(rule.times)) {
      if (rule.times <= 1) this.routes.delete(key)
      else rule.times -= 1
    }
    return rule
  }

  // Task settings for the next task submitted; a `times` count is used up
  // one task at a time.
  takeTask() {
    if (!this.task) return null
    const task = { ...this.task }
    if (Number.isInteger(this.task.times)) {
      if (this.task.times <= 1) this.task = null
      else this.task.times -= 1
    }
    return task
  }

  // Whether the next storage put fails, and with which HTTP status.
  takeStorageFailure() {
    const rule = this.storage
    if (!rule || !rule.failPuts) return null
    if (Number.isInteger(rule.failPuts)) rule.failPuts -= 1
    return { status: rule.status ?? 500 }
  }
}
