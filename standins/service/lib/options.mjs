// Settings of the stand-in, their development defaults and the command
// line. Secrets here are development values only.

export const DEFAULT_PORT = 8790
// 24 characters of UTF-8: an AES-192 key, the same text the interface's
// development build reads from VUE_APP_LOGIN_AES_KEY.
export const DEFAULT_AES_KEY = 'vellara-dev-login-key-24'
export const DEFAULT_SMS_CODE = '123456'
// Public key part of the crash reporter's address (32 hexadecimal digits)
// and the product identifier the usage records carry (21).
export const DEV_DSN_KEY = '5f1c2e9a7b3d4c6e8f0a1b2c3d4e5f60'
export const DEV_PRODUCT_ID = '3f9a1c7e5b2d4a6c8e0f1'

const USAGE = `Usage: node server.mjs [options]
  --port <n>                 port on 127.0.0.1 (default ${DEFAULT_PORT}; 0 picks a free one)
  --host <address>           loopback address to bind (default 127.0.0.1)
  --data <folder>            data folder: stored objects, ps/ files, release.json
                             (default: a temporary folder, removed on exit)
  --public-url <url>         base address written into replies (default http://<host>:<port>)
  --aes-key <text>           SMS body key (default $VUE_APP_LOGIN_AES_KEY or the development key)
  --sms-code <digits>        verification code accepted for every number (default $VELLARA_STANDIN_SMS_CODE or ${DEFAULT_SMS_CODE})
  --task-wait-ms <n>         time a task waits before it runs (default 1000)
  --task-run-ms <n>          time a task runs before it is done (default 3000)
  --release-version <v>      offer an update of this version on /ps/auto_updater.json
  --release-notes <text>     its release notes
  --release-package <name>   its package, a file in <data>/ps/
  --release-signature <name> its minisign signature file in <data>/ps/ (default <package>.minisig)
  --print-env                print the interface's VUE_APP_* settings for this server and exit
  --help                     this text`

const FLAGS = {
  '--port': 'port',
  '--host': 'host',
  '--data': 'dataDir',
  '--public-url': 'publicUrl',
  '--aes-key': 'aesKey',
  '--sms-code': 'smsCode',
  '--task-wait-ms': 'waitMs',
  '--task-run-ms': 'runMs',
  '--release-version': 'releaseVersion',
  '--release-notes': 'releaseNotes',
  '--release-package': 'releasePackage',
  '--release-signature': 'releaseSignature',
}

const NUMBERS = ['port', 'waitMs', 'runMs']

// Returns { options } or { error } or { help: text }.
export function parseArgs(argv, env = process.env) {
  const raw = {}
  let printEnv = false
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i]
    if (arg === '--help' || arg === '-h') return { help: USAGE }
    if (arg === '--print-env') {
      printEnv = true
      continue
    }
    const [flag, inline] = arg.includes('=')
      ? [arg.slice(0, arg.indexOf('=')), arg.slice(arg.indexOf('=') + 1)]
      : [arg, undefined]
    const name = FLAGS[flag]
    if (!name) return { error: `unknown option ${arg}\n${USAGE}` }
    const value = inline ?? argv[++i]
    if (value === undefined) return { error: `option ${flag} needs a value` }
    if (NUMBERS.includes(name)) {
      if (!/^\d+$/.test(value)) return { error: `option ${flag} needs a whole number, not ${value}` }
      raw[name] = Number(value)
    } else raw[name] = value
  }
  const options = {
    port: raw.port ?? DEFAULT_PORT,
    host: raw.host ?? '127.0.0.1',
    dataDir: raw.dataDir ?? null,
    publicUrl: raw.publicUrl ?? null,
    aesKey: raw.aesKey ?? env.VUE_APP_LOGIN_AES_KEY ?? DEFAULT_AES_KEY,
    smsCode: raw.smsCode ?? env.VELLARA_STANDIN_SMS_CODE ?? DEFAULT_SMS_CODE,
    waitMs: raw.waitMs,
    runMs: raw.runMs,
    release: null,
    printEnv,
  }
  if (raw.releaseVersion || raw.releasePackage) {
    if (!raw.releaseVersion || !raw.releasePackage)
      return { error: '--release-version and --release-package go together' }
    options.release = { version: raw.releaseVersion, package: raw.releasePackage }
    if (raw.releaseNotes !== undefined) options.release.notes = raw.releaseNotes
    if (raw.releaseSignature !== undefined) options.release.signatureFile = raw.releaseSignature
  }
  return { options }
}

// The interface's settings for a build against a stand-in at baseUrl.
export function interfaceEnv(baseUrl, aesKey = DEFAULT_AES_KEY) {
  const host = new URL(baseUrl).host
  return [
    `VUE_APP_DOMAIN=${baseUrl}`,
    `VUE_APP_LOGIN_AES_KEY=${aesKey}`,
    `VUE_APP_STORAGE_ENDPOINT_URL=${baseUrl}`,
    `VUE_APP_STORAGE_ORIGIN_URL=${baseUrl}`,
    `VUE_APP_LOG_COLLECT_URL=${baseUrl}/api/photoshop/log`,
    `VUE_APP_LOG_RETRY_URL=${baseUrl}/api/photoshop/collect`,
    `VUE_APP_USER_STAT_URL=${baseUrl}/UserStatServ/reportV2`,
    `VUE_APP_EVENT_STAT_URL=${baseUrl}/EventStatServ/report.do`,
    `VUE_APP_ERROR_REPORT_DSN=http://${DEV_DSN_KEY}@${host}/61`,
    `VUE_APP_PRODUCT_ID=${DEV_PRODUCT_ID}`,
    `VUE_APP_AGREEMENT_URL=${baseUrl}/agreement`,
    `VUE_APP_PRIVACY_POLICY_URL=${baseUrl}/privacy`,
    `VUE_APP_ABOUT_PAGE_URL=${baseUrl}/photoshop-ai/index`,
    `VUE_APP_HELP_CENTRE_URL=${baseUrl}/help`,
    `VUE_APP_FEEDBACK_FORM_URL=${baseUrl}/feedback`,
  ]
}
