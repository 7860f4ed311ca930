// The diagnostic log collector: a run's record is posted here with a shorter
// time limit than other requests.
import { settings } from '@/settings'
import fetchWrapper from '@/utils/fetchWrapper'

export const LOG_TIMEOUT_MS = 5000

// `text`: the record's JSON text, sent as it is.
export function postLogRecord(text) {
  if (!settings.logCollectUrl) return Promise.reject(new Error('no log collector address is set'))
  return fetchWrapper(settings.logCollectUrl, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: text,
    timeout: LOG_TIMEOUT_MS,
  })
}
