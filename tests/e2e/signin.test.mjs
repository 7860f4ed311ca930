// SMS sign-in on the real application: a user asks for a verification code,
// is refused with a wrong one, signs in with the right one and sees the
// drawing page. The remote service is the loopback stand-in
// (standins/service) on port 8790, the address the interface is built
// against (web/.env); its request journal shows what the page sent.
//
// The steps share one application run and follow each other: the second
// step corrects the code the first one typed.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { By, Key } from 'selenium-webdriver'

import { aesEcbDecrypt } from '../../standins/service/lib/aes.mjs'
import { DEFAULT_AES_KEY } from '../../standins/service/lib/options.mjs'
import { startApp, step } from './lib/app_session.mjs'
import { findWindow, reloadWith, waitForMainShown } from './lib/page.mjs'
import { screenshotWhilePainting } from './lib/painting.mjs'
import { startStandIn } from './lib/standin_service.mjs'
import { SETUP_LIMIT_MS, TEST_LIMIT_MS, waitFor } from './lib/wait.mjs'

const SMS_CODE_PATH = '/PelmaronixServ/user/ignore/send/verifyCode/v1'
const PHONE_SIGN_IN_PATH = '/PelmaronixServ/user/ignore/login/v2'
// The stand-in knows this number by the user name 周岚 and issues tenant 10001
// with its codes.
const PHONE = '13800138000'
const USER_NAME = '周岚'
const TENANT_ID = '10001'
const RIGHT_CODE = '123456'
const WRONG_CODE = '654321'
const limit = { timeout: TEST_LIMIT_MS }

// The decrypted inner request of an SMS body ({ bodyData: <AES-ECB Base64> }).
function innerRequest(entry) {
  const { text, error } = aesEcbDecrypt(JSON.parse(entry.body).bodyData, DEFAULT_AES_KEY)
  if (error) throw new Error(`the bodyData of ${entry.path} does not decrypt: ${error}`)
  return JSON.parse(text)
}

describe('SMS sign-in', () => {
  let service
  let app
  let driver
  const toMain = () => findWindow(driver, 'index.html')
  const element = (css) => driver.findElement(By.css(css))
  const route = () => driver.executeScript('return location.hash;')
  const stored = (key) => driver.executeScript('return localStorage.getItem(arguments[0]);', key)
  const errorLine = () => element('.login-page__error').getText()

  // Types into an input the way a user does, first deleting what it holds:
  // the page reads the fields through their input events.
  async function typeInto(css, text) {
    const input = await element(css)
    const old = await input.getAttribute('value')
    if (old) await input.sendKeys(...Array(old.length).fill(Key.BACK_SPACE))
    await input.sendKeys(text)
    assert.equal(await input.getAttribute('value'), text)
  }

  // Waits for the stand-in to have answered `count` requests to `path`.
  async function answered(path, count) {
    return waitFor(
      () => {
        const entries = service.journal.entries({ path, method: 'POST' })
        return entries.length >= count && entries[count - 1].status !== null ? entries : null
      },
      { message: `${count} answered request(s) to ${path}` },
    )
  }

  before(
    async () => {
      service = await startStandIn()
      app = await startApp()
      driver = app.driver
      await waitForMainShown(driver)
      // A stored editor path keeps the editor-path dialog away; the sign-in
      // page is opened the way a signed-out window reaches it, by its route.
      // The reload may cut the script short.
      await reloadWith(driver, {
        storage: { photoshop_path: '/opt/editor/Photoshop.app' },
        hash: '#/login',
        ready: '.login-page__phone',
        message: 'the sign-in page after the reload',
      })
    },
    { timeout: SETUP_LIMIT_MS },
  )

  after(async () => {
    await app?.stop()
    await service?.close()
  }, limit)

  it(
    'sends a code and refuses a wrong one, staying on the sign-in page',
    limit,
    step(
      () => app,
      async () => {
        await toMain()
        assert.equal(await route(), '#/login')
        assert.ok(await element('.login-page__phone').isDisplayed(), 'the phone sign-in panel is not shown')
        const dialogs = await driver.findElements(By.css('.reopen-dialog .el-dialog'))
        for (const dialog of dialogs) assert.equal(await dialog.isDisplayed(), false, 'the editor-path dialog is shown')

        await typeInto('.login-page__phone-input input', PHONE)
        await element('.login-page__agreement-box').click()
        assert.match(await element('.login-page__agreement-box').getAttribute('class'), /\bis-checked\b/)
        await element('.login-page__code-button').click()
        const [sent] = await answered(SMS_CODE_PATH, 1)
        assert.equal(sent.status, 200)
        assert.deepEqual(innerRequest(sent), { messageChannelType: 2, terminalId: PHONE, applicationType: 1 })
        // The code button counts down until it may be asked again.
        await waitFor(async () => /^\d+s后重试$/.test(await element('.login-page__code-button').getText()), {
          message: 'the code button to count down',
        })

        await typeInto('.login-page__code-input input', WRONG_CODE)
        await element('.login-page__submit').click()
        await answered(PHONE_SIGN_IN_PATH, 1)
        await waitFor(async () => (await errorLine()) === '验证码错误', {
          message: 'the refusal on the error line',
        })
        assert.equal(await route(), '#/login')
        assert.equal(await stored('token'), null)
      },
    ),
  )

  it(
    'signs in with the right code and shows the drawing page',
    limit,
    step(
      () => app,
      async () => {
        await toMain()
        await typeInto('.login-page__code-input input', RIGHT_CODE)
        await element('.login-page__submit').click()
        const signIns = await answered(PHONE_SIGN_IN_PATH, 2)
        assert.equal(signIns.length, 2, 'the page sent more than one sign-in')
        assert.equal(signIns[1].status, 200)
        // The tenant issued with the code goes along with the sign-in.
        assert.deepEqual(innerRequest(signIns[1]), {
          channelType: 2,
          terminalId: PHONE,
          verifyCode: RIGHT_CODE,
          applicationType: 1,
          tenantId: TENANT_ID,
        })

        await waitFor(async () => (await route()) === '#/draw', { message: 'the route #/draw' })
        const token = await stored('token')
        assert.ok(token, 'no token stored')
        const session = service.accounts.sessions.get(token)
        assert.ok(session, `the stored token ${token} is not one the stand-in issued`)
        assert.deepEqual(
          {
            userCode: await stored('userCode'),
            username: await stored('username'),
            accountPhone: await stored('accountPhone'),
          },
          { userCode: session.userCode, username: USER_NAME, accountPhone: PHONE },
        )

        const page = await waitFor(
          async () => {
            const found = await driver.findElements(By.css('.draw-page'))
            return found.length === 1 && (await found[0].isDisplayed()) ? found[0] : null
          },
          { message: 'the drawing page' },
        )
        assert.match(await page.getText(), /立即生成/)
        assert.equal((await driver.findElements(By.css('.login-page'))).length, 0, 'the sign-in page is still there')
        // The sign-in page's background goes with it.
        assert.equal(await driver.executeScript('return document.body.style.backgroundImage;'), '')

        const shot = await screenshotWhilePainting(driver, 'signin-draw')
        assert.ok(shot.colours > 1, `the drawing page screenshot is blank: ${shot.path}`)
        assert.deepEqual({ width: shot.width, height: shot.height }, { width: 400, height: 850 })
      },
    ),
  )
})
