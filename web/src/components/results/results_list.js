// The saved results the results dialog shows: the newest files of the save
// folder, as the back end lists them (newest first).
import { StorageKey } from '@/utils/storage_keys'

export const MAX_SHOWN_RESULTS = 20

export const LIST_TEXTS = Object.freeze({
  folderMissing: '图片保存路径不存在，请到设置中更换保存路径',
  openFailed: '无法打开图片，请检查文件是否存在',
})

// The first MAX_SHOWN_RESULTS paths of a listing, in its order, each with the
// address the page loads it from. Entries that are no text are skipped.
export function shownResults(paths, toUrl) {
  if (!Array.isArray(paths)) return []
  return paths
    .filter((path) => typeof path === 'string' && path !== '')
    .slice(0, MAX_SHOWN_RESULTS)
    .map((path) => ({ url: toUrl(path), path }))
}

// Lists the save folder. Before listing, the shell is told the folder in
// use: its asset protocol serves pictures from that folder only. Resolves
// with the shown results; rejects (with the reason) when there is no save
// folder or the back end cannot list it.
//   invoke        the command bridge
//   allowFolder   (folder) -> promise: the shell's asset folder service
//   toUrl         (path) -> the asset address of a file
export function listResults({ invoke, allowFolder, toUrl, storage }) {
  const folder = storage.getItem(StorageKey.serverAddress)
  if (!folder) return Promise.reject(new Error('no save folder is stored'))
  return Promise.resolve()
    .then(() => allowFolder(folder))
    .catch((error) => console.error('the shell does not serve the save folder:', error))
    .then(() => invoke('get_images_with_ybq', { folderpath: folder }))
    .then((paths) => shownResults(paths, toUrl))
}
