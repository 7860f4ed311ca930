// The pages' two reporting functions. They report only in production builds
// that name both usage collectors; any other build writes the argument to the
// developer console and sends nothing. Neither returns anything nor fails
// toward its caller.
import { settings } from '@/settings'
import { UsageReporter } from '@/utils/usage_reporter'

export function reportingActive(env = import.meta.env, config = settings) {
  return Boolean(env.PROD && config.userStatUrl && config.eventStatUrl)
}

// One reporter per page load, made on first use.
let reporter = null

function active_reporter() {
  if (!reporter)
    reporter = new UsageReporter({ userStatUrl: settings.userStatUrl, eventStatUrl: settings.eventStatUrl })
  return reporter
}

// `username`: the user name of the sign-in reply.
export function reportInit({ username } = {}) {
  if (!reportingActive()) {
    console.log('reportInit', { username })
    return
  }
  try {
    active_reporter().init({ username, vqkId: settings.productId, chnl: '', name: username })
  } catch (error) {
    console.error(error)
  }
}

// `properties` gains the key `_name` (the reporter's display name).
export function reportEvent({ eventName, properties } = {}) {
  if (!reportingActive()) {
    console.log('reportEvent', { eventName, properties })
    return
  }
  try {
    active_reporter().reportEvent(eventName, properties)
  } catch (error) {
    console.error(error)
  }
}
