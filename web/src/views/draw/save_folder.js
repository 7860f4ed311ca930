// The folder results are saved in: the stored serverAddress, or the user's
// Downloads folder, stored the first time it is needed.
import { StorageKey } from '@/utils/storage_keys'

// Resolves with the folder in use; stores the Downloads folder when none is
// stored. Rejects when the Downloads folder cannot be found.
export async function ensureSaveFolder({ storage, downloadDir }) {
  const stored = storage.getItem(StorageKey.serverAddress)
  if (stored) return stored
  const folder = await downloadDir()
  // A folder chosen (in this or another window) while the Downloads folder
  // was looked up wins.
  const chosen = storage.getItem(StorageKey.serverAddress)
  if (chosen) return chosen
  if (typeof folder !== 'string' || folder === '') throw new Error('the Downloads folder is unknown')
  storage.setItem(StorageKey.serverAddress, folder)
  return folder
}
