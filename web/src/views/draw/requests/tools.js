// Requests of the tools: smart erase, expansion, super-resolution and style
// recognition. Each uploads its pictures first and resolves with { body }
// or null (the uploads gave up and ended the run).
import { ENDINGS, pictureFile } from './files'

// Expansion does not follow the advanced parameters.
export const EXPANSION_FIXED = Object.freeze({
  promptGuideFactor: 7,
  sampleStep: 14,
  samplerName: 'DPM++ 2M Karras',
  seed: -1,
})

function uploadSource(ctx) {
  return ctx.upload([pictureFile(ctx.inputs.originImageUrl, ENDINGS.source, ctx.uuid)])
}

export async function buildEraseRequest(ctx) {
  const uploaded = await ctx.upload([
    pictureFile(ctx.state.maskImageUrl, ENDINGS.mask, ctx.uuid),
    pictureFile(ctx.state.sourceImageUrl, ENDINGS.layer, ctx.uuid),
  ])
  if (!uploaded) return null
  return { body: { sourceImage: uploaded[1], maskImage: uploaded[0] } }
}

export async function buildExpansionRequest(ctx) {
  const sources = await uploadSource(ctx)
  if (!sources) return null
  const { expansion } = ctx.inputs
  return {
    body: {
      horizontalExpansionRatio: expansion.horizontal,
      imageCount: expansion.selectedQuantity,
      sourceImage: sources[0],
      verticalExpansionRatio: expansion.portrait,
      ...EXPANSION_FIXED,
      negativePrompt: ctx.inputs.negativeCueWord,
      prompt: ctx.inputs.promptValue,
    },
  }
}

export async function buildResolutionRequest(ctx) {
  const sources = await uploadSource(ctx)
  if (!sources) return null
  return { body: { sourceImage: sources[0], upscalingResize: ctx.inputs.gain } }
}

export async function buildStyleRequest(ctx) {
  const sources = await uploadSource(ctx)
  if (!sources) return null
  ctx.report('风格识别', '风格识别')
  return { body: { sourceImage: sources[0] } }
}
