// The pages' upload client, in Debian's Chromium, puts a file with the
// credentials the service issues; the address it yields serves the same
// bytes. The page comes from another loopback origin, so CORS is real.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import http from 'node:http'
import { createRequire } from 'node:module'
import { after, before, describe, it } from 'node:test'
import { chromium } from 'playwright-core'
import { pngBytes, signIn, useService } from './support.mjs'

const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium'
const FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
]
const SDK = createRequire(import.meta.url).resolve('ali-oss/dist/aliyun-oss-sdk.min.js')

const PAGE = `<!doctype html><meta charset="utf-8"><script src="/oss.js"></script>
<script>
window.upload = async ({ domain, token, userCode, base64, name, type }) => {
  const reply = await fetch(domain + '/PelmaronixServ/drawing/file/sts/credentials', {
    method: 'POST',
    headers: { Authorization: encodeURIComponent(token), code: encodeURIComponent(userCode), 'Content-Type': 'application/json' },
  })
  const { code, data } = await reply.json()
  if (code !== '200') throw new Error('credentials refused: ' + code)
  const client = new OSS({ bucket: data.bucket, accessKeyId: data.accessKeyId, accessKeySecret: data.accessKeySecret, stsToken: data.securityToken, endpoint: domain })
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))
  const result = await client.put(data.ossObjectPath + name, new File([bytes], name, { type }))
  const address = result.url.replace(domain, data.cdnProtocolDomainInfo)
  const back = new Uint8Array(await (await fetch(address)).arrayBuffer())
  return { status: result.res.status, url: result.url, address, backLength: back.length, same: back.every((b, i) => b === bytes[i]) && back.length === bytes.length }
}
</script>`

describe('upload client in Chromium', { skip: fs.existsSync(CHROMIUM) ? false : `no Chromium at ${CHROMIUM}` }, () => {
  const service = useService()
  let pageServer
  let pageOrigin
  let browser

  before(async () => {
    pageServer = http.createServer((req, res) => {
      if (req.url === '/oss.js') {
        res.writeHead(200, { 'Content-Type': 'text/javascript' })
        fs.createReadStream(SDK).pipe(res)
      } else {
        res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' })
        res.end(PAGE)
      }
    })
    await new Promise((resolve) => pageServer.listen(0, '127.0.0.1', resolve))
    pageOrigin = `http://127.0.0.1:${pageServer.address().port}`
    browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, chromiumSandbox: false, args: FLAGS })
  })

  after(async () => {
    await browser?.close()
    await new Promise((resolve) => pageServer.close(resolve))
  })

  it('puts a file with issued credentials; the returned address serves the same bytes', async () => {
    const { token, userCode } = await signIn(service())
    const bytes = pngBytes(64, 48, (x, y) => [x * 4, y * 5, 90, 255])
    const page = await browser.newPage()
    try {
      await page.goto(pageOrigin)
      const name = `${Date.now()}0042.jpg`
      const result = await page.evaluate((args) => window.upload(args), {
        domain: service().url,
        token,
        userCode,
        base64: bytes.toString('base64'),
        name,
        type: 'image/png',
      })
      assert.equal(result.status, 200)
      assert.equal(result.same, true, `the page read back ${result.backLength} bytes`)
      assert.ok(result.address.startsWith(`${service().url}/cdn/aigc/${userCode}/`))
      const served = Buffer.from(await (await fetch(result.address)).arrayBuffer())
      assert.deepEqual(served, bytes)
      // What the client sent: a signed PUT with the short-lived token.
      const [put] = service().journal.entries({ method: 'PUT' })
      assert.match(put.headers.authorization, /^OSS STS\./)
      assert.ok(put.headers['x-oss-security-token'])
      assert.equal(put.headers.origin, pageOrigin)
    } finally {
      await page.close()
    }
  })
})
