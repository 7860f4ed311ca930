// The generation service's drawing endpoints: task submits by mode, task
// status, the short-lived object-storage credentials, the image upload and
// the control preview.
import { postForm, postJson } from './request'

// Submit endpoint of each mode.
export const SUBMIT_PATHS = Object.freeze({
  fluxVincentianPicture: '/PelmaronixServ/drawing/tool/v1/flux/txt2Img',
  vincentianPicture: '/PelmaronixServ/drawing/core/text2Img/v1',
  picture: '/PelmaronixServ/drawing/core/image2Img/v1',
  redraw: '/PelmaronixServ/drawing/core/imgRedraw/v1',
  erase: '/PelmaronixServ/drawing/tool/autoErase/v1',
  expansion: '/PelmaronixServ/drawing/tool/imgExpand/v1',
  resolution: '/PelmaronixServ/drawing/tool/resolution/enhance/v1',
  style: '/PelmaronixServ/drawing/tool/style/identity/v1',
})

export const TASK_STATUS_PATH = '/PelmaronixServ/drawing/task/status/query/v1'
export const CREDENTIALS_PATH = '/PelmaronixServ/drawing/file/sts/credentials'

// Submits a task of `mode`. The reply's data holds taskCode, roundCount,
// roundPeriod and roundStart.
export function submitTask(mode, body) {
  const path = SUBMIT_PATHS[mode]
  if (!path) return Promise.reject(new Error(`no submit endpoint for ${mode}`))
  return postJson(path, body)
}

export function queryTaskStatus(taskCode) {
  return postJson(TASK_STATUS_PATH, { taskCode })
}

// No body.
export function fetchCredentials() {
  return postJson(CREDENTIALS_PATH)
}

export const UPLOAD_IMAGE_PATH = '/PelmaronixServ/drawing/file/upload/image'
export const CONTROL_PREVIEW_PATH = '/PelmaronixServ/drawing/tool/cntEffect/preview/v1'

// Posts the files as one multipart form, each as a part named "files".
// Reply data: the stored files' addresses, in file order.
export function uploadImages(files) {
  const form = new FormData()
  for (const file of files) form.append('files', file)
  return postForm(UPLOAD_IMAGE_PATH, form)
}

// Starts a control preview of `preprocessor` (its name) over the uploaded
// `controlImage` address. Reply data: taskCode, roundCount, roundPeriod
// (seconds) and roundStart; the task's status then gives the preview
// picture's address as the first entry of `imageData`.
export function startControlPreview({ preprocessor, controlImage }) {
  return postJson(CONTROL_PREVIEW_PATH, { preprocessor, controlImage })
}
