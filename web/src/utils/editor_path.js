// Rules about the stored path of the image editor's executable.

// A path is accepted when it ends in ".exe" or ".app" and its last segment
// holds "Photoshop". The last segment is what follows the last "\" for an
// ".exe" path and the last "/" otherwise. Case-sensitive throughout.
export function isAcceptedEditorPath(path) {
  if (typeof path !== 'string') return false
  const ending = path.slice(-4)
  if (ending !== '.exe' && ending !== '.app') return false
  const separator = ending === '.exe' ? '\\' : '/'
  const segment = path.slice(path.lastIndexOf(separator) + 1)
  return segment.includes('Photoshop')
}

// Parts of the system's messages that mean the editor's executable could not
// be started from the stored path: its caller then shows the path dialog.
const WRONG_PATH_MARKS = ['找不到', '预期是行的结尾，却找到标识符', '请求的操作需要提升']

export function isEditorPathError(error) {
  const text = typeof error === 'string' ? error : error && error.message
  return typeof text === 'string' && WRONG_PATH_MARKS.some((mark) => text.includes(mark))
}
