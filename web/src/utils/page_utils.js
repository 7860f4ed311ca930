// Small helpers the pages share: file names, the clipboard, data URLs and
// time stamps.
import { Message } from 'element-ui'
import { openLocalFile, osType } from '@/bridge'
import { localPath } from './local_paths'

const pad = (number, width = 2) => String(number).padStart(width, '0')

// Milliseconds since the Unix epoch followed by four random digits.
export function getUUID(now = Date.now(), random = Math.random) {
  return `${now}${pad(Math.floor(random() * 10000), 4)}`
}

// Copies `text` through a hidden element of the kind `tag` (an input field by
// default). Its toasts come from the component library directly, so they
// leave other toasts open.
export function copyText(text, tag = 'input') {
  if (text === undefined || text === null || String(text).trim() === '') {
    Message({ type: 'warning', message: '不可复制空值', duration: 3000 })
    return
  }
  const element = document.createElement(tag)
  element.value = String(text)
  element.setAttribute('readonly', '')
  element.style.position = 'fixed'
  element.style.left = '-9999px'
  element.style.opacity = '0'
  document.body.appendChild(element)
  element.select()
  document.execCommand('copy')
  document.body.removeChild(element)
  Message({ type: 'success', message: '复制成功', duration: 3000 })
}

function bytesToBase64(bytes) {
  // The engine's own encoder where it has one; otherwise in pieces, so no
  // argument list grows with the file.
  if (typeof bytes.toBase64 === 'function') return bytes.toBase64()
  let text = ''
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000))
  return btoa(text)
}

const dataUrlHead = (suffix) => `data:image/${suffix};base64,`

// The characters of the data URL of `size` bytes read from a file whose
// suffix is `suffix`: its head, then four Base64 characters for every three
// bytes begun.
export function dataUrlLength(suffix, size) {
  return dataUrlHead(suffix).length + Math.ceil(size / 3) * 4
}

// A local picture opened for reading as a data URL whose media type is
// "image/" and the path's suffix as written. Resolves with { length, read }:
// the length its data URL will have, known from the file's size before
// anything is read, and read(), which resolves with the data URL (once).
// Rejects when the file cannot be opened.
export async function openLocalPicture(path) {
  const normalized = await localPath(path, osType)
  const suffix = normalized.slice(normalized.lastIndexOf('.') + 1)
  const file = await openLocalFile(normalized)
  return {
    length: dataUrlLength(suffix, file.size),
    async read() {
      const bytes = new Uint8Array(await (await file.read()).arrayBuffer())
      return dataUrlHead(suffix) + bytesToBase64(bytes)
    },
  }
}

// A file named `name` holding the bytes of a data URL; its type is the data
// URL's media type.
export function base64ToFile(dataUrl, name) {
  const type = dataUrl.slice('data:'.length, dataUrl.indexOf(';'))
  return new File([base64ToBytes(dataUrl.slice(dataUrl.indexOf(',') + 1))], name, { type })
}

function base64ToBytes(text) {
  // The engine's own decoder where it has one (it refuses what atob refuses).
  if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text)
  const binary = atob(text)
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i)
  return bytes
}

// Reads a local picture and calls back with its data URL, whose media type
// is "image/" and the path's suffix as written; null when it cannot be read.
export function urlToBase64New(path, callback) {
  return openLocalPicture(path)
    .then((picture) => picture.read())
    .then(
      (url) => callback(url),
      (error) => {
        console.error(error)
        callback(null)
      },
    )
}

// Local time as YYYY-MM-DD HH:MM:SS.mmm.
export function getCurrentFormattedTime(date = new Date()) {
  const day = `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`
  const time = `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}.${pad(
    date.getMilliseconds(),
    3,
  )}`
  return `${day} ${time}`
}
