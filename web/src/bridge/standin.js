// A stand-in for the shell's page global, used when the page runs outside the
// program (page tests in a browser, Vitest). It speaks the same protocol as
// the native global and answers the shell services the way the shell does,
// and it hands tests their hooks as `window.__standin`:
//
//   calls                      every call in order: { name, args }; services as "shell|<name>"
//   callsOf(name)              the args of every call of one name
//   reply(name, value)         later calls of `name` resolve with `value`
//   fail(name, error)          later calls of `name` reject with `error`
//   handle(name, fn)           later calls run fn(args); its value or promise settles them
//   hold(name)                 later calls of `name` stay pending ...
//   release(name, value)       ... until released (every held call of it)
//   releaseError(name, error)  ... or rejected
//   emit(event, payload)       delivers an event as the shell would
//   dialogAnswers              answers of the open dialogs, first in first out (empty: cancelled)
//   files                      path -> bytes (Uint8Array, array of numbers, or text) for readBinaryFile
//                              and openLocalFile, or { size } for a file of that many zero bytes
//   osType, downloadDir, update   what os.type, path.downloadDir and updater.check answer
//   window                     { alwaysOnTop, minimized, closed, dragStarts } of the own window
//   opened, installs, relaunches  what the opener, updater.install and app.relaunch were asked
//   assetFolder                the folder last given to assets.allowFolder
//   app                        handles the interface exposes for tests (router, store, ...)
//
// A plain object in `window.__standin` before the interface loads presets it:
// { replies: { name: {value} | {error} | {hold: true} }, dialogAnswers, files,
//   osType, downloadDir, update, alwaysOnTop }.

// What the shell reads at most; a larger file gets no address.
const READ_LIMIT = 64 * 1024 * 1024

function bytes_of(content) {
  if (content instanceof Uint8Array) return content
  if (content && typeof content === 'object' && typeof content.size === 'number') return new Uint8Array(content.size)
  if (Array.isArray(content)) return Uint8Array.from(content)
  return new TextEncoder().encode(String(content))
}

function to_base64(bytes) {
  let text = ''
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000))
  return btoa(text)
}

