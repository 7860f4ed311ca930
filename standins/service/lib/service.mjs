// The stand-in server: one loopback HTTP server for the generation service,
// object storage, the collectors and the download server. startService()
// runs it in-process (tests use port 0); server.mjs is its command line.
import fs from 'node:fs/promises'
import http from 'node:http'
import os from 'node:os'
import path from 'node:path'
import { Accounts } from './accounts.mjs'
import { checkAesKey } from './aes.mjs'
import { readBody } from './body.mjs'
import { modelByCode } from './catalogue.mjs'
import { Collectors } from './collectors.mjs'
import { Downloads, checkRelease } from './downloads.mjs'
import { Journal } from './journal.mjs'
import { DEFAULT_AES_KEY, DEFAULT_SMS_CODE } from './options.mjs'
import { infoPage } from './pages.mjs'
import { encodePng } from './render/png.mjs'
import { textPicture } from './render/text_picture.mjs'
import { bytesReply, corsHeaders, envelope, jsonReply } from './reply.mjs'
import { controlRoutes } from './routes_control.mjs'
import { SERVICE_PREFIX, serviceRoutes } from './routes_service.mjs'
import { Scenario } from './scenario.mjs'
import { Scenes } from './scenes.mjs'
import { Storage } from './storage.mjs'
import { TaskEngine } from './tasks.mjs'

const OVERRIDES = ['code', 'msg', 'data', 'status', 'body', 'contentType']
const STATUS_TEXTS = {
  401: '登录已失效，请重新登录',
  403: '没有权限',
  404: '接口不存在',
  500: '服务器内部错误',
  502: '网关错误',
  503: '服务暂不可用',
}

// A percent-decoded path piece, or null when its escapes are malformed.
function decodePiece(text) {
  try {
    return decodeURIComponent(text)
  } catch {
    return null
  }
}

const NOT_FOUND = jsonReply({ error: 'not found' }, 404)

// The reply a scenario rule puts in place of the route's own.
function scenarioReply(rule) {
  if (rule.body !== undefined)
    return bytesReply(rule.status ?? 200, String(rule.body), rule.contentType ?? 'text/plain; charset=utf-8')
  if (rule.code !== undefined || rule.msg !== undefined || rule.data !== undefined) {
    return envelope(rule.code ?? '200', rule.msg ?? '', rule.data ?? null, rule.status ?? 200)
  }
  if (rule.contentType !== undefined) return bytesReply(rule.status ?? 200, '', rule.contentType)
  return envelope(String(rule.status), STATUS_TEXTS[rule.status] ?? '请求失败', null, rule.status)
}

