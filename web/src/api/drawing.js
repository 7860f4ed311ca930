// The generation service's drawing endpoints: task submits by mode, task
// status, and the short-lived object-storage credentials.
import { postJson } from './request'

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
