// A page worker for the all-black test of a mask: one message
// { imageData: RGBA bytes, tolerance } in, one boolean out. The page starts a
// new worker for each test and ends it after the answer.
import { answerMaskCheck } from './black_mask'

self.addEventListener('message', (event) => {
  self.postMessage(answerMaskCheck(event.data))
})
