// The generation service's routes under "/PelmaronixServ/": which need a
// signed-in user, what body each takes, and what each answers as `data`.
import crypto from 'node:crypto'
import path from 'node:path'
import { mediaType, parseJson, parseMultipart } from './body.mjs'
import { PREPROCESSORS, PROMPT_CATALOGUE, SAMPLERS, baseModels, loras } from './catalogue.mjs'
import { Refusal, envelope, invalid, ok } from './reply.mjs'
import { MEDIA_TYPES, sniffImageType } from './render/image.mjs'
import { SUBMITS } from './task_requests.mjs'
import { checkFields } from './validate.mjs'

export const SERVICE_PREFIX = '/PelmaronixServ/'

const PAGE_FIELDS = {
  pageNum: { type: 'integer', required: true, min: 1 },
  pageSize: { type: 'integer', required: true, min: 1, max: 1000 },
}

function paged(rows, body) {
  const error = checkFields(body, PAGE_FIELDS)
  if (error) throw invalid(error)
  const start = (body.pageNum - 1) * body.pageSize
  return { rows: rows.slice(start, start + body.pageSize), total: rows.length }
}

function controlModels(body) {
  const error = checkFields(body, { preprocessorId: { type: 'integer', required: true } })
  if (error) throw invalid(error)
  const preprocessor = PREPROCESSORS.find((p) => p.preprocessorId === body.preprocessorId)
  if (!preprocessor) throw new Refusal('404', '预处理器不存在')
  return [...preprocessor.models]
}

function uuidName() {
  return `${Date.now()}${String(crypto.randomInt(0, 10000)).padStart(4, '0')}`
}

async function uploadImages(svc, { headers, body }, session) {
  if (mediaType(headers['content-type']) !== 'multipart/form-data') throw invalid('请以multipart/form-data上传图片')
  const { parts, error } = parseMultipart(headers['content-type'], body)
  if (error) throw invalid(`表单无法解析：${error}`)
  const unknown = parts.find((p) => p.name !== 'files')
  if (unknown) throw invalid(`未知表单字段 ${unknown.name}`)
  if (parts.length === 0) throw invalid('未收到图片')
  const day = new Date().toISOString().slice(0, 10).replaceAll('-', '')
  const addresses = []
  for (const part of parts) {
    const type = sniffImageType(part.data)
    if (!type) throw invalid('只能上传图片文件')
    const given = path.extname(part.filename ?? '').toLowerCase()
    const ext = /^\.[a-z0-9]{1,5}$/.test(given) ? given : `.${type === 'jpeg' ? 'jpg' : type}`
    addresses.push(
      await svc.storage.putObject(
        `uploads/${session.userCode}/${day}/${uuidName()}${ext}`,
        part.data,
        MEDIA_TYPES[type],
      ),
    )
  }
  return addresses
}

// body: "json" (a JSON object, Content-Type application/json), "none" (any
// body is ignored), "optional" (none, or a JSON object without fields),
// "multipart" (the raw request is handed on).
function table(svc) {
  const cdn = () => svc.storage.cdnBase()
  const routes = {
    'user/ignore/login/v1': { auth: false, body: 'json', run: ({ json }) => svc.accounts.startQr(json) },
    'user/ignore/login/loop/v1': { auth: false, body: 'json', run: ({ json }) => svc.accounts.pollQr(json) },
    'user/ignore/send/verifyCode/v1': { auth: false, body: 'json', run: ({ json }) => svc.accounts.sendCode(json) },
    'user/ignore/login/v2': { auth: false, body: 'json', run: ({ json }) => svc.accounts.phoneSignIn(json) },
    'user/logout/v1': { body: 'none', run: ({ session }) => svc.accounts.signOut(session) ?? null },
    'models/base/query/v1': { body: 'json', run: ({ json }) => paged(baseModels(cdn()), json) },
    'models/lora/query/v1': { body: 'json', run: ({ json }) => paged(loras(cdn()), json) },
    'drawing/prompts/query/v1': { body: 'optional', run: () => structuredClone(PROMPT_CATALOGUE) },
    'presetScene/info/v1/query': { body: 'json', run: ({ json, session }) => svc.scenes.query(session.userCode, json) },
    'presetScene/info/v1/save': { body: 'json', run: ({ json, session }) => svc.scenes.save(session.userCode, json) },
    'presetScene/info/v1/update': {
      body: 'json',
      run: ({ json, session }) => svc.scenes.update(session.userCode, json),
    },
    'presetScene/info/v1/delete': {
      body: 'json',
      run: ({ json, session }) => svc.scenes.remove(session.userCode, json),
    },
    'configs/sampler/query/v1': { body: 'none', run: () => [...SAMPLERS] },
    'models/preprocessor/query/v1': { body: 'none', run: () => PREPROCESSORS.map(({ models, ...p }) => p) },
    'models/cnt/query/v1': { body: 'json', run: ({ json }) => controlModels(json) },
    'drawing/file/upload/image': {
      body: 'multipart',
      run: ({ request, session }) => uploadImages(svc, request, session),
    },
    'drawing/file/sts/credentials': { body: 'none', run: ({ session }) => svc.storage.issueCredentials(session) },
    'drawing/task/status/query/v1': { body: 'json', run: ({ json, session }) => svc.tasks.status(json, session) },
  }
  for (const subpath of Object.keys(SUBMITS)) {
    routes[subpath] = { body: 'json', run: ({ json, session }) => svc.tasks.submit(subpath, json, session) }
  }
  return routes
}

function readJsonBody(request, optional) {
  if (request.body.length === 0) {
    if (optional) return {}
    throw invalid('请求体不能为空')
  }
  if (mediaType(request.headers['content-type']) !== 'application/json')
    throw invalid('Content-Type 必须是 application/json')
  const { value, error } = parseJson(request.body)
  if (error) throw invalid('请求体不是有效的JSON')
  if (value === null || typeof value !== 'object' || Array.isArray(value)) throw invalid('请求体必须是JSON对象')
  if (optional) {
    const extra = checkFields(value, {})
    if (extra) throw invalid(extra)
  }
  return value
}

export function serviceRoutes(svc) {
  const routes = table(svc)
  return async (request) => {
    const route = routes[request.path.slice(SERVICE_PREFIX.length)]
    if (!route) return envelope('404', '接口不存在', null, 404)
    if (request.method !== 'POST') return envelope('405', '请求方法不支持', null, 405)
    let session = null
    if (route.auth !== false) {
      session = svc.accounts.sessionFor(request.headers.authorization)
      if (!session) return envelope('401', '登录已失效，请重新登录', null, 401)
    }
    try {
      const json =
        route.body === 'json' || route.body === 'optional' ? readJsonBody(request, route.body === 'optional') : null
      return ok(await route.run({ json, session, request }))
    } catch (error) {
      if (error instanceof Refusal) return envelope(error.code, error.message, error.data)
      throw error
    }
  }
}
