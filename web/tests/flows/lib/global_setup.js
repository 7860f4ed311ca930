// Builds the interface once for every page-flow test, into a temporary
// folder, with the service and collector addresses relative to the page's
// own origin: each test's server then serves both the pages and the service.
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { buildInterface } from './build.js'

export const RETRY_PATH = '/api/photoshop/collect'

export default async function setup({ provide }) {
  const out_dir = mkdtempSync(join(tmpdir(), 'vellara-flows-'))
  await buildInterface(out_dir, { VUE_APP_DOMAIN: '', VUE_APP_LOG_RETRY_URL: RETRY_PATH })
  provide('distDir', out_dir)
  return () => rmSync(out_dir, { recursive: true, force: true })
}
