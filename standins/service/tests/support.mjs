// Shared helpers of the stand-in's tests: a service on an ephemeral port,
// service calls with the interface's headers, and small pictures.
import { after, before } from 'node:test'
import { encodePng } from '../lib/render/png.mjs'
import { createImage } from '../lib/render/image.mjs'
import { startService } from '../lib/service.mjs'

export const SERVICE = '/PelmaronixServ/'

// Starts one service for the calling test file; returns a getter.
export function useService(settings = {}) {
  let service
  before(async () => {
    service = await startService({ waitMs: 100, runMs: 200, ...settings })
  })
  after(async () => {
    await service.close()
  })
  return () => service
}

export async function signIn(service, body = {}) {
  const res = await fetch(`${service.url}/standin/sign-in`, { method: 'POST', body: JSON.stringify(body) })
  return res.json()
}

// POSTs a JSON body (or none) to a service path with the interface's two
// headers; returns { status, headers, json }.
export async function call(service, subpath, body, { token = '', userCode = '', headers = {}, method = 'POST' } = {}) {
  const init = {
    method,
    headers: { Authorization: encodeURIComponent(token), code: encodeURIComponent(userCode), ...headers },
  }
  if (body !== undefined) {
    init.headers['Content-Type'] ??= 'application/json'
    init.body = typeof body === 'string' ? body : JSON.stringify(body)
  }
  const res = await fetch(`${service.url}${SERVICE}${subpath}`, init)
  const text = await res.text()
  let json = null
  try {
    json = JSON.parse(text)
  } catch {
    // Left null: the caller checks the status.
  }
  return { status: res.status, headers: res.headers, json, text }
}

// A signed-in caller: call(subpath, body) with that user's headers.
export async function userOf(service, body) {
  const session = await signIn(service, body)
  return {
    session,
    call: (subpath, payload, options = {}) =>
      call(service, subpath, payload, { token: session.token, userCode: session.userCode, ...options }),
  }
}

export function picture(width, height, paint = () => [40, 120, 200, 255]) {
  const img = createImage(width, height)
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) img.data.set(paint(x, y), (y * width + x) * 4)
  }
  return img
}

export function pngBytes(width, height, paint) {
  return encodePng(picture(width, height, paint))
}

// Uploads pictures through the multipart route; returns the reply.
export async function uploadPictures(service, user, files) {
  const form = new FormData()
  for (const [name, bytes, type] of files) form.append('files', new Blob([bytes], { type: type ?? 'image/png' }), name)
  const res = await fetch(`${service.url}${SERVICE}drawing/file/upload/image`, {
    method: 'POST',
    headers: { Authorization: encodeURIComponent(user.session.token), code: user.session.userCode },
    body: form,
  })
  return res.json()
}

export async function scenario(service, body) {
  const res = await fetch(`${service.url}/standin/scenario`, { method: 'POST', body: JSON.stringify(body) })
  if (res.status !== 200) throw new Error(`scenario refused: ${await res.text()}`)
  return res.json()
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
