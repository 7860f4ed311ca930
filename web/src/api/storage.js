// The object-storage client of the uploads, made from the service's
// short-lived credentials. The client library is large, so it is loaded the
// first time a run uploads.
import { settings } from '@/settings'

let library = null

function loadLibrary() {
  if (!library) library = import('ali-oss').then((module) => module.default || module)
  return library
}

// A client whose put(key, file) resolves with { url }.
export function createStorageClient(credentials) {
  const ready = loadLibrary().then(
    (OSS) =>
      new OSS({
        bucket: credentials.bucket,
        accessKeyId: credentials.accessKeyId,
        accessKeySecret: credentials.accessKeySecret,
        stsToken: credentials.securityToken,
        endpoint: settings.storageEndpointUrl,
      }),
  )
  return {
    put: (key, file) => ready.then((client) => client.put(key, file)),
  }
}
