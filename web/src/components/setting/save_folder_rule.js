// Which folders the settings tab accepts as the save folder. The editor side
// receives the saved files' paths joined by ";" and reads the inserted file
// and its place as one text split at ",", so a folder whose path holds
// either character would hand it broken paths.
export const FOLDER_REFUSED = '图片保存目录不能包含“,”或“;”，请选择其他目录'

// The refusal text for a chosen folder, or null when it is accepted.
export function saveFolderRefusal(folder) {
  if (typeof folder !== 'string' || folder === '') return FOLDER_REFUSED
  return /[,;]/.test(folder) ? FOLDER_REFUSED : null
}
