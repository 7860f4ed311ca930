// Command line of the stand-in editor (see README.md beside Photoshop.app).
import { existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'

import { writeDemoState } from './demo.mjs'
import { runExecuteText } from './run_script.mjs'
import { stateFileName } from './state.mjs'
import { SocketBridge } from './sync_socket.mjs'

// The companion's message socket; VELLARA_EDITOR_LINK points it elsewhere for tests.
const linkAddress = '127.0.0.1:9313'

const usage = `usage: Photoshop.app -execute <script text>     run script text, e.g. $.evalFile("/path/getLayer.jsx")
       Photoshop.app --open [--demo]          stay running as the open editor ("Photoshop.exe");
                                              --demo first opens a demo document when there is no state
       Photoshop.app --demo                   write the demo state and exit
environment: VELLARA_EDITOR_STATE  the state folder (default: <temp>/vellara-editor)
             VELLARA_EDITOR_LINK   host:port used in place of ${linkAddress}`

function stateFolder() {
  return resolve(process.env.VELLARA_EDITOR_STATE || join(tmpdir(), 'vellara-editor'))
}

async function execute(text) {
  const redirectTo = process.env.VELLARA_EDITOR_LINK
  const redirect = (address) => (redirectTo && address === linkAddress ? redirectTo : address)
  const bridge = await SocketBridge.start()
  try {
    runExecuteText(text, {
      stateDir: stateFolder(),
      tempDir: tmpdir(),
      bridge,
      redirect,
      log: (line) => process.stdout.write(`${line}\n`),
    })
    return 0
  } catch (error) {
    // The editor shows a script error in a dialog; here it goes to standard error.
    process.stderr.write(`script error: ${error?.stack ?? error}\n`)
    return 1
  } finally {
    await bridge.stop()
  }
}

function prepareDemo(onlyWhenMissing) {
  const folder = stateFolder()
  if (onlyWhenMissing && existsSync(join(folder, stateFileName))) return
  writeDemoState(folder)
  process.stdout.write(`demo document written to ${folder}\n`)
}

// The long-running editor: the process list shows it as "Photoshop.exe"
// until it receives SIGTERM or SIGINT.
function stayOpen() {
  const folder = stateFolder()
  mkdirSync(folder, { recursive: true })
  const pidFile = join(folder, 'editor.pid')
  process.title = 'Photoshop.exe'
  writeFileSync(pidFile, `${process.pid}\n`)
  const keepAlive = setInterval(() => {}, 1 << 30)
  const quit = () => {
    clearInterval(keepAlive)
    rmSync(pidFile, { force: true })
    process.exit(0)
  }
  process.on('SIGTERM', quit)
  process.on('SIGINT', quit)
  process.stdout.write(`stand-in editor open (pid ${process.pid}, state ${folder})\n`)
}

export async function main(args) {
  if (args[0] === '-execute' && args.length === 2) return execute(args[1])
  const flags = new Set(args)
  const known = ['--open', '--demo']
  if (args.length > 0 && args.every((arg) => known.includes(arg))) {
    if (flags.has('--demo')) prepareDemo(flags.has('--open'))
    if (flags.has('--open')) {
      stayOpen()
      return null
    }
    return 0
  }
  process.stderr.write(`${usage}\n`)
  return 2
}
