// Control routes under "/standin/" for tests and for a person at the
// console: scanning QR codes, signing in directly, the request journal,
// scenarios, what the collectors kept, tasks and the offered release.
import { QR_USER } from './accounts.mjs'
import { parseJson } from './body.mjs'
import { KINDS } from './collectors.mjs'
import { checkRelease } from './downloads.mjs'
import { indexPage } from './pages.mjs'
import { emptyReply, jsonReply } from './reply.mjs'
import { checkScenario } from './scenario.mjs'

function bodyJson(request) {
  if (request.body.length === 0) return { value: {} }
  return parseJson(request.body)
}

function fail(status, error) {
  return jsonReply({ error }, status)
}

export function controlRoutes(svc) {
  return async (request) => {
    const { method, path, query } = request
    const route = `${method} ${path.replace(/\/$/, '') || '/standin'}`
    switch (route) {
      case 'GET /standin':
        return indexPage(svc.hints())
      case 'GET /standin/qr/scan':
      case 'POST /standin/qr/scan': {
        const { value = {}, error } = bodyJson(request)
        if (error) return fail(400, error)
        const code = svc.accounts.scanQr({ code: query.code ?? value.code, userName: query.user ?? value.userName })
        if (!code) return fail(404, 'no QR code is waiting to be scanned')
        svc.log(`QR code ${code} scanned`)
        return jsonReply({ scanned: code })
      }
      case 'POST /standin/sign-in': {
        const { value, error } = bodyJson(request)
        if (error) return fail(400, error)
        const phone = value.phone ?? null
        const session = svc.accounts.issue({
          userCode: value.userCode ?? (phone ? `P${phone}` : QR_USER.userCode),
          userName: value.userName !== undefined ? value.userName : phone ? null : QR_USER.userName,
          phone,
        })
        return jsonReply({
          token: session.token,
          userCode: session.userCode,
          userName: session.userName,
          phone: session.phone,
        })
      }
      case 'GET /standin/journal':
        return jsonReply(
          svc.journal.entries({
            path: query.path,
            method: query.method,
            since: query.since === undefined ? undefined : Number(query.since),
          }),
        )
      case 'DELETE /standin/journal':
        svc.journal.clear()
        return emptyReply()
      case 'GET /standin/scenario':
        return jsonReply(svc.scenario.snapshot())
      case 'POST /standin/scenario': {
        const { value, error } = bodyJson(request)
        if (error) return fail(400, error)
        const problem = checkScenario(value)
        if (problem) return fail(400, problem)
        svc.scenario.apply(value)
        return jsonReply(svc.scenario.snapshot())
      }
      case 'DELETE /standin/scenario':
        svc.scenario.reset()
        return emptyReply()
      case 'POST /standin/scenario/release': {
        const { value, error } = bodyJson(request)
        if (error) return fail(400, error)
        if (value.path !== undefined && typeof value.path !== 'string') return fail(400, 'path must be a text')
        return jsonReply({ released: svc.scenario.release(value.path) })
      }
      case 'GET /standin/collected':
        if (query.kind && !KINDS.includes(query.kind)) return fail(400, `kind must be one of ${KINDS.join(', ')}`)
        return jsonReply(query.kind ? svc.collectors.kept[query.kind] : svc.collectors.kept)
      case 'DELETE /standin/collected':
        svc.collectors.clear()
        return emptyReply()
      case 'GET /standin/tasks':
        return jsonReply(svc.tasks.list())
      case 'GET /standin/release':
        return jsonReply({
          release: await svc.downloads.currentRelease(),
          description: await svc.downloads.description(),
        })
      case 'PUT /standin/release':
      case 'POST /standin/release': {
        const { value, error } = bodyJson(request)
        if (error) return fail(400, error)
        const problem = checkRelease(value)
        if (problem) return fail(400, problem)
        svc.downloads.setRelease(value)
        try {
          return jsonReply({ release: value, description: await svc.downloads.description() })
        } catch (descriptionError) {
          svc.downloads.setRelease(null)
          return fail(400, descriptionError.message)
        }
      }
      case 'DELETE /standin/release':
        svc.downloads.setRelease(null)
        return emptyReply()
      default:
        return fail(404, `no control route ${method} ${path}`)
    }
  }
}
