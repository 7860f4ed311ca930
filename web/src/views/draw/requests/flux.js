// Text to image with the flux model: the prompt alone, the output size and
// the quality. Nothing is uploaded and the stored last seed stays as it is.
import { outputSize, sizeRefusal } from './size'

export const FLUX_MIN_SIDE = 256

// inputs: { promptValue, quality, dimensions: { checked, widthValue, heightValue } }
// -> { body, events } or { refusal } (a size the service does not take).
// `events` are the usage events the request sends: [ui_name, element_name].
export function buildFluxRequest(inputs, position) {
  const events = [['flux文生图', 'flux文生图']]
  const size = outputSize(inputs.dimensions, position)
  if (size.followed) events.push(['跟随选区', '跟随选区'])
  const refusal = sizeRefusal(size.width, size.height, FLUX_MIN_SIDE)
  if (refusal) return { refusal, events }
  return {
    body: {
      prompt: inputs.promptValue,
      targetImgHigh: size.height,
      targetImgWidth: size.width,
      quality: inputs.quality,
    },
    events,
  }
}
