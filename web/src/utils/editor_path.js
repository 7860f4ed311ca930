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
// Windows names the fault in words ("找不到" covers a missing file and a
// missing folder); elsewhere the back end ends its text with the system's
// error number: a missing file (2), a refused access (13), a file that is
// not a program (8) and a path component that is not a folder (20). The
// closing parenthesis keeps "(os error 2)" from matching "(os error 20)".
const WRONG_PATH_MARKS = [
  '找不到',
  '预期是行的结尾，却找到标识符',
  '请求的操作需要提升',
  '(os error 2)',
  '(os error 13)',
  '(os error 8)',
  '(os error 20)',
]

export function isEditorPathError(error) {
  const text = typeof error === 'string' ? error : error && error.message
  return typeof text === 'string' && WRONG_PATH_MARKS.some((mark) => text.includes(mark))
}
