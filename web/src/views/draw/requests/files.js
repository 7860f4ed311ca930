// Input pictures as the uploads take them: a file made from a data URL,
// named by getUUID and the ending its role gives.
import { base64ToFile, getUUID } from '@/utils/page_utils'

export const ENDINGS = Object.freeze({ source: '.jpg', mask: '.png', layer: '.jpg' })

export function pictureFile(dataUrl, ending, uuid = getUUID) {
  return base64ToFile(dataUrl, `${uuid()}${ending}`)
}
