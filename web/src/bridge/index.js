// The only page module that touches the shell's page global. Everything the
// pages ask of the program goes through here: commands, events, window
// controls, dialogs, files, paths, the opener, the updater and restarting.
//
// When the native global is absent (the page runs in a plain browser or in
// Vitest) a stand-in takes its place; see ./standin.js for its test hooks.
import { createNativeBridge } from './native.js'
import { createStandinBridge } from './standin.js'

function choose() {
  const native = window.__VELLARA__
  if (native && typeof native.invoke === 'function') return createNativeBridge(native)
  return createStandinBridge(window)
}

let active = choose()

// For tests: choose again (after putting a fake global in place or removing it).
export function resetBridge() {
  active = choose()
  return active.kind
}

export function bridgeKind() {
  return active.kind
}

// Runs a command of the command table. Resolves with its JSON value; rejects
// with its error text.
export function invoke(cmd, args) {
  return active.invoke(cmd, args)
}

// Subscribes to a shell event ("new-data", "window-focus"). The handler gets
// { event, payload }. Returns the function that ends the subscription.
export function listen(event, handler) {
  return active.listen(event, handler)
}

function service(name, args) {
  return active.service(name, args)
}

// Decodes the Base64 text the shell sends for file contents.
export function decodeBase64(text) {
  const binary = atob(text)
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i)
  return bytes
}

// Controls of the window this page runs in.
export const appWindow = {
  onFocus(handler) {
    return listen('window-focus', handler)
  },
  minimize() {
    return service('window.minimize')
  },
  setAlwaysOnTop(onTop) {
    return service('window.setAlwaysOnTop', { onTop: !!onTop })
  },
  startDragging() {
    return service('window.startDragging')
  },
  close() {
    return service('window.close')
  },
  // Makes `element` the drag region of the frameless window: pressing the
  // primary button on it moves the window. Descendants marked with
  // `data-no-drag` (the title bar's buttons) keep their clicks. Returns the
  // function that removes the region.
  markDragRegion(element) {
    const on_press = (event) => {
      if (event.button !== 0) return
      if (event.target && event.target.closest && event.target.closest('[data-no-drag]')) return
      event.preventDefault()
      appWindow.startDragging().catch((error) => console.error(error))
    }
    element.setAttribute('data-drag-region', '')
    element.addEventListener('mousedown', on_press)
    return () => {
      element.removeEventListener('mousedown', on_press)
      element.removeAttribute('data-drag-region')
    }
  },
}

// Asks the user for one file. Resolves with its path, or null when cancelled.
export function openFileDialog(options = {}) {
  return service('dialog.openFile', { title: options.title ?? null })
}

// Asks the user for one folder, starting in `defaultPath` when given.
// Resolves with its path, or null when cancelled.
export function openFolderDialog(options = {}) {
  return service('dialog.openFolder', { title: options.title ?? null, defaultPath: options.defaultPath ?? null })
}

// Opens a local file for the page. Resolves with { size, read }: its size in
// bytes, known before anything is read, and read(), which fetches its bytes
// once as a Blob. The bytes come from an address of the app origin rather
// than inside a bridge reply, so even a large file holds neither the shell's
// GUI thread nor the page for long. Rejects with the shell's text when the
// file is missing or no regular file; read() rejects likewise when it cannot
// be read (a file larger than the shell reads among them).
export function openLocalFile(path) {
  return active.openFile(String(path))
}

// Reads a local file. Resolves with its bytes as a Uint8Array.
export function readBinaryFile(path) {
  return openLocalFile(path)
    .then((file) => file.read())
    .then((blob) => blob.arrayBuffer())
    .then((buffer) => new Uint8Array(buffer))
}

// The user's Downloads folder.
export function downloadDir() {
  return service('path.downloadDir')
}

// The operating system's name: "linux", "darwin" (macOS) or "windows".
export function osType() {
  return service('os.type')
}

// Opens an http or https address in the default browser. Rejects with the
// shell's text when the address is refused or cannot be opened.
export function openUrl(url) {
  return service('opener.openUrl', { url: String(url) })
}

// Asks the updater for a newer version. Resolves with
// { available: false } or { available: true, version, date, notes }.
export function checkUpdate() {
  return service('updater.check')
}

// Downloads and installs the version the last check offered.
export function installUpdate() {
  return service('updater.install')
}

// Starts the program anew; this process ends.
export function relaunch() {
  return service('app.relaunch')
}

// The address under which the pages load a local file (<img src>). The
// shell serves only pictures directly inside the folder last given to
// allowAssetFolder.
export function assetUrl(path) {
  return 'asset://localhost/' + encodeURIComponent(path)
}

// Tells the shell the save folder in use, whose pictures the asset addresses
// may load.
export function allowAssetFolder(folder) {
  return service('assets.allowFolder', { folder: String(folder) })
}

// Hands tests their handles to the running interface; the native bridge
// ignores it.
export function exposeForTests(handles) {
  if (active.expose) active.expose(handles)
}
