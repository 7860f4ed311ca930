// The diagnostic log record a run sends when it ends or fails, and its
// delivery: posted without waiting; when the post fails in any way the very
// text that was posted goes into the program's failed-request journal, which
// the next start resends.
import { getCurrentFormattedTime } from '@/utils/page_utils'
import { StorageKey } from '@/utils/storage_keys'

// The version the log collector files records under; it is the collector's
// own numbering, not the program's version.
export const CLIENT_VERSION = '1.1.38'
export const NO_EDITOR_PATH = '未获取到路径'

const GENERATION_TIMINGS = [
  'ps_status_time',
  'position_time',
  'picture_upload_time',
  'request_time',
  'picture_download_time',
  'picture_paint_time',
  'total_time',
  'polling_time',
]
const MASK_TIMINGS = [
  'ps_status_time',
  'picture_upload_time',
  'request_time',
  'picture_download_time',
  'picture_paint_time',
  'total_time',
  'polling_time',
  'mask_origin_time',
]

// Timing fields a mode's record carries, in record order.
export function timingFieldsOf(mode) {
  if (mode === 'redraw' || mode === 'erase') return MASK_TIMINGS
  if (mode === 'style') return []
  return GENERATION_TIMINGS
}

function userId(storage) {
  const username = storage.getItem(StorageKey.username)
  if (username && username !== 'null' && username !== 'undefined') return username
  const phone = storage.getItem(StorageKey.accountPhone)
  return phone ? phone : undefined
}

// The record as an object whose key order is the record's field order; a
// field without a value (user_id) is left out of its JSON text.
export function buildLogRecord({ mode, prompt, responseText, taskId, timings, storage, productId, now = new Date() }) {
  const record = {
    draw_type: mode,
    user_id: userId(storage),
    input_str: prompt ?? '',
    response_str: responseText,
    datetime: getCurrentFormattedTime(now),
    product_id: productId,
    task_id: taskId || '',
    photoshop_path: storage.getItem(StorageKey.photoshopPath) || NO_EDITOR_PATH,
    client_version: CLIENT_VERSION,
  }
  for (const field of timingFieldsOf(mode)) record[field] = timings[field] ?? 0
  return record
}

// Posts the record's text; on any failure hands the same text to the journal.
// Returns nothing: the run never waits for either.
export function sendLogRecord(text, { post, invoke }) {
  const keep = () => {
    invoke('save_failed_request', { params: text }).catch((error) => console.error(error))
  }
  let sending
  try {
    sending = post(text)
  } catch (error) {
    console.error(error)
    keep()
    return
  }
  Promise.resolve(sending).catch((error) => {
    console.error(error)
    keep()
  })
}
