// Text to image with the flux model: the prompt alone, the output size and
// the quality. Nothing is uploaded and the stored last seed stays as it is.
import { outputSize, sizeRefusal } from './size'

export const FLUX_MIN_SIDE = 256

// ctx.inputs: { promptValue, quality, dimensions: { checked, widthValue, heightValue } }
// -> { body } or { refusal } (a size the service does not take).
export function buildFluxRequest(ctx) {
  const { inputs, position } = ctx
  ctx.report('flux文生图', 'flux文生图')
  const size = outputSize(inputs.dimensions, position)
  if (size.followed) ctx.report('跟随选区', '跟随选区')
  const refusal = sizeRefusal(size.width, size.height, FLUX_MIN_SIDE)
  if (refusal) return { refusal }
  return {
    body: {
      prompt: inputs.promptValue,
      targetImgHigh: size.height,
      targetImgWidth: size.width,
      quality: inputs.quality,
    },
  }
}
