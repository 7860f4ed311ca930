// Starts the real application under WebKitWebDriver and ends both again.
//
// WebKitWebDriver launches the `binary` of the `webkitgtk:browserOptions`
// capability itself, with the given `args` and its own environment plus
// WEBKIT_INSPECTOR_SERVER (the loopback address the driver then connects to).
// There is no capability for environment variables, so everything the
// application needs is set on the driver process and inherited from there.
import { spawn } from 'node:child_process'
import { accessSync, constants, openSync, closeSync, readFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { connect, createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { WebDriver, Capabilities } from 'selenium-webdriver'
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js'

import { sleep, WAIT_LIMIT_MS, waitFor, withTimeout } from './wait.mjs'

const here = fileURLToPath(new URL('.', import.meta.url))
const launcher = join(here, 'run-app.sh')

// Environment for test runs only, never for the product. Under Xvfb the
// DMA-BUF renderer hands WebDriver a blank first screenshot. The web-process
// sandbox (bubblewrap) is switched off by WebKit itself only where it
// recognises a container; elsewhere it may fail for root. GTK would look
// for an accessibility bus that an Xvfb run does not have.
const webkitTestEnv = {
  WEBKIT_DISABLE_DMABUF_RENDERER: '1',
  WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1',
  NO_AT_BRIDGE: '1',
}

// Sessions not stopped yet: if the test process ends early (a signal, an
// uncaught error), their driver and application are ended with it rather
// than left running on the display.
const liveSessions = new Set()

function endLeftovers() {
  for (const session of liveSessions) session.killNow()
}

process.once('exit', endLeftovers)
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.once(signal, () => {
    endLeftovers()
    process.exit(128 + (signal === 'SIGINT' ? 2 : 15))
  })
}

export function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer()
    server.once('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolvePort(port))
    })
  })
}

// The application could not connect to the X server: it says so in its log
// and ends.
function displayRefused(log) {
  return (log ?? '').includes('cannot open a display')
}

function readText(path) {
  try {
    return readFileSync(path, 'utf8')
  } catch {
    return null
  }
}

function processAlive(pid) {
  try {
    process.kill(pid, 0)
    return true
  } catch {
    return false
  }
}

// True when something accepts connections on 127.0.0.1:port.
export function portTaken(port) {
  return new Promise((resolveTaken) => {
    const socket = connect({ host: '127.0.0.1', port })
    socket.once('connect', () => {
      socket.destroy()
      resolveTaken(true)
    })
    socket.once('error', () => resolveTaken(false))
  })
}

async function driverReady(url) {
  try {
    const response = await fetch(`${url}/status`)
    const body = await response.json()
    return body?.value?.ready === true
  } catch {
    return false
  }
}

// The folders the application writes to (temp, app data, profile, caches),
// all inside one fresh temporary folder of this run.
function makeWorkDir() {
  const root = mkdtempSync(join(tmpdir(), 'vellara-e2e-'))
  const dirs = {
    root,
    tmp: join(root, 'tmp'),
    data: join(root, 'data'),
    home: join(root, 'home'),
    cache: join(root, 'cache'),
    config: join(root, 'config'),
    status: join(root, 'status'),
  }
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true })
  return dirs
}

/**
 * Launches the application through WebKitWebDriver and opens a session.
 *
 * options.binary  the application (default: env VELLARA_BINARY)
 * options.args    its command-line arguments
 * options.env     extra environment for the application (null removes one)
 * options.sessionTimeoutMs  how long the application may take to accept the session
 * options.linkPort  the application's fixed editor-link port, waited for until free
 * options.portWaitMs  how long to wait for it
 * options.attached  start the application here and let the driver connect to
 *                   its inspector server (--target) instead of launching it:
 *                   a session WebKitWebDriver deleted (it does when a page's
 *                   web process dies) can then be followed by a new one on
 *                   the same run (AppSession.reconnect)
 *
 * Returns an AppSession; call stop() in an after hook.
 */
export async function startApp(options = {}) {
  // An X server on a loaded machine now and then refuses a client for a
  // moment ("cannot open a display"): that launch never reached the program
  // under test, so it is made again, a few times at most.
  for (let attempt = 1; ; attempt += 1) {
    try {
      return await launchApp(options)
    } catch (error) {
      if (!error.displayRefused || attempt === 3) throw error
      await sleep(2000)
    }
  }
}

