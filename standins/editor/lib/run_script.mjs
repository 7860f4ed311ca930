// Runs editor script text the way the editor's "-execute" does: in one
// scripting context holding the simulated object model, with the state
// folder loaded before and written back after.
import { mkdirSync, readFileSync } from 'node:fs'
import vm from 'node:vm'

import { Application, File, PNGSaveOptions, SolidColor, folderClass } from './object_model.mjs'
import { loadEditor, saveEditor } from './state.mjs'
import { withStateLock } from './state_lock.mjs'
import { socketClass } from './sync_socket.mjs'
import { UnitValue, enumerations } from './units.mjs'

// The editor's scripting language is ECMAScript 3. Removing what later
// editions added makes a script that leans on it fail here as it would there.
const ecmaScript3Only = `
(function () {
  var gone = {
    Array: ['isArray', 'from', 'of'],
    'Array.prototype': ['forEach', 'map', 'filter', 'reduce', 'reduceRight', 'some', 'every', 'indexOf',
      'lastIndexOf', 'find', 'findIndex', 'includes', 'fill', 'keys', 'values', 'entries', 'flat', 'flatMap', 'at'],
    'String.prototype': ['trim', 'trimStart', 'trimEnd', 'trimLeft', 'trimRight', 'includes', 'startsWith',
      'endsWith', 'repeat', 'padStart', 'padEnd', 'at', 'codePointAt', 'normalize', 'replaceAll', 'matchAll'],
    Object: ['keys', 'values', 'entries', 'assign', 'create', 'defineProperty', 'defineProperties',
      'getPrototypeOf', 'freeze', 'seal', 'isFrozen', 'getOwnPropertyNames', 'getOwnPropertyDescriptor', 'is',
      'fromEntries'],
    Date: ['now'],
    'Date.prototype': ['toISOString', 'toJSON'],
    'Function.prototype': ['bind']
  };
  var owners = { Array: Array, 'Array.prototype': Array.prototype, 'String.prototype': String.prototype,
    Object: Object, Date: Date, 'Date.prototype': Date.prototype, 'Function.prototype': Function.prototype };
  for (var owner in gone) {
    for (var i = 0; i < gone[owner].length; i++) delete owners[owner][gone[owner][i]];
  }
  var globals = ['JSON', 'Promise', 'Map', 'Set', 'WeakMap', 'WeakSet', 'Proxy', 'Reflect'];
  for (var j = 0; j < globals.length; j++) delete this[globals[j]];
}).call(this);
`

export function runExecuteText(text, options) {
  mkdirSync(options.stateDir, { recursive: true })
  return withStateLock(options.stateDir, () => runLocked(text, options))
}

function runLocked(text, { stateDir, tempDir, bridge, redirect, log = () => {} }) {
  const editor = loadEditor(stateDir, { tempDir })
  const context = vm.createContext({})
  vm.runInContext(ecmaScript3Only, context)
  const dollar = {
    fileName: '',
    // Runs a script file in this same context, as the editor's $.evalFile does.
    evalFile(path) {
      const name = String(path)
      const code = readFileSync(name, 'utf8')
      const outer = dollar.fileName
      dollar.fileName = name
      try {
        return vm.runInContext(code, context, { filename: name })
      } finally {
        dollar.fileName = outer
      }
    },
    writeln: (...parts) => log(parts.join('')),
    write: (...parts) => log(parts.join('')),
    sleep: () => {},
  }
  Object.assign(context, enumerations(), {
    app: new Application(editor),
    $: dollar,
    File,
    Folder: folderClass(editor.tempDir),
    Socket: socketClass(bridge, redirect),
    UnitValue,
    SolidColor,
    PNGSaveOptions,
    alert: (message) => log(`alert: ${message}`),
  })
  try {
    return vm.runInContext(String(text), context, { filename: '-execute' })
  } finally {
    saveEditor(stateDir, editor)
  }
}
