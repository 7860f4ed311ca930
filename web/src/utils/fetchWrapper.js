// The pages' one request function, for the generation service and the log
// collectors. Adds the sign-in headers, bounds the wait for the reply's
// headers, signs the window out on 401 and parses the body by its type. It
// never looks into the service's reply envelope.
import router from '@/router'
import { StorageKey } from '@/utils/storage_keys'

export const DEFAULT_TIMEOUT = 10000

function stored(key) {
  const value = localStorage.getItem(key)
  return value ? encodeURIComponent(value) : ''
}

// The defaults with the caller's options over them; header names merge
// without regard to letter case, the caller's winning.
export function buildOptions(options = {}) {
  const headers = new Headers({ Authorization: stored(StorageKey.token), code: stored(StorageKey.userCode) })
  new Headers(options.headers || {}).forEach((value, name) => headers.set(name, value))
  const merged = { method: 'GET', timeout: DEFAULT_TIMEOUT, ...options, headers }
  if (merged.timeout === undefined || merged.timeout === null) merged.timeout = DEFAULT_TIMEOUT
  return merged
}

function parse(response) {
  const type = response.headers.get('Content-Type') || ''
  if (type.includes('application/json')) return response.json()
  if (type.includes('text/')) return response.text()
  return response.blob()
}

function signOut() {
  localStorage.removeItem(StorageKey.token)
  localStorage.removeItem(StorageKey.userCode)
  router.push({ name: 'login' })
}

export default function fetchWrapper(url, options = {}) {
  const { timeout, ...request } = buildOptions(options)
  const controller = new AbortController()
  request.signal = controller.signal
  return new Promise((resolve, reject) => {
    let timedOut = false
    // Only the wait for the status line and headers is bounded; reading the
    // body has no time limit.
    const timer = setTimeout(() => {
      timedOut = true
      controller.abort()
      reject(new Error('Request timed out'))
    }, timeout)
    fetch(url, request).then(
      (response) => {
        clearTimeout(timer)
        if (response.status < 200 || response.status > 299) {
          if (response.status === 401) signOut()
          reject(response.status)
          return
        }
        parse(response).then(resolve, reject)
      },
      (error) => {
        clearTimeout(timer)
        if (!timedOut) reject(error)
      },
    )
  })
}
