// Encryption of the SMS sign-in bodies: AES in ECB mode with PKCS#7 padding
// over the text's UTF-8 bytes, under the UTF-8 bytes of the key (24
// characters: AES-192), as standard Base64.
import AES from 'crypto-js/aes'
import Utf8 from 'crypto-js/enc-utf8'
import ECB from 'crypto-js/mode-ecb'
import Pkcs7 from 'crypto-js/pad-pkcs7'
import { settings } from '@/settings'

export function AES_ECB_ENCRYPT(text, key = settings.loginAesKey) {
  return AES.encrypt(Utf8.parse(text), Utf8.parse(key), { mode: ECB, padding: Pkcs7 }).toString()
}