function web_address_refusal(url) {
  if (!/^https?:\/\//i.test(url)) return `only http and https addresses can be opened: ${url}`
  // eslint-disable-next-line no-control-regex -- the shell refuses control characters; so does its stand-in
  if (/[\u0000-\u0020\u007f]/.test(url)) return `the address holds a blank or a control character: ${url}`
  if (!/^https?:\/\/[^/?#]/i.test(url)) return `the address has no host: ${url}`
  return null
}

export function createStandinBridge(target) {
  const preset = target.__standin && typeof target.__standin === 'object' ? target.__standin : {}
  const scripted = new Map()
  const held = new Map()
  const listeners = new Map()

  const hooks = {
    calls: [],
    dialogAnswers: Array.isArray(preset.dialogAnswers) ? preset.dialogAnswers.slice() : [],
    files: { ...(preset.files || {}) },
    osType: preset.osType || 'linux',
    downloadDir: preset.downloadDir || '/home/standin/Downloads',
    update: preset.update || { available: false },
    window: {
      alwaysOnTop: preset.alwaysOnTop !== undefined ? !!preset.alwaysOnTop : true,
      minimized: false,
      closed: false,
      dragStarts: 0,
    },
    opened: [],
    assetFolder: null,
    installs: 0,
    relaunches: 0,
    app: null,
    callsOf(name) {
      return hooks.calls.filter((call) => call.name === name).map((call) => call.args)
    },
    reply(name, value) {
      scripted.set(name, { value })
    },
    fail(name, error) {
      scripted.set(name, { error })
    },
    handle(name, fn) {
      scripted.set(name, { fn })
    },
    hold(name) {
      scripted.set(name, { hold: true })
    },
    release(name, value) {
      settle_held(name, true, value)
    },
    releaseError(name, error) {
      settle_held(name, false, error)
    },
    heldCount(name) {
      return (held.get(name) || []).length
    },
    emit(event, payload = null) {
      for (const entry of Array.from(listeners.get(event) || [])) {
        try {
          entry(payload)
        } catch (error) {
          console.error(error)
        }
      }
    },
  }
  for (const [name, spec] of Object.entries(preset.replies || {})) scripted.set(name, spec)

  function settle_held(name, ok, value) {
    const waiting = held.get(name) || []
    held.delete(name)
    for (const call of waiting) (ok ? call.resolve : call.reject)(value)
  }

  // What the shell itself answers for its services.
  const services = {
    'window.minimize'() {
      hooks.window.minimized = true
      return null
    },
    'window.setAlwaysOnTop'(args) {
      if (typeof args.onTop !== 'boolean') throw 'window.setAlwaysOnTop needs a boolean onTop'
      hooks.window.alwaysOnTop = args.onTop
      return null
    },
    'window.startDragging'() {
      hooks.window.dragStarts += 1
      return null
    },
    'window.close'() {
      hooks.window.closed = true
      return null
    },
    'os.type': () => hooks.osType,
    'dialog.openFile': () => (hooks.dialogAnswers.length ? hooks.dialogAnswers.shift() : null),
    'dialog.openFolder': () => (hooks.dialogAnswers.length ? hooks.dialogAnswers.shift() : null),
    'fs.readBinaryFile'(args) {
      if (typeof args.path !== 'string') throw 'fs.readBinaryFile needs a text path'
      return to_base64(file_bytes(args.path))
    },
    // The size of a file and an address standing for the shell's single-use
    // one (read through openFile below, as a call named "fetch").
    'fs.fileUrl'(args) {
      if (typeof args.path !== 'string') throw 'fs.fileUrl needs a text path'
      const size = file_size(args.path)
      return { size, url: size > READ_LIMIT ? null : `standin-file:${encodeURIComponent(args.path)}` }
    },
    'path.downloadDir': () => hooks.downloadDir,
    'assets.allowFolder'(args) {
      if (typeof args.folder !== 'string' || args.folder === '') throw 'assets.allowFolder needs a folder'
      hooks.assetFolder = args.folder
      return null
    },
    'opener.openUrl'(args) {
      if (typeof args.url !== 'string') throw 'opener.openUrl needs a text url'
      const refusal = web_address_refusal(args.url)
      if (refusal) throw refusal
      hooks.opened.push(args.url)
      return null
    },
    'updater.check': () => hooks.update,
    'updater.install'() {
      hooks.installs += 1
      return null
    },
    'app.relaunch'() {
      hooks.relaunches += 1
      return null
    },
  }

  function file_content(path) {
    if (!Object.prototype.hasOwnProperty.call(hooks.files, path)) {
      throw `cannot read ${path}: No such file or directory (os error 2)`
    }
    return hooks.files[path]
  }

  const file_bytes = (path) => bytes_of(file_content(path))

  function file_size(path) {
    const content = file_content(path)
    if (content && typeof content === 'object' && typeof content.size === 'number') return content.size
    return bytes_of(content).length
  }

  function answer(name, args, fallback) {
    hooks.calls.push({ name, args })
    const spec = scripted.get(name)
    return new Promise((resolve, reject) => {
      if (spec && spec.hold) {
        if (!held.has(name)) held.set(name, [])
        held.get(name).push({ resolve, reject })
        return
      }
      // Settles on a later task, as replies through the shell do.
      setTimeout(() => {
        try {
          if (spec && 'error' in spec) reject(spec.error)
          else if (spec && 'value' in spec) resolve(spec.value)
          else if (spec && spec.fn) Promise.resolve(spec.fn(args)).then(resolve, reject)
          else resolve(fallback(args))
        } catch (error) {
          reject(error)
        }
      }, 0)
    })
  }

  const bridge = {
    kind: 'standin',
    invoke(cmd, args) {
      return answer(String(cmd), args === undefined ? {} : args, () => {
        throw `command ${cmd} not found`
      })
    },
    service(name, args) {
      return answer(`shell|${name}`, args === undefined ? {} : args, (given) => {
        const body = services[name]
        if (!body) throw `shell service ${name} not found`
        return body(given)
      })
    },
    // The native bridge fetches the address; here the read is one more call
    // ("fetch" with the address) that tests can hold or fail like any other.
    openFile(path) {
      return bridge.service('fs.fileUrl', { path }).then(({ size, url }) => {
        let used = false
        return {
          size,
          read: () =>
            answer('fetch', { url }, () => {
              if (url === null) throw `cannot read ${path}: larger than the program reads`
              if (used) throw 'Not Found'
              used = true
              const BlobType = target.Blob || Blob
              return new BlobType([file_bytes(path)])
            }),
        }
      })
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set())
      const entry = (payload) => handler({ event, payload })
      listeners.get(event).add(entry)
      return () => listeners.get(event).delete(entry)
    },
    expose(handles) {
      hooks.app = handles
    },
  }
  target.__standin = hooks
  return bridge
}
