// The crash reporter's start: its SDK is fetched only in builds where it runs,
// and a start that fails never keeps the page from mounting.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { startCrashReporter } from '@/utils/crash_reporter'

function fakeSdk({ initFails = false } = {}) {
  return {
    init: vi.fn(() => {
      if (initFails) throw new Error('bad DSN')
    }),
    BrowserTracing: vi.fn(),
    Replay: vi.fn(),
    vueRouterInstrumentation: vi.fn(() => 'instrumentation'),
  }
}

afterEach(() => vi.restoreAllMocks())

describe('startCrashReporter', () => {
  const Vue = function Vue() {}
  const router = {}

  it('fetches nothing and returns null where the reporter is off', () => {
    const load = vi.fn()
    expect(startCrashReporter(Vue, router, { active: false, load })).toBeNull()
    expect(load).not.toHaveBeenCalled()
  })

  it('fetches the SDK, then starts it with the app’s Vue and the router', async () => {
    const sdk = fakeSdk()
    const started = startCrashReporter(Vue, router, { active: true, load: () => Promise.resolve(sdk) })
    expect(sdk.init).not.toHaveBeenCalled()
    await expect(started).resolves.toBe(true)
    expect(sdk.init).toHaveBeenCalledTimes(1)
    expect(sdk.init.mock.calls[0][0]).toMatchObject({ Vue, tracesSampleRate: 1.0 })
    expect(sdk.vueRouterInstrumentation).toHaveBeenCalledWith(router)
  })

  it.each([
    ['the SDK cannot be fetched', () => Promise.reject(new Error('fetch failed'))],
    ['the SDK refuses to start', () => Promise.resolve(fakeSdk({ initFails: true }))],
  ])('resolves false, never rejects, when %s', async (_case, load) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    await expect(startCrashReporter(Vue, router, { active: true, load })).resolves.toBe(false)
    expect(error).toHaveBeenCalledTimes(1)
  })
})
