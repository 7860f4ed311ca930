// The shell's page global as the bridge uses it. The shell injects
// `window.__VELLARA__` at document start into every page of the app origin:
//   invoke(cmd, args)   -> Promise of the command's JSON value, or a rejection with its error text
//   service(name, args) -> the same for the shell's own services
//   listen(event, fn)   -> unlisten; fn receives { event, payload }
export function createNativeBridge(global) {
  return {
    kind: 'native',
    invoke: (cmd, args) => global.invoke(cmd, args === undefined ? {} : args),
    service: (name, args) => global.service(name, args === undefined ? {} : args),
    listen: (event, handler) => global.listen(event, handler),
  }
}
