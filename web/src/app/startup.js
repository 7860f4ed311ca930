// The start-up steps every window of index.html runs, and its check on every
// focus of the window. Plain JavaScript: the shell's bridge, the request
// function and local storage come in as arguments, and what the window shows
// goes out through `view`, so tests drive it without a page.
//
//   bridge   { invoke(cmd, args), osType(), checkUpdate() } (see @/bridge)
//   request  fetchWrapper(url, options)
//   storage  local storage (getItem)
//   retryUrl the collector that journal records are resent to
//   view     { setZoom(zoom), showUpdate(notes), showEditorPathDialog() }
//   log      the console (error)
import { isAcceptedEditorPath } from '@/utils/editor_path'
import { StorageKey } from '@/utils/storage_keys'

export function createFrameStartup({ bridge, request, storage, retryUrl, view, log = console }) {
  const storedEditorPath = () => storage.getItem(StorageKey.photoshopPath)

  // One page pixel becomes one device pixel (the window's logical size is
  // taken as physical pixels), except on macOS. Resolves once the zoom is set
  // or left alone; never rejects.
  function applyZoom() {
    return bridge
      .invoke('get_screen_info')
      .then(
        async (info) => {
          const scale = info && Number(info.scale_factor)
          if (!Number.isFinite(scale) || scale <= 0) return
          if ((await bridge.osType()) === 'darwin') return
          view.setZoom(1 / scale)
        },
        () => {},
      )
      .catch((error) => log.error(error))
  }

  // Shows the update dialog when a newer version is offered. A failure is
  // only logged. Never rejects.
  async function checkUpdate() {
    try {
      const offer = await bridge.checkUpdate()
      if (offer && offer.available) view.showUpdate(typeof offer.notes === 'string' ? offer.notes : '')
    } catch (error) {
      log.error(error)
    }
  }

  // Resends the failed-request journal, one record at a time; a record is
  // removed only after its resend went through. The back end hands each
  // record to one window's resend at a time, so this window gets only what
  // no other window is resending; at the end it hands back what it could
  // not send, for the next resend. Never rejects.
  async function resendFailedRequests() {
    let records
    try {
      records = await bridge.invoke('get_failed_requests')
    } catch (error) {
      log.error(error)
      return
    }
    if (!Array.isArray(records) || records.length === 0) return
    for (const params of records) {
      try {
        await request(retryUrl, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: params,
        })
        await bridge.invoke('remove_failed_request', { params })
      } catch (error) {
        log.error('Failed to resend request:', error)
      }
    }
    await bridge.invoke('release_failed_requests').catch((error) => log.error(error))
  }

  // The window's start: the zoom without waiting, then the update check,
  // and only once it has ended the editor path, the script warning and the
  // journal. Resolves when the journal resend has been started, with the
  // promises of the two steps that run on by themselves.
  async function start() {
    const zoom = applyZoom()
    await checkUpdate()
    if (!storedEditorPath()) view.showEditorPathDialog()
    bridge.invoke('set_config_warn').catch(() => {})
    const resend = resendFailedRequests()
    return { zoom, resend }
  }

  // Every focus: an update check without waiting, and the dialog for a
  // missing or refused stored path.
  function onFocus() {
    const check = checkUpdate()
    const path = storedEditorPath()
    if (!path || !isAcceptedEditorPath(path)) view.showEditorPathDialog()
    return check
  }

  return { start, onFocus, applyZoom, checkUpdate, resendFailedRequests }
}
