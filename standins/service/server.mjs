#!/usr/bin/env node
// Command line of the stand-in service: starts it and prints its address
// with the development sign-in hints.
import { interfaceEnv, parseArgs } from './lib/options.mjs'
import { startService } from './lib/service.mjs'

const parsed = parseArgs(process.argv.slice(2))
if (parsed.help) {
  console.log(parsed.help)
  process.exit(0)
}
if (parsed.error) {
  console.error(parsed.error)
  process.exit(2)
}
const { options } = parsed
if (options.printEnv) {
  const host = ['0.0.0.0', '::'].includes(options.host) ? '127.0.0.1' : options.host
  console.log(interfaceEnv(options.publicUrl ?? `http://${host}:${options.port}`, options.aesKey).join('\n'))
  process.exit(0)
}

const log = (line) => console.log(`[${new Date().toISOString().slice(11, 19)}] ${line}`)
let service
try {
  service = await startService({ ...options, log })
} catch (error) {
  console.error(`cannot start the stand-in service: ${error.message}`)
  process.exit(1)
}
for (const line of service.hints()) console.log(line)

let stopping = false
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, async () => {
    if (stopping) return
    stopping = true
    await service.close()
    process.exit(0)
  })
}
