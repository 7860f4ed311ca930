// The crash reporter of production builds: component errors, page loads and
// route changes go to the crash-report service named by the DSN setting.
// Replays mask all text and every typed input.
import * as Sentry from '@sentry/vue'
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

export function startCrashReporter(Vue, router) {
  if (!crashReportingActive()) return false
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
  return true
}
