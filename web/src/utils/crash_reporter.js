// The crash reporter of production builds: component errors, page loads and
// route changes go to the crash-report service named by the DSN setting.
// Replays mask all text and every typed input. The reporter's SDK is a chunk
// of its own, fetched only when the reporter starts: other builds never load
// it.
import { settings } from '@/settings'

// Where requests carry the trace headers: this machine, the generation
// service and every relative address.
export function traceTargets(domain = settings.domain) {
  const targets = ['localhost', /^\//]
  try {
    if (domain) targets.splice(1, 0, new URL(domain).origin)
  } catch {
    // A domain that is not an absolute address adds no target.
  }
  return targets
}

export function crashReportingActive(env = import.meta.env, config = settings) {
  return Boolean(env.PROD && config.errorReportDsn)
}

const loadSdk = () => import('@sentry/vue')

// Starts the reporter in builds where it is active. Returns null in the
// others, else a promise that resolves once the reporter runs (true) or could
// not start (false, the reason on the console); it never rejects.
export function startCrashReporter(Vue, router, { active = crashReportingActive(), load = loadSdk } = {}) {
  if (!active) return null
  return load()
    .then((Sentry) => {
      initialise(Sentry, Vue, router)
      return true
    })
    .catch((error) => {
      console.error('The crash reporter did not start:', error)
      return false
    })
}

function initialise(Sentry, Vue, router) {
  Sentry.init({
    Vue,
    dsn: settings.errorReportDsn,
    integrations: [
      new Sentry.BrowserTracing({
        routingInstrumentation: Sentry.vueRouterInstrumentation(router),
        tracePropagationTargets: traceTargets(),
      }),
      new Sentry.Replay({ maskAllText: true, maskAllInputs: true }),
    ],
    tracesSampleRate: 1.0,
    replaysSessionSampleRate: 0.1,
    replaysOnErrorSampleRate: 1.0,
  })
}
