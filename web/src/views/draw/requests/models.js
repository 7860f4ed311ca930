// Requests of the modes that use a base model, LoRAs and the advanced
// parameters: text to image, image to image and partial redraw. Each takes
// the run's context (inputs, selection, upload, report, storage) and
// resolves with { body }, { refusal } (a check failed: its toast, no log
// record) or null (the uploads gave up and ended the run).
import { StorageKey } from '@/utils/storage_keys'
import { withControlSlots } from './control_slots'
import { ENDINGS, pictureFile } from './files'
import { composePrompts, storedLoras } from './prompt'
import { outputSize, sizeRefusal } from './size'

export const MODEL_MIN_SIDE = 128

function prompts(ctx) {
  const { promptValue, negativeCueWord, model } = ctx.inputs
  return composePrompts({ promptValue, negativeCueWord, model, loras: storedLoras(ctx.storage) })
}

// The output size, with its usage event when it follows the selection.
function checkedSize(ctx) {
  const size = outputSize(ctx.inputs.dimensions, ctx.position)
  if (size.followed) ctx.report('跟随选区', '跟随选区')
  return { size, refusal: sizeRefusal(size.width, size.height, MODEL_MIN_SIDE) }
}

function rememberSeed(ctx) {
  const seed = ctx.inputs.advanced.seed
  if (seed !== undefined && seed !== null && seed !== '') ctx.storage.setItem(StorageKey.lastSeed, String(seed))
}

function modelCode(ctx) {
  return ctx.inputs.model ? ctx.inputs.model.modelCustomCode : undefined
}

export async function buildText2ImgRequest(ctx) {
  ctx.report('文生图', '文生图')
  const { prompt, negativePrompt } = prompts(ctx)
  const { size, refusal } = checkedSize(ctx)
  if (refusal) return { refusal }
  const { advanced } = ctx.inputs
  const body = {
    baseModelCustomCode: modelCode(ctx),
    negativePrompt,
    prompt,
    promptGuideFactor: advanced.correlation,
    sampleStep: advanced.frequency,
    samplerName: advanced.sampler,
    seed: advanced.seed,
    singleBatchSize: ctx.inputs.selectedQuantity,
    targetImgHigh: size.height,
    targetImgWidth: size.width,
  }
  rememberSeed(ctx)
  return withControlSlots(ctx, body, ctx.inputs.controlOpen, '文生图')
}

export async function buildImg2ImgRequest(ctx) {
  ctx.report('图生图', '图生图')
  const { prompt, negativePrompt } = prompts(ctx)
  const { size, refusal } = checkedSize(ctx)
  if (refusal) return { refusal }
  const sources = await ctx.upload([pictureFile(ctx.inputs.originImageUrl, ENDINGS.source, ctx.uuid)])
  if (!sources) return null
  const { advanced } = ctx.inputs
  const body = {
    baseModelCustomCode: modelCode(ctx),
    negativePrompt,
    prompt,
    singleBatchSize: ctx.inputs.selectedQuantity,
    targetImgHigh: size.height,
    targetImgWidth: size.width,
    sourceImageUrl: sources[0],
    promptGuideFactor: advanced.correlation,
    sampleStep: advanced.frequency,
    samplerName: advanced.sampler,
    seed: advanced.seed,
    isLoopback: ctx.inputs.echoes,
    redrawStrength: ctx.inputs.redrawWidth,
    isEnlarge: ctx.inputs.enlarge,
  }
  rememberSeed(ctx)
  return withControlSlots(ctx, body, true, '图生图')
}

export async function buildRedrawRequest(ctx) {
  const { prompt, negativePrompt } = prompts(ctx)
  const uploaded = await ctx.upload([
    pictureFile(ctx.state.maskImageUrl, ENDINGS.mask, ctx.uuid),
    pictureFile(ctx.state.sourceImageUrl, ENDINGS.layer, ctx.uuid),
  ])
  if (!uploaded) return null
  const { advanced } = ctx.inputs
  const body = {
    baseModelCustomCode: modelCode(ctx),
    negativePrompt,
    prompt,
    singleBatchSize: ctx.inputs.selectedQuantity,
    targetImgHigh: ctx.position.pxHeight,
    targetImgWidth: ctx.position.pxWidth,
    maskImageUrl: uploaded[0],
    sourceImageUrl: uploaded[1],
    promptGuideFactor: advanced.correlation,
    sampleStep: advanced.frequency,
    samplerName: advanced.sampler,
    seed: advanced.seed,
    isLoopback: ctx.inputs.echoes,
    redrawStrength: ctx.inputs.redrawWidth,
  }
  const withSlots = await withControlSlots(ctx, body, true, '局部重绘')
  if (withSlots && withSlots.body) rememberSeed(ctx)
  return withSlots
}
