// A loopback HTTP server for one test: it serves the built interface and
// answers the service and collector paths with handlers the test sets. It
// records every request to a handled path.
import { createServer } from 'node:http'
import { readFile } from 'node:fs/promises'
import { extname, join, normalize } from 'node:path'

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.woff': 'font/woff',
  '.ttf': 'font/ttf',
  '.map': 'application/json',
}

function read_body(request) {
  return new Promise((resolve, reject) => {
    const chunks = []
    request.on('data', (chunk) => chunks.push(chunk))
    request.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')))
    request.on('error', reject)
  })
}

export function sendJson(response, status, value, type = 'application/json; charset=utf-8') {
  response.writeHead(status, { 'Content-Type': type })
  response.end(JSON.stringify(value))
}

export async function startServer(distDir) {
  const routes = new Map()
  const requests = []
  const server = createServer(async (request, response) => {
    const path = new URL(request.url, 'http://localhost').pathname
    const handler = routes.get(path)
    if (handler) {
      const record = { method: request.method, path, headers: request.headers, body: await read_body(request) }
      requests.push(record)
      handler(request, response, record)
      return
    }
    const file = normalize(join(distDir, path === '/' ? 'index.html' : decodeURIComponent(path)))
    if (!file.startsWith(distDir)) {
      response.writeHead(403).end()
      return
    }
    try {
      const bytes = await readFile(file)
      response.writeHead(200, { 'Content-Type': TYPES[extname(file)] || 'application/octet-stream' })
      response.end(bytes)
    } catch {
      response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found')
    }
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    requests,
    route(path, handler) {
      routes.set(path, handler)
    },
    requestsTo(path) {
      return requests.filter((entry) => entry.path === path)
    },
    close() {
      server.closeAllConnections()
      return new Promise((resolve) => server.close(resolve))
    },
  }
}
