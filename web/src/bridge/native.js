// The shell's page global as the bridge uses it. The shell injects
// `window.__VELLARA__` at document start into every page of the app origin:
//   invoke(cmd, args)   -> Promise of the command's JSON value, or a rejection with its error text
//   service(name, args) -> the same for the shell's own services
//   listen(event, fn)   -> unlisten; fn receives { event, payload }
//
// A local file is opened with the service fs.fileUrl, which answers its size
// and a single-use address of the app origin serving its bytes (none when
// the file is larger than the shell reads).
export function createNativeBridge(global, fetchBytes = (url) => fetch(url, { cache: 'no-store' })) {
  const service = (name, args) => global.service(name, args === undefined ? {} : args)
  return {
    kind: 'native',
    invoke: (cmd, args) => global.invoke(cmd, args === undefined ? {} : args),
    service,
    listen: (event, handler) => global.listen(event, handler),
    openFile: (path) =>
      service('fs.fileUrl', { path }).then(({ size, url }) => ({
        size,
        async read() {
          if (typeof url !== 'string') throw `cannot read ${path}: larger than the program reads`
          const response = await fetchBytes(url)
          // The shell answers a failed read with its own text.
          if (!response.ok) throw (await response.text()) || `cannot read ${path}`
          return response.blob()
        },
      })),
  }
}
