// Builds the interface for page-flow tests with the given VUE_APP_* settings
// (and NODE_ENV), putting the process environment back afterwards.
import { build } from 'vite'
import { join } from 'node:path'

export const WEB_ROOT = join(import.meta.dirname, '..', '..', '..')

// `settings`: environment variables the build reads, e.g. VUE_APP_DOMAIN.
// `mode` "production" makes a production build (reporters on); Vitest runs
// with NODE_ENV "test", so a production build also needs NODE_ENV set in
// `settings`.
export async function buildInterface(outDir, settings, { mode } = {}) {
  const saved = Object.fromEntries(Object.keys(settings).map((name) => [name, process.env[name]]))
  Object.assign(process.env, settings)
  try {
    await build({ root: WEB_ROOT, mode, logLevel: 'silent', build: { outDir, emptyOutDir: true } })
  } finally {
    for (const [name, value] of Object.entries(saved)) {
      if (value === undefined) delete process.env[name]
      else process.env[name] = value
    }
  }
}
