// The usage collectors' body format: the record's JSON text scrambled with a
// random word k and Base64-encoded (`urlCodec`), and its MD5 `sign`.
import MD5 from 'crypto-js/md5'

// Largest k (exclusive) the collectors accept.
export const KEY_LIMIT = 100000000

function toBase64(bytes) {
  let text = ''
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000))
  return btoa(text)
}

// The UTF-8 bytes of `text`, zero-padded to whole little-endian 32-bit words,
// each XORed with k, then k itself as the last word; all as standard Base64.
// `k` is drawn from the page's ordinary random source unless given.
export function urlCodec(text, k = Math.floor(Math.random() * KEY_LIMIT)) {
  const utf8 = new TextEncoder().encode(text)
  const words = Math.ceil(utf8.length / 4)
  const bytes = new Uint8Array(4 * (words + 1))
  bytes.set(utf8)
  const view = new DataView(bytes.buffer)
  for (let i = 0; i < words; i += 1) view.setUint32(4 * i, (view.getUint32(4 * i, true) ^ k) >>> 0, true)
  view.setUint32(4 * words, k >>> 0, true)
  return toBase64(bytes)
}

// MD5 of the text's UTF-8 bytes as 32 lowercase hexadecimal digits.
export function sign(text) {
  return MD5(text).toString()
}
