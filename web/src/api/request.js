// The generation service's request shape, shared by every api module: a POST
// to the service's address through fetchWrapper, a JSON body when there is
// one, and the envelope test. Api modules name the paths; nothing else does.
import { settings } from '@/settings'
import fetchWrapper from '@/utils/fetchWrapper'

// POSTs `body` (left out when undefined) as JSON to `path` of the service.
// Resolves with the parsed reply (the service's envelope); rejects as
// fetchWrapper does (HTTP status number, time-out or network error).
export function postJson(path, body, options = {}) {
  const request = { method: 'POST', ...options, headers: { 'Content-Type': 'application/json', ...options.headers } }
  if (body !== undefined) request.body = JSON.stringify(body)
  return fetchWrapper(settings.domain + path, request)
}

// POSTs a multipart form (the browser sets its own Content-Type).
export function postForm(path, form, options = {}) {
  return fetchWrapper(settings.domain + path, { method: 'POST', ...options, body: form })
}

// A reply counts as a success only when it is the service's envelope with
// the code "200".
export function isSuccess(reply) {
  return !!reply && typeof reply === 'object' && reply.code === '200'
}