async function launchApp(options) {
  const binary = options.binary ?? process.env.VELLARA_BINARY
  if (!binary) {
    throw new Error('VELLARA_BINARY must name the vellara executable to test')
  }
  try {
    accessSync(binary, constants.X_OK)
  } catch {
    throw new Error(`VELLARA_BINARY ${binary} is not an executable file`)
  }
  if (!process.env.DISPLAY) {
    throw new Error('no X display: run the tests under xvfb-run -a')
  }
  // The application listens on a fixed port for the editor link and waits
  // while another instance (another test run on this machine) holds it:
  // wait here instead, so that time does not count against the session.
  const linkPort = options.linkPort ?? 9313
  await waitFor(async () => !(await portTaken(linkPort)), {
    timeoutMs: options.portWaitMs ?? 180_000,
    intervalMs: 500,
    message: `port ${linkPort} to be free (another instance of the application is running)`,
  })
  const dirs = makeWorkDir()
  const logPath = join(dirs.root, 'app.log')
  const logFd = openSync(logPath, 'a')
  const port = await freePort()
  const url = `http://127.0.0.1:${port}`
  const inspectorPort = options.attached ? await freePort() : null
  const env = {
    ...process.env,
    ...webkitTestEnv,
    VELLARA_AUTOMATION: '1',
    // Set (to any text) it skips the single-instance lock, so runs never meet.
    APP_DEBUG: '1',
    TMPDIR: dirs.tmp,
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: dirs.cache,
    XDG_CONFIG_HOME: dirs.config,
    HOME: dirs.home,
    ...(options.env ?? {}),
    VELLARA_E2E_APP: resolve(binary),
    VELLARA_E2E_STATUS_DIR: dirs.status,
    ...(options.attached ? { WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}` } : {}),
  }
  // A variable given as null in options.env is removed.
  for (const [name, value] of Object.entries(env)) {
    if (value === null || value === undefined) delete env[name]
  }
  if (options.attached) {
    // The launcher records the application's process id and exit status,
    // as when the driver starts it.
    spawn(launcher, options.args ?? [], { env, stdio: ['ignore', logFd, logFd] })
  }
  const driverArgs = [`--port=${port}`, '--host=local']
  // A new session takes the place of one whose page died, which the driver
  // would otherwise count as active until a command found it gone.
  if (options.attached) driverArgs.push(`--target=127.0.0.1:${inspectorPort}`, '--replace-on-new-session')
  const driverProcess = spawn(process.env.WEBKIT_WEBDRIVER ?? 'WebKitWebDriver', driverArgs, {
    env,
    stdio: ['ignore', logFd, logFd],
  })
  closeSync(logFd)
  // The pages load by themselves; tests wait for what they need. With
  // "normal", a command on a window that closes while WebKit waits for its
  // load never answers.
  const capabilities = options.attached
    ? { pageLoadStrategy: 'none' }
    : { 'webkitgtk:browserOptions': { binary: launcher, args: options.args ?? [] }, pageLoadStrategy: 'none' }
  const session = new AppSession({ dirs, logPath, driverProcess, url, capabilities, options })
  try {
    await waitFor(() => driverReady(url), {
      message: `WebKitWebDriver did not answer on ${url}`,
      stopIf: () => session.driverExited,
    })
    if (options.attached) {
      await waitFor(() => portTaken(inspectorPort), {
        message: "the application's inspector server",
        stopIf: () => session.exitStatus() !== null || displayRefused(readText(logPath)),
      })
    }
    session.driver = await openSession(session)
  } catch (error) {
    session.failed = true
    await session.stop()
    // Read once the application has ended: one that waited on an X server
    // that did not answer says so only when its connection is given up.
    error.displayRefused = displayRefused(session.lastLog)
    throw error
  }
  return session
}

// Opens a WebDriver session on the application of `session`.
async function openSession(session) {
  // createSession returns at once; the session is a promise inside the
  // driver. An application that never allows automation leaves it pending
  // (the driver keeps retrying), one that dies leaves it pending too: wait
  // for whichever comes first and say which.
  const driver = WebDriver.createSession(
    new Executor(new HttpClient(session.url)),
    new Capabilities(session.capabilities),
  )
  let settled = null
  driver.getSession().then(
    () => (settled = { ok: true }),
    (error) => (settled = { error }),
  )
  await waitFor(() => settled || session.exitStatus() !== null || displayRefused(readText(session.logPath)), {
    timeoutMs: session.options.sessionTimeoutMs ?? WAIT_LIMIT_MS,
    message: 'the application to accept the automation session (is VELLARA_AUTOMATION=1 honoured?)',
  })
  if (settled?.error) throw settled.error
  if (!settled) {
    throw new Error(`the application exited with status ${session.exitStatus()} before the session started`)
  }
  return driver
}

export class AppSession {
  constructor({ dirs, logPath, driverProcess, url, capabilities, options }) {
    this.dirs = dirs
    this.logPath = logPath
    this.driverProcess = driverProcess
    this.url = url
    this.capabilities = capabilities
    this.options = options
    this.driver = null
    this.driverExited = false
    this.stopped = false
    // Set by a failing step (see step()); stop() then shows the log.
    this.failed = false
    driverProcess.once('exit', () => {
      this.driverExited = true
    })
    liveSessions.add(this)
  }

  appPid() {
    const pid = Number(readText(join(this.dirs.status, 'app.pid')))
    return pid > 0 && this.exitStatus() === null ? pid : null
  }

  // A new session on the same run of an attached application, once the
  // driver has deleted the last one (as it does when a page's web process
  // dies). The old driver object is of no use any more.
  async reconnect() {
    if (!this.options.attached) throw new Error('only an attached session can be opened again')
    this.driver = await openSession(this)
    return this.driver
  }

  // Synchronous last resort for a test process on its way out.
  killNow() {
    if (!this.driverExited) this.driverProcess.kill('SIGKILL')
    const pid = this.appPid()
    if (pid !== null && processAlive(pid)) process.kill(pid, 'SIGKILL')
  }

  // The application's exit status once it has ended, else null.
  exitStatus() {
    const text = readText(join(this.dirs.status, 'exit-status'))
    return text === null ? null : Number(text.trim())
  }

  async waitForExit(timeoutMs = WAIT_LIMIT_MS) {
    await waitFor(() => this.exitStatus() !== null, {
      timeoutMs,
      message: 'the application to exit',
    })
    return this.exitStatus()
  }

  logTail(lines = 60) {
    const text = readText(this.logPath) ?? ''
    return text.split('\n').slice(-lines).join('\n')
  }

  // Ends the session, the driver and, if still running, the application.
  async stop() {
    if (this.stopped) return
    this.stopped = true
    liveSessions.delete(this)
    if (this.driver) {
      // Deleting the session closes the windows; an application that already
      // ended answers with an error, which changes nothing here.
      await withTimeout(this.driver.quit(), 10_000, 'quit').catch(() => {})
    }
    if (!this.driverExited) {
      this.driverProcess.kill('SIGTERM')
      await waitFor(() => this.driverExited, { timeoutMs: 5_000 }).catch(() => this.driverProcess.kill('SIGKILL'))
    }
    // The driver kills its launcher on the way out but not always the
    // application under it: end that by its own process id.
    const pid = this.appPid()
    if (pid !== null && processAlive(pid)) {
      process.kill(pid, 'SIGTERM')
      for (let i = 0; i < 50 && processAlive(pid); i++) await sleep(100)
      if (processAlive(pid)) process.kill(pid, 'SIGKILL')
    }
    this.lastLog = readText(this.logPath)
    if (this.failed || process.env.E2E_SHOW_LOG) {
      console.error(`--- application and driver log (last lines) ---\n${this.logTail()}`)
    }
    if (process.env.E2E_KEEP_TEMP) {
      console.error(`kept the run's folder: ${this.dirs.root}`)
    } else {
      rmSync(this.dirs.root, { recursive: true, force: true })
    }
  }
}

/**
 * Wraps a test body that uses the session returned by `getApp()`: a failure
 * marks the session, so its log is shown when it stops.
 */
export function step(getApp, body) {
  return async (t) => {
    try {
      return await body(t)
    } catch (error) {
      const app = getApp()
      if (app) app.failed = true
      throw error
    }
  }
}
