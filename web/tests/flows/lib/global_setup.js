// Builds the interface once for every page-flow test, into a temporary
// folder, with the service and collector addresses relative to the page's
// own origin: each test's server then serves both the pages and the service.
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { build } from 'vite'

const web_root = join(import.meta.dirname, '..', '..', '..')

export const RETRY_PATH = '/api/photoshop/collect'

export default async function setup({ provide }) {
  const out_dir = mkdtempSync(join(tmpdir(), 'vellara-flows-'))
  const saved = { domain: process.env.VUE_APP_DOMAIN, retry: process.env.VUE_APP_LOG_RETRY_URL }
  process.env.VUE_APP_DOMAIN = ''
  process.env.VUE_APP_LOG_RETRY_URL = RETRY_PATH
  try {
    await build({ root: web_root, logLevel: 'silent', build: { outDir: out_dir, emptyOutDir: true } })
  } finally {
    for (const [name, value] of [
      ['VUE_APP_DOMAIN', saved.domain],
      ['VUE_APP_LOG_RETRY_URL', saved.retry],
    ]) {
      if (value === undefined) delete process.env[name]
      else process.env[name] = value
    }
  }
  provide('distDir', out_dir)
  return () => rmSync(out_dir, { recursive: true, force: true })
}
