// Small helpers the pages share: file names, the clipboard, data URLs and
// time stamps.
import Message from 'element-ui/lib/message'
import { readBinaryFile } from '@/bridge'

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
  let text = ''
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000))
  return btoa(text)
}

// A file named `name` holding the bytes of a data URL; its type is the data
// URL's media type.
export function base64ToFile(dataUrl, name) {
  const type = dataUrl.slice('data:'.length, dataUrl.indexOf(';'))
  const binary = atob(dataUrl.slice(dataUrl.indexOf(',') + 1))
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i)
  return new File([bytes], name, { type })
}

// Reads a local picture and calls back with its data URL, whose media type
// is "image/" and the path's suffix as written; null when it cannot be read.
export function urlToBase64New(path, callback) {
  const normalized = String(path).replace(/\\/g, '/')
  const suffix = normalized.slice(normalized.lastIndexOf('.') + 1)
  return readBinaryFile(normalized).then(
    (bytes) => callback(`data:image/${suffix};base64,${bytesToBase64(bytes)}`),
    (error) => {
      console.error(error)
      callback(null)
    },
  )
}

// Local time as YYYY-MM-DD HH:MM:SS.mmm.
export function getCurrentFormattedTime(date = new Date()) {
  const day = `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`
  const time = `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}.${pad(date.getMilliseconds(), 3)}`
  return `${day} ${time}`
}
