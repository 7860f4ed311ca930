// The set-up every page-flow test file shares: Chromium, a loopback server
// for the built interface, optionally the stand-in service, and screenshots.
//
//   import { useFlowEnvironment } from './lib/environment.js'
//
//   const env = useFlowEnvironment()                    // at the top of the file
//   it('...', async () => {
//     const { context, page } = await env.open({ route: '/login', storage: { photoshop_path: '...' } })
//     await env.screenshot(page, 'login-start')
//     await context.close()
//   })
//
// useFlowEnvironment(options) registers a beforeAll that starts everything
// and an afterAll that stops it, and returns an object whose fields are set
// once beforeAll has run (use them inside tests and hooks, not at load):
//
//   env.browser            Debian's Chromium through playwright-core
//   env.server             lib/server.js: serves the built interface; the test
//                          adds service paths with server.route(path, handler)
//   env.origin             the address the pages load from
//   env.service            the stand-in service (standins/service), or null
//   env.open(options)      a fresh browser context with index.html opened:
//                          { route = '/draw', storage, standin, frozenClock, routes }
//                          (see openApp in lib/browser.js); resolves with
//                          { context, page, consoleLines, pageErrors, network }
//   env.screenshot(page, name)
//                          writes the page to <build>/screenshots/flows/<name>.png
//                          (<build>: $VELLARA_BUILD_DIR or <repo>/build;
//                          $FLOW_SCREENSHOTS overrides the whole folder) and
//                          resolves with the file's path
//
// Options:
//   service: true          start the stand-in service on a free loopback port
//   serviceOptions         passed to its startService (e.g. { aesKey })
//   build(serviceUrl)      the VUE_APP_* settings of a build of this file's
//                          own, made in production mode (reporters on) into a
//                          temporary folder; `serviceUrl` is the stand-in's
//                          address, or null without it. Without `build` the
//                          file shares the build of lib/global_setup.js, whose
//                          service address is the pages' own origin.
//
// Closing a context is the test's job; afterAll closes the browser, and with
// it any context still open.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, beforeAll, inject } from 'vitest'
import { startService } from '../../../../standins/service/lib/service.mjs'
import { launchBrowser, openApp } from './browser.js'
import { WEB_ROOT, buildInterface } from './build.js'
import { startServer } from './server.js'

export function screenshotDir() {
  if (process.env.FLOW_SCREENSHOTS) return process.env.FLOW_SCREENSHOTS
  const build = process.env.VELLARA_BUILD_DIR || join(WEB_ROOT, '..', 'build')
  return join(build, 'screenshots', 'flows')
}

// A build of its own can take minutes while other files build theirs and
// the machine is busy.
const OWN_BUILD_TIMEOUT_MS = 600_000

export function useFlowEnvironment({ service = false, serviceOptions = {}, build = null } = {}) {
  const env = {
    browser: null,
    server: null,
    service: null,
    origin: null,
    open(options) {
      return openApp(env.browser, env.origin, options)
    },
    async screenshot(page, name) {
      const dir = screenshotDir()
      mkdirSync(dir, { recursive: true })
      const path = join(dir, `${name}.png`)
      await page.screenshot({ path })
      return path
    },
  }
  let ownDist = null

  beforeAll(
    async () => {
      if (service) env.service = await startService({ port: 0, ...serviceOptions })
      let dist = inject('distDir')
      if (build) {
        ownDist = mkdtempSync(join(tmpdir(), 'vellara-flow-build-'))
        const settings = { NODE_ENV: 'production', ...build(env.service ? env.service.url : null) }
        await buildInterface(ownDist, settings, { mode: 'production' })
        dist = ownDist
      }
      env.server = await startServer(dist)
      env.origin = env.server.origin
      env.browser = await launchBrowser()
    },
    build ? OWN_BUILD_TIMEOUT_MS : undefined,
  )

  afterAll(async () => {
    await env.browser?.close()
    await env.server?.close()
    await env.service?.close()
    if (ownDist) rmSync(ownDist, { recursive: true, force: true })
  })

  return env
}
