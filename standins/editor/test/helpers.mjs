// Shared pieces of the stand-in editor's tests: a fake companion socket, state
// folders, images, and running a script exactly as the companion starts the
// editor.
import { execFile } from 'node:child_process'
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import jpeg from 'jpeg-js'

import { demoPicture } from '../lib/demo.mjs'
import { Raster } from '../lib/raster.mjs'
import { readStateFile, writeStateFile } from '../lib/state.mjs'

const here = dirname(fileURLToPath(import.meta.url))
export const standinDir = resolve(here, '..')
export const editorApp = join(standinDir, 'Photoshop.app')
export const resourcesDir = resolve(standinDir, '../../resources')

export const notStored = '请求的数据类型未找到: '
export const errorCodes = [
  '1000',
  '1001',
  '1002',
  '1003',
  '1004',
  '1005',
  '1006',
  '1007',
  '1008',
  '1010',
  '1011',
  '1012',
]

// The companion's socket as the scripts meet it: one read per connection,
// "GET_" queries answered from `store`, posts recorded and, for the kinds the
// companion stores, kept in `store`.
export async function startFakeLink(store = {}) {
  const stored = { selectionbounds: 'selectionBounds', addimage: 'addimage', saveimagepath: 'saveImagePath' }
  const link = { store: { ...store }, requests: [], posts: [] }
  const server = createServer((socket) => {
    socket.once('data', (chunk) => {
      const text = chunk.toString('utf8')
      link.requests.push(text)
      if (text.startsWith('GET_')) {
        const kind = stored[text.slice(4).toLowerCase()]
        if (!kind) return socket.end(`无效的数据类型: ${text.slice(4)}`)
        return socket.end(kind in link.store ? link.store[kind] : `${notStored}${kind}`)
      }
      let message
      try {
        message = JSON.parse(text)
      } catch (error) {
        return socket.end(`无效的数据格式: ${error.message}`)
      }
      link.posts.push(message)
      const kind = stored[String(message.type_).toLowerCase()]
      if (!kind) return socket.end(`无效的数据类型，无法存储: ${message.type_}`)
      link.store[kind] = message.data
      socket.end('数据已存储')
    })
    socket.on('error', () => {})
  })
  await new Promise((done) => server.listen(0, '127.0.0.1', done))
  link.address = `127.0.0.1:${server.address().port}`
  link.close = () => new Promise((done) => server.close(done))
  return link
}

// A folder with a state.json, a temp folder for the exports and the
// document's picture: 240 x 200 pixels, selection [40, 30, 140, 110].
export function makeState(change = () => {}) {
  const root = mkdtempSync(join(tmpdir(), 'vellara-editor-test-'))
  const tmp = join(root, 'tmp')
  mkdirSync(tmp)
  writeFileSync(join(root, 'picture.png'), demoPicture(240, 200).encodePng())
  const state = {
    rulerUnits: 'pixels',
    activeDocument: 0,
    faults: {},
    documents: [
      {
        name: 'picture.png',
        path: 'picture.png',
        width: 240,
        height: 200,
        resolution: 72,
        selection: [40, 30, 140, 110],
        activeLayer: 0,
        layers: [
          {
            name: 'Background',
            image: 'picture.png',
            x: 0,
            y: 0,
            visible: true,
            background: true,
            clip: null,
            source: null,
          },
        ],
      },
    ],
  }
  change(state, root)
  writeStateFile(root, state)
  return { root, tmp, read: () => readStateFile(root), remove: () => rmSync(root, { recursive: true, force: true }) }
}

// A picture file of one colour (with a marker pixel in its top-left corner).
export function writePicture(path, width, height, rgb, format = 'png') {
  const picture = Raster.filled(width, height, [...rgb, 255])
  picture.setPixel(0, 0, [1, 2, 3, 255])
  if (format === 'jpg') {
    writeFileSync(path, Buffer.from(jpeg.encode({ data: picture.data, width, height }, 100).data))
  } else {
    writeFileSync(path, picture.encodePng())
  }
  return path
}

export function readPicture(path) {
  return Raster.decode(readFileSync(path))
}

// Starts the stand-in as the companion starts the editor and waits for its end.
export function runEditor(executeText, { state, link, env = {} }) {
  return new Promise((done) => {
    execFile(
      editorApp,
      ['-execute', executeText],
      {
        env: {
          ...process.env,
          VELLARA_EDITOR_STATE: state.root,
          VELLARA_EDITOR_LINK: link?.address ?? '127.0.0.1:1',
          TMPDIR: state.tmp,
          ...env,
        },
        timeout: 60_000,
      },
      (error, stdout, stderr) => done({ status: error ? (error.code ?? 'failed') : 0, stdout, stderr }),
    )
  })
}

export function runScript(name, options) {
  return runEditor(`$.evalFile("${join(resourcesDir, name)}")`, options)
}

// The layer's pixels as the state folder keeps them.
export function layerPicture(state, layer) {
  return readPicture(resolve(state.root, layer.image))
}
