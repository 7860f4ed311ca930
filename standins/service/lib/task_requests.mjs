// The submit requests of each generation mode: the fields their bodies
// carry, the pictures they name, and the render job each one becomes.
import { PREPROCESSORS, SAMPLERS, isBaseModel, preprocessorByName } from './catalogue.mjs'
import { sizeValue } from './validate.mjs'

const ADVANCED = {
  promptGuideFactor: { type: 'number', min: 0, max: 30 },
  sampleStep: { type: 'number', min: 1, max: 50 },
  samplerName: { type: 'one-of', values: SAMPLERS },
  seed: { type: 'number', min: -1, max: 2147483647 },
}

const CONTROLS = {
  type: 'list',
  min: 1,
  max: 3,
  item: {
    fields: {
      enabled: { type: 'one-of', values: [true], required: true },
      preprocessor: { type: 'string', required: true },
      cntModelCode: { type: 'string', required: true, nullable: true },
      controlImageUrl: { type: 'address', required: true },
      previewImageUrl: { type: 'string', required: true },
      controlWeight: { type: 'number', min: 0, max: 2 },
    },
  },
}

const PROMPT = { type: 'string', required: true, maxLength: 5000 }
const SIZE_128 = { type: 'size', required: true, min: 128, max: 1024 }
const SIZE_256 = { type: 'size', required: true, min: 256, max: 1024 }
// Partial redraw takes the editor selection's pixel size as it comes.
const SELECTION_SIZE = { type: 'number', required: true, min: 1, max: 4096 }
const COUNT = { type: 'integer', required: true, min: 1, max: 4 }
const ADDRESS = { type: 'address', required: true }
const RATIO = { type: 'one-of', required: true, values: [1, 1.25, 1.5, 1.75, 2] }

const MODEL_FIELDS = {
  baseModelCustomCode: { type: 'string', required: true },
  negativePrompt: { type: 'string', required: true, maxLength: 5000 },
  prompt: PROMPT,
}

function effectiveSeed(seed) {
  return seed === undefined || seed === -1 ? Math.floor(Math.random() * 2147483647) : seed
}

function checkModel(body) {
  if (!isBaseModel(body.baseModelCustomCode)) return '基础模型不存在'
  return null
}

// Every enabled slot needs a preprocessor, and a control model that belongs
// to it (or none, for a preprocessor without control models).
function checkControls(body) {
  for (const [i, slot] of (body.cntPluginItemParameterDTOS ?? []).entries()) {
    const preprocessor = preprocessorByName(slot.preprocessor)
    if (!preprocessor) return `控制方式${i + 1}的预处理器无效`
    if (
      slot.cntModelCode === null ? preprocessor.models.length > 0 : !preprocessor.models.includes(slot.cntModelCode)
    ) {
      return `控制方式${i + 1}的控制模型无效`
    }
  }
  return null
}

function controlsJob(body, images) {
  return (body.cntPluginItemParameterDTOS ?? []).map((slot, i) => ({
    image: images[`cntPluginItemParameterDTOS.${i}`],
    weight: slot.controlWeight ?? 1,
  }))
}

// The picture fields of a body, as { name: address }; control images are
// named "cntPluginItemParameterDTOS.<i>".
function addresses(body, names) {
  const out = {}
  for (const name of names) if (body[name] !== undefined) out[name] = body[name]
  for (const [i, slot] of (body.cntPluginItemParameterDTOS ?? []).entries())
    out[`cntPluginItemParameterDTOS.${i}`] = slot.controlImageUrl
  return out
}

