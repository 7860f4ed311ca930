import { main } from './main.mjs'

const code = await main(process.argv.slice(2))
if (code !== null) process.exitCode = code
