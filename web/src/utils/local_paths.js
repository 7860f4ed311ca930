// Paths of local files as the pages pass them on. On Windows the shell's
// paths use "\" between folders, and the editor's scripts and the file read
// take "/" as well, so every "\" becomes "/". Elsewhere "\" is an ordinary
// character of a file or folder name: turning it into "/" would name a path
// that does not exist, so the path stays as the shell or the editor gave it.

// `os` is the shell's operating-system name ("windows", "linux", "darwin").
export function withForwardSlashes(path, os) {
  const text = path === undefined || path === null ? '' : String(path)
  return os === 'windows' ? text.replace(/\\/g, '/') : text
}

// The shell's system name through `osType` (the bridge's), or null when the
// shell does not say. With null a path stays as given: it came from this
// system, so it names the file here as it is.
export async function systemName(osType) {
  try {
    return await osType()
  } catch (error) {
    console.error(error)
    return null
  }
}

// withForwardSlashes for the system the pages run on.
export async function localPath(path, osType) {
  return withForwardSlashes(path, await systemName(osType))
}
