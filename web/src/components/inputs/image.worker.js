// A page worker for the all-black test of a mask. The page starts a new
// worker for each test and ends it after the answer. Two messages:
//   { imageData: RGBA bytes, tolerance }  -> a boolean
//   { picture: data URL, tolerance }      -> { allBlack } once the worker has
//       decoded the picture itself, or { failed } when it cannot (the page
//       then takes the pixels and sends the first message)
import { answerMaskCheck, answerPictureCheck } from './black_mask'

self.addEventListener('message', (event) => {
  const message = event.data
  if (message && typeof message.picture === 'string') {
    answerPictureCheck(message, self).then((answer) => self.postMessage(answer))
    return
  }
  self.postMessage(answerMaskCheck(message))
})