export async function startService(settings = {}) {
  const options = {
    port: 0,
    host: '127.0.0.1',
    aesKey: DEFAULT_AES_KEY,
    smsCode: DEFAULT_SMS_CODE,
    waitMs: 1000,
    runMs: 3000,
    release: null,
    log: () => {},
    ...Object.fromEntries(Object.entries(settings).filter(([, v]) => v !== undefined && v !== null)),
  }
  checkAesKey(options.aesKey)
  if (options.release) {
    const problem = checkRelease(options.release)
    if (problem) throw new Error(`release setting: ${problem}`)
  }
  // Without a data folder the service makes a temporary one and removes it
  // when it closes.
  const ownsDataDir = !options.dataDir
  const dataDir = ownsDataDir
    ? await fs.mkdtemp(path.join(os.tmpdir(), 'vellara-standin-'))
    : path.resolve(options.dataDir)
  await fs.mkdir(path.join(dataDir, 'ps'), { recursive: true })

  let baseUrl = null
  const base = () => baseUrl
  const scenario = new Scenario()
  const svc = {
    dataDir,
    log: options.log,
    scenario,
    journal: new Journal(),
    collectors: new Collectors(),
    scenes: new Scenes(),
    storage: new Storage({ dataDir, baseUrl: base, scenario }),
    accounts: new Accounts({
      aesKey: options.aesKey,
      smsCode: options.smsCode,
      scenario,
      baseUrl: base,
      log: options.log,
    }),
    downloads: new Downloads({ dataDir, baseUrl: base, release: options.release }),
  }
  svc.tasks = new TaskEngine({
    storage: svc.storage,
    scenario,
    timings: { waitMs: options.waitMs, runMs: options.runMs },
    log: options.log,
    // Tests may pass their own clock to step a task through its states.
    now: options.now ?? Date.now,
  })
  svc.hints = () => [
    `Vellara stand-in service on ${baseUrl}`,
    `  data folder: ${dataDir}`,
    `  SMS sign-in: any mobile number (13800138000 has a user name), verification code ${options.smsCode}`,
    `  QR sign-in: open ${baseUrl}/standin/qr/scan to scan the newest QR code`,
    `  AES key of the SMS bodies (VUE_APP_LOGIN_AES_KEY): ${options.aesKey}`,
    `  control routes: ${baseUrl}/standin/`,
  ]
  const service = serviceRoutes(svc)
  const control = controlRoutes(svc)
  const covers = new Map()

  async function cover(key) {
    const code = /^covers\/(.+)\.png$/.exec(key)?.[1]
    const model = code && modelByCode(code)
    if (!model) return null
    if (!covers.has(code))
      covers.set(
        code,
        encodePng(textPicture({ width: 256, height: 256, prompt: code.replace(/-/g, ' '), seed: 0, index: 0 })),
      )
    return bytesReply(200, covers.get(code), 'image/png', { 'Cache-Control': 'public, max-age=3600' })
  }

  async function route(request) {
    const { method, path: p } = request
    if (p === '/standin' || p.startsWith('/standin/')) return control(request)
    if (p.startsWith(SERVICE_PREFIX)) return service(request)
    const headOnly = method === 'HEAD'
    if (method === 'POST') {
      if (p === '/api/photoshop/log') return svc.collectors.logRecord('log', request)
      if (p === '/api/photoshop/collect') return svc.collectors.logRecord('retry', request)
      if (p === '/UserStatServ/reportV2') return svc.collectors.usage('user', request)
      if (p === '/EventStatServ/report.do') return svc.collectors.usage('event', request)
      const crash = /^\/api\/(\d+)\/(envelope|store)\/?$/.exec(p)
      if (crash) return svc.collectors.crash({ project: crash[1], query: request.query, body: request.body })
    }
    if (method === 'PUT') return svc.storage.handlePut(request)
    if (method === 'GET' || headOnly) {
      if (p.startsWith('/ps/')) {
        const name = decodePiece(p.slice(4))
        return name === null ? NOT_FOUND : svc.downloads.handle(name, headOnly)
      }
      if (p === '/') return jsonReply({ service: 'vellara-standin', hints: svc.hints() })
      const page = infoPage(p)
      if (page) return page
      const key = decodePiece(p.startsWith('/cdn/') ? p.slice(5) : p.slice(1))
      if (key === null) return NOT_FOUND
      if (p.startsWith('/cdn/')) return (await cover(key)) ?? svc.storage.handleGet(key, headOnly)
      // The upload client's own object address (before the CDN rewrite).
      return svc.storage.handleGet(key, headOnly)
    }
    return jsonReply({ error: `no route ${method} ${p}` }, 404)
  }

  const timers = new Set()
  const sleep = (ms) =>
    new Promise((resolve) => {
      const timer = setTimeout(() => {
        timers.delete(timer)
        resolve()
      }, ms)
      timers.add(timer)
    })

  // Writes a reply, after the rule's delay before headers, holds the body
  // until the test releases it when the rule says so (the caller has its
  // headers meanwhile), and dribbles the body over the rule's slow-body time.
  async function send(req, res, reply, cors, rule, path) {
    if (rule?.delayMs) await sleep(rule.delayMs)
    if (res.destroyed || req.socket.destroyed) return
    const headers = { ...cors, ...reply.headers, 'Content-Length': String(reply.body.length) }
    res.writeHead(reply.status, headers)
    if (rule?.hold) {
      res.flushHeaders()
      await scenario.hold(path)
      if (res.destroyed || req.socket.destroyed) return
    }
    if (req.method === 'HEAD' || reply.headOnly || reply.body.length === 0) {
      res.end()
      return
    }
    if (!rule?.slowBodyMs) {
      res.end(reply.body)
      return
    }
    const pieces = Math.min(20, reply.body.length)
    const size = Math.ceil(reply.body.length / pieces)
    for (let i = 0; i < reply.body.length; i += size) {
      if (res.destroyed) return
      res.write(reply.body.subarray(i, i + size))
      await sleep(rule.slowBodyMs / pieces)
    }
    if (!res.destroyed) res.end()
  }

  async function handle(req, res) {
    const url = new URL(req.url, 'http://standin.invalid')
    const cors = corsHeaders(req.headers)
    if (req.method === 'OPTIONS') {
      res.writeHead(204, cors)
      res.end()
      return
    }
    let body
    try {
      body = await readBody(req)
    } catch (error) {
      if (!res.destroyed) {
        res.writeHead(413, { ...cors, 'Content-Type': 'application/json' })
        res.end(JSON.stringify({ error: error.message }))
      }
      return
    }
    const request = {
      method: req.method,
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      headers: req.headers,
      body,
    }
    const isControl = url.pathname === '/standin' || url.pathname.startsWith('/standin/')
    const entry = isControl ? null : svc.journal.add(request)
    const rule = isControl ? null : scenario.takeRoute(url.pathname)
    if (rule?.drop) {
      entry.scenario = 'drop'
      if (rule.delayMs) await sleep(rule.delayMs)
      req.socket.destroy()
      return
    }
    let reply
    if (rule && OVERRIDES.some((k) => rule[k] !== undefined)) {
      entry.scenario = 'reply'
      reply = scenarioReply(rule)
    } else {
      try {
        reply = await route(request)
      } catch (error) {
        options.log(`error on ${req.method} ${url.pathname}: ${error.stack ?? error.message}`)
        reply = url.pathname.startsWith(SERVICE_PREFIX)
          ? envelope('500', '服务器内部错误', null, 500)
          : jsonReply({ error: error.message }, 500)
      }
      if (rule && entry) entry.scenario = 'timing'
    }
    if (entry) entry.status = reply.status
    await send(req, res, reply, cors, rule, url.pathname)
  }

  const server = http.createServer((req, res) => {
    handle(req, res).catch((error) => {
      options.log(`request failed: ${error.stack ?? error.message}`)
      if (!res.headersSent && !res.destroyed) {
        res.writeHead(500, { 'Content-Type': 'application/json' })
        res.end(JSON.stringify({ error: error.message }))
      } else res.destroy()
    })
  })
  // Idle connections stay open for a minute: on a busy machine a client's
  // reuse of a connection can otherwise meet the server's close of it.
  server.keepAliveTimeout = 60_000
  await new Promise((resolve, reject) => {
    server.once('error', reject)
    server.listen(options.port, options.host, () => {
      server.off('error', reject)
      resolve()
    })
  })
  const { port } = server.address()
  const urlHost = ['0.0.0.0', '::', '127.0.0.1'].includes(options.host)
    ? '127.0.0.1'
    : options.host.includes(':')
      ? `[${options.host}]`
      : options.host
  baseUrl = (options.publicUrl ?? `http://${urlHost}:${port}`).replace(/\/$/, '')

  return {
    ...svc,
    url: baseUrl,
    port,
    async close() {
      scenario.release()
      for (const timer of timers) clearTimeout(timer)
      timers.clear()
      await new Promise((resolve) => {
        server.close(() => resolve())
        server.closeAllConnections()
      })
      await svc.tasks.settle()
      if (ownsDataDir) await fs.rm(dataDir, { recursive: true, force: true })
    },
  }
}
