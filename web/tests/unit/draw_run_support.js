// A fake world for the drawing run: a clock the test moves, a command
// bridge, the service, the log collector and local storage, all recording
// what the run asked of them.
import { DrawRun } from '@/views/draw/run'
import { EMPTY_POSITION } from '@/views/draw/selection'

export class ManualClock {
  constructor(start = 1_700_000_000_000) {
    this.time = start
    this.timers = []
    this.nextId = 1
  }
  now() {
    return this.time
  }
  setTimeout(fn, ms) {
    const id = this.nextId++
    this.timers.push({ id, at: this.time + ms, fn })
    return id
  }
  clearTimeout(id) {
    this.timers = this.timers.filter((timer) => timer.id !== id)
  }
  pending() {
    return this.timers.length
  }
  // Moves the clock on, firing due timers in order (and letting the
  // promises they start settle between them).
  async advance(ms) {
    const end = this.time + ms
    for (;;) {
      await flush()
      this.timers.sort((a, b) => a.at - b.at)
      const due = this.timers[0]
      if (!due || due.at > end) break
      this.timers.shift()
      this.time = due.at
      due.fn()
    }
    this.time = end
    await flush()
  }
}

export async function flush() {
  for (let i = 0; i < 20; i += 1) await Promise.resolve()
}

export class MemoryStorage {
  constructor(values = {}) {
    this.values = new Map(Object.entries(values))
  }
  getItem(key) {
    return this.values.has(key) ? this.values.get(key) : null
  }
  setItem(key, value) {
    this.values.set(key, String(value))
  }
  removeItem(key) {
    this.values.delete(key)
  }
}

export function envelope(data, code = '200', msg = 'ok') {
  return { code, msg, data }
}

export function doneReply(result, extra = {}) {
  return envelope({ taskStatus: 2, description: '完成', result, ...extra })
}

export function auditedResults(flags) {
  return flags.map((ok, index) => ({ targetImageUrl: `http://cdn/r${index}.png`, imageAuditStatus: ok }))
}

// options:
//   commands   name -> value | Error | (args) => value/promise  (Error: the call rejects with its message)
//   submit     the submit's reply, an Error (request fails), or a function
//   statuses   status replies in order (the last repeats); an Error entry fails that request
//   logFails   the log collector fails
//   inputs     what the components hold
//   storage    local storage values
export function makeWorld(options = {}) {
  const clock = new ManualClock()
  const storage = new MemoryStorage({
    photoshop_path: '/opt/editor/Photoshop.app',
    serverAddress: '/home/user/Downloads',
    username: '周岚',
    ...(options.storage || {}),
  })
  const calls = []
  const toasts = []
  const logs = []
  const journal = []
  const events = []
  const submits = []
  const statusQueries = []
  const commands = {
    get_ps_status: false,
    execute_jsx: '200',
    save_change_image: '200',
    draw_image: '200',
    dram_image_mask: '200',
    save_failed_request: null,
    ...(options.commands || {}),
  }
  const invoke = (name, args) => {
    calls.push({ name, args })
    if (name === 'save_failed_request') journal.push(args.params)
    const spec = commands[name]
    if (spec === undefined) return Promise.reject(`command ${name} not found`)
    if (spec instanceof Error) return Promise.reject(spec.message)
    if (typeof spec === 'function') return Promise.resolve().then(() => spec(args))
    return Promise.resolve(spec)
  }
  let statusIndex = 0
  const statuses = options.statuses || [doneReply(auditedResults([true]))]
  const api = {
    submitTask(mode, body) {
      submits.push({ mode, body })
      const reply =
        options.submit ?? envelope({ taskCode: 'T-1', roundCount: 10, roundPeriod: 2, roundStart: 0 }, '200')
      if (reply instanceof Error) return Promise.reject(reply)
      if (typeof reply === 'function') return Promise.resolve().then(() => reply(body))
      return Promise.resolve(reply)
    },
    queryTaskStatus(taskCode) {
      statusQueries.push({ taskCode, at: clock.now() })
      const reply = statuses[Math.min(statusIndex, statuses.length - 1)]
      statusIndex += 1
      if (reply instanceof Error) return Promise.reject(reply)
      return Promise.resolve(reply)
    },
    postLogRecord(text) {
      logs.push(text)
      if (options.logFails) return Promise.reject(options.logFails === true ? new Error('offline') : options.logFails)
      return Promise.resolve({ ok: true })
    },
  }
  const state = {
    selectedFun: options.mode || 'fluxVincentianPicture',
    isDraw: false,
    isRecognizing: false,
    progress: 0,
    drawStatus: '获取PS数据中...',
    position: { ...EMPTY_POSITION },
    taskId: '',
    successResult: [],
    resolutionData: [],
    expansionData: [],
    maskImageUrl: '',
    sourceImageUrl: '',
    styleIdentifyResult: [],
    appVisible: false,
  }
  const inputs = {
    promptValue: 'a cat on a roof',
    negativeCueWord: '',
    quality: '1',
    dimensions: { checked: false, widthValue: 512, heightValue: 512 },
    originImageUrl: '',
    ...(options.inputs || {}),
  }
  const toast = {}
  for (const type of ['error', 'success', 'info', 'warning']) {
    toast[type] = (message) => toasts.push({ type, ...(typeof message === 'object' ? message : { message }) })
  }
  toast.closeAll = () => toasts.push({ type: 'closeAll' })
  const run = new DrawRun({
    state,
    invoke,
    api,
    clock,
    toast,
    storage,
    report: (ui, element) => events.push([ui, element]),
    inputs: () => inputs,
    hooks: {
      openReopenDialog: () => {
        state.appVisible = true
      },
    },
    productId: '3f9a1c7e5b2d4a6c8e0f1',
    ...(options.run || {}),
  })
  const world = {
    run,
    state,
    clock,
    storage,
    calls,
    toasts,
    logs,
    journal,
    events,
    submits,
    statusQueries,
    inputs,
    callsOf: (name) => calls.filter((call) => call.name === name).map((call) => call.args),
    errors: () => toasts.filter((entry) => entry.type === 'error').map((entry) => entry.message),
    records: () => logs.map((text) => JSON.parse(text)),
    // Emits an editor message and lets the run react.
    async message(type, data) {
      run.onMessage(type, data)
      await flush()
    },
  }
  return world
}