export const SUBMITS = {
  'drawing/tool/v1/flux/txt2Img': {
    mode: 'fluxVincentianPicture',
    fields: {
      prompt: { ...PROMPT, nonEmpty: true },
      targetImgHigh: SIZE_256,
      targetImgWidth: SIZE_256,
      quality: { type: 'one-of', required: true, values: ['1', '2'] },
    },
    pictures: (body) => addresses(body, []),
    job: (body) => ({
      kind: 'generate',
      width: sizeValue(body.targetImgWidth),
      height: sizeValue(body.targetImgHigh),
      count: 1,
      prompt: body.prompt,
      seed: effectiveSeed(),
    }),
  },
  'drawing/core/text2Img/v1': {
    mode: 'vincentianPicture',
    fields: {
      ...MODEL_FIELDS,
      ...ADVANCED,
      singleBatchSize: COUNT,
      targetImgHigh: SIZE_128,
      targetImgWidth: SIZE_128,
      cntPluginItemParameterDTOS: CONTROLS,
    },
    check: (body) => checkModel(body) ?? checkControls(body),
    pictures: (body) => addresses(body, []),
    job: (body, images) => ({
      kind: 'generate',
      width: sizeValue(body.targetImgWidth),
      height: sizeValue(body.targetImgHigh),
      count: body.singleBatchSize,
      prompt: body.prompt,
      seed: effectiveSeed(body.seed),
      controls: controlsJob(body, images),
    }),
  },
  'drawing/core/image2Img/v1': {
    mode: 'picture',
    fields: {
      ...MODEL_FIELDS,
      singleBatchSize: COUNT,
      targetImgHigh: SIZE_128,
      targetImgWidth: SIZE_128,
      sourceImageUrl: ADDRESS,
      ...ADVANCED,
      isLoopback: { type: 'boolean', required: true },
      redrawStrength: { type: 'number', required: true, min: 0, max: 1 },
      isEnlarge: { type: 'boolean', required: true },
      cntPluginItemParameterDTOS: CONTROLS,
    },
    check: (body) =>
      checkModel(body) ??
      checkControls(body) ??
      (body.isLoopback && body.isEnlarge ? '图像迭代和SD放大不能同时开启' : null),
    pictures: (body) => addresses(body, ['sourceImageUrl']),
    // Loopback makes four pictures, each from the one before.
    job: (body, images) => ({
      kind: 'imageToImage',
      source: images.sourceImageUrl,
      width: sizeValue(body.targetImgWidth),
      height: sizeValue(body.targetImgHigh),
      count: body.isLoopback ? 4 : body.singleBatchSize,
      prompt: body.prompt,
      seed: effectiveSeed(body.seed),
      strength: body.redrawStrength,
      loopback: body.isLoopback,
      enlarge: body.isEnlarge,
      controls: controlsJob(body, images),
    }),
  },
  'drawing/core/imgRedraw/v1': {
    mode: 'redraw',
    fields: {
      ...MODEL_FIELDS,
      singleBatchSize: COUNT,
      targetImgHigh: SELECTION_SIZE,
      targetImgWidth: SELECTION_SIZE,
      maskImageUrl: ADDRESS,
      sourceImageUrl: ADDRESS,
      ...ADVANCED,
      isLoopback: { type: 'boolean', required: true },
      redrawStrength: { type: 'number', required: true, min: 0, max: 1 },
      cntPluginItemParameterDTOS: CONTROLS,
    },
    check: (body) => checkModel(body) ?? checkControls(body),
    pictures: (body) => addresses(body, ['maskImageUrl', 'sourceImageUrl']),
    job: (body, images) => ({
      kind: 'redraw',
      source: images.sourceImageUrl,
      mask: images.maskImageUrl,
      width: Math.round(body.targetImgWidth),
      height: Math.round(body.targetImgHigh),
      count: body.singleBatchSize,
      prompt: body.prompt,
      seed: effectiveSeed(body.seed),
      strength: body.redrawStrength,
      controls: controlsJob(body, images),
    }),
  },
  'drawing/tool/autoErase/v1': {
    mode: 'erase',
    fields: { sourceImage: ADDRESS, maskImage: ADDRESS },
    pictures: (body) => addresses(body, ['sourceImage', 'maskImage']),
    job: (body, images) => ({ kind: 'erase', source: images.sourceImage, mask: images.maskImage }),
  },
  'drawing/tool/imgExpand/v1': {
    mode: 'expansion',
    fields: {
      horizontalExpansionRatio: RATIO,
      imageCount: COUNT,
      sourceImage: ADDRESS,
      verticalExpansionRatio: RATIO,
      ...ADVANCED,
      negativePrompt: { type: 'string', required: true, maxLength: 5000 },
      prompt: PROMPT,
    },
    pictures: (body) => addresses(body, ['sourceImage']),
    limit: (body, sizes) => {
      const { width, height } = sizes.sourceImage
      return width * body.horizontalExpansionRatio > 4096 || height * body.verticalExpansionRatio > 4096
        ? '外扩后尺寸不得超过4096像素'
        : null
    },
    job: (body, images) => ({
      kind: 'expand',
      source: images.sourceImage,
      horizontal: body.horizontalExpansionRatio,
      vertical: body.verticalExpansionRatio,
      count: body.imageCount,
      prompt: body.prompt,
      seed: effectiveSeed(body.seed),
    }),
  },
  'drawing/tool/resolution/enhance/v1': {
    mode: 'resolution',
    fields: { sourceImage: ADDRESS, upscalingResize: { type: 'one-of', required: true, values: ['2', '4'] } },
    pictures: (body) => addresses(body, ['sourceImage']),
    limit: (body, sizes) => {
      const { width, height } = sizes.sourceImage
      return Math.max(width, height) * Number(body.upscalingResize) > 8192 ? '放大后尺寸不得超过8192像素' : null
    },
    job: (body, images) => ({ kind: 'upscale', source: images.sourceImage, factor: Number(body.upscalingResize) }),
  },
  'drawing/tool/style/identity/v1': {
    mode: 'style',
    fields: { sourceImage: ADDRESS },
    pictures: (body) => addresses(body, ['sourceImage']),
    job: (body, images, catalogue) => ({
      kind: 'styleIdentify',
      source: images.sourceImage,
      baseModels: catalogue.baseModels,
      loras: catalogue.loras,
    }),
  },
  'drawing/tool/cntEffect/preview/v1': {
    mode: 'controlPreview',
    fields: {
      preprocessor: { type: 'one-of', required: true, values: PREPROCESSORS.map((p) => p.preprocessorName) },
      controlImage: ADDRESS,
    },
    pictures: (body) => addresses(body, ['controlImage']),
    job: (body, images) => ({ kind: 'preprocess', source: images.controlImage, preprocessor: body.preprocessor }),
  },
}
