// What an `exportMask` message says: one of the editor's error codes, or the
// mask file's path and the layer image's path joined by ";".
import { errorCodeText } from '@/utils/editor_codes'

// { code, text } for an error code; otherwise { maskPath, layerPath }. A part
// that is missing (data without ";", data that is no text) is the empty
// path, which reads as a failed read rather than an error thrown mid-run.
export function splitExportMask(data) {
  const text = errorCodeText(data)
  if (text !== null) return { code: data, text }
  if (typeof data !== 'string') return { maskPath: '', layerPath: '' }
  const [maskPath, layerPath = ''] = data.split(';')
  return { maskPath, layerPath }
}
