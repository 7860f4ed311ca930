// The generation service's model endpoints: the base-model and LoRA lists
// (one page of up to 1000 rows each), the control preprocessors and the
// control models of one preprocessor.
import { postJson } from './request'

export const BASE_MODELS_PATH = '/PelmaronixServ/models/base/query/v1'
export const LORAS_PATH = '/PelmaronixServ/models/lora/query/v1'
export const PREPROCESSORS_PATH = '/PelmaronixServ/models/preprocessor/query/v1'
export const CONTROL_MODELS_PATH = '/PelmaronixServ/models/cnt/query/v1'

const ONE_PAGE = Object.freeze({ pageNum: 1, pageSize: 1000 })

// Reply data: { rows: [base-model records], total }.
export function queryBaseModels() {
  return postJson(BASE_MODELS_PATH, { ...ONE_PAGE })
}

// Reply data: { rows: [LoRA records], total }.
export function queryLoras() {
  return postJson(LORAS_PATH, { ...ONE_PAGE })
}

// No body. Reply data: [{ preprocessorId, preprocessorName, descriptionInfo }].
export function queryPreprocessors() {
  return postJson(PREPROCESSORS_PATH)
}

// `preprocessorId` is left out when undefined (no option matched the
// slot's preprocessor). Reply data: the control model codes (texts).
export function queryControlModels(preprocessorId) {
  return postJson(CONTROL_MODELS_PATH, preprocessorId === undefined ? {} : { preprocessorId })
}
