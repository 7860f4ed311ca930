// The stand-in service (standins/service) on its fixed port, the address the
// interface is built against.
import { startService } from '../../../standins/service/lib/service.mjs'
import { sleep, WAIT_LIMIT_MS } from './wait.mjs'

export const SERVICE_PORT = 8790

/**
 * Starts the stand-in service on its fixed port with `options` (see
 * startService). Another run on this machine may hold the port for a while,
 * so a busy port is waited for, not failed on.
 */
export async function startStandIn(options = {}) {
  const deadline = Date.now() + WAIT_LIMIT_MS
  for (;;) {
    try {
      return await startService({ ...options, port: SERVICE_PORT })
    } catch (error) {
      if (error.code !== 'EADDRINUSE' || Date.now() >= deadline) throw error
      await sleep(500)
    }
  }
}
