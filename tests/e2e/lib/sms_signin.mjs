// SMS sign-in through the sign-in page, as a user does it: the phone number,
// the agreement box, "获取验证码", the code, "登录".
import { By, Key } from 'selenium-webdriver'

import { aesEcbDecrypt } from '../../../standins/service/lib/aes.mjs'
import { DEFAULT_AES_KEY } from '../../../standins/service/lib/options.mjs'
import { WAIT_LIMIT_MS, waitFor } from './wait.mjs'

export const SMS_CODE_PATH = '/PelmaronixServ/user/ignore/send/verifyCode/v1'
export const PHONE_SIGN_IN_PATH = '/PelmaronixServ/user/ignore/login/v2'
// The stand-in signs this number in as 周岚; its verification code is 123456.
export const STANDIN_PHONE = '13800138000'
export const STANDIN_USER_NAME = '周岚'
export const STANDIN_SMS_CODE = '123456'

// The decrypted inner request of an SMS body ({ bodyData: <AES-ECB Base64> }).
export function innerRequest(entry) {
  const { text, error } = aesEcbDecrypt(JSON.parse(entry.body).bodyData, DEFAULT_AES_KEY)
  if (error) throw new Error(`the bodyData of ${entry.path} does not decrypt: ${error}`)
  return JSON.parse(text)
}

// Types into an input the way a user does, first deleting what it holds: the
// page reads the fields through their input events.
export async function typeInto(driver, css, text) {
  const input = await driver.findElement(By.css(css))
  const old = await input.getAttribute('value')
  if (old) await input.sendKeys(...Array(old.length).fill(Key.BACK_SPACE))
  await input.sendKeys(text)
}

// Waits for the stand-in to have answered `count` POSTs to `path` and
// returns them.
export function answered(service, path, count, timeoutMs = WAIT_LIMIT_MS) {
  return waitFor(
    () => {
      const entries = service.journal.entries({ path, method: 'POST' })
      return entries.length >= count && entries[count - 1].status !== null ? entries : null
    },
    { timeoutMs, message: `${count} answered request(s) to ${path}` },
  )
}

// Signs in from the sign-in page and waits for the drawing page. Returns the
// code request and the sign-in request as the stand-in's journal holds them.
export async function signInBySms(driver, service, { phone = STANDIN_PHONE, code = STANDIN_SMS_CODE } = {}) {
  const codesBefore = service.journal.entries({ path: SMS_CODE_PATH, method: 'POST' }).length
  const signInsBefore = service.journal.entries({ path: PHONE_SIGN_IN_PATH, method: 'POST' }).length
  await typeInto(driver, '.login-page__phone-input input', phone)
  const box = await driver.findElement(By.css('.login-page__agreement-box'))
  if (!/\bis-checked\b/.test(await box.getAttribute('class'))) await box.click()
  await driver.findElement(By.css('.login-page__code-button')).click()
  const codeRequests = await answered(service, SMS_CODE_PATH, codesBefore + 1)
  await typeInto(driver, '.login-page__code-input input', code)
  await driver.findElement(By.css('.login-page__submit')).click()
  const signIns = await answered(service, PHONE_SIGN_IN_PATH, signInsBefore + 1)
  await waitFor(
    () => driver.executeScript("return location.hash === '#/draw' && !!document.querySelector('.draw-page');"),
    { message: 'the drawing page after the sign-in' },
  )
  return { codeRequest: codeRequests.at(-1), signIn: signIns.at(-1) }
}
