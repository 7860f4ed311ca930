// The service's catalogue: base models, LoRAs, prompt words, samplers,
// control preprocessors with their control models, and the public preset
// scenes. Cover addresses are made from the server's base address.

const BASE_MODELS = [
  {
    modelCustomCode: 'BM-REALISTIC-V5',
    modelCustomName: '写实摄影 V5',
    positiveWord: 'photorealistic, 8k uhd, detailed skin,',
    negativeWord: 'lowres, blurry, watermark, bad hands',
  },
  {
    modelCustomCode: 'BM-ANIME-V3',
    modelCustomName: '二次元插画 V3',
    positiveWord: 'anime style, vibrant colors, clean lineart,',
    negativeWord: 'realistic, photo, lowres, extra fingers',
  },
  {
    modelCustomCode: 'BM-INK-V2',
    modelCustomName: '国风水墨 V2',
    positiveWord: 'chinese ink painting, xieyi, rice paper texture,',
    negativeWord: 'neon, photo, oversaturated',
  },
  {
    modelCustomCode: 'BM-3D-V1',
    modelCustomName: '3D卡通 V1',
    positiveWord: '3d render, cartoon, soft lighting, c4d,',
    negativeWord: 'flat, sketch, lowres',
  },
  {
    modelCustomCode: 'BM-PRODUCT-V2',
    modelCustomName: '电商产品 V2',
    positiveWord: 'product photography, studio lighting, clean background,',
    negativeWord: 'clutter, text, watermark',
  },
  {
    modelCustomCode: 'BM-ARCH-V1',
    modelCustomName: '建筑室内 V1',
    positiveWord: 'interior design, architecture, wide angle,',
    negativeWord: 'distorted, people, lowres',
  },
]

// Two LoRAs have no trigger words: their records carry no `keyword`.
const LORAS = [
  { modelCustomCode: 'LORA-HANFU', modelCustomName: '汉服少女', keyword: 'hanfu, traditional chinese dress' },
  { modelCustomCode: 'LORA-CYBER', modelCustomName: '赛博朋克', keyword: 'cyberpunk, neon lights' },
  { modelCustomCode: 'LORA-GHIBLI', modelCustomName: '吉卜力风', keyword: 'ghibli style' },
  { modelCustomCode: 'LORA-PAPERCUT', modelCustomName: '剪纸艺术' },
  { modelCustomCode: 'LORA-WATERCOLOR', modelCustomName: '清新水彩', keyword: 'watercolor' },
  { modelCustomCode: 'LORA-CLAY', modelCustomName: '黏土质感' },
  { modelCustomCode: 'LORA-GUOCHAO', modelCustomName: '国潮插画', keyword: 'guochao, bold colors' },
  { modelCustomCode: 'LORA-LINEART', modelCustomName: '线描速写', keyword: 'line art, sketch' },
]

export const PROMPT_CATALOGUE = [
  {
    promptTag: '主体',
    words: [
      ['女孩', 'girl'],
      ['男孩', 'boy'],
      ['猫', 'cat'],
      ['狗', 'dog'],
      ['城堡', 'castle'],
      ['跑车', 'sports car'],
    ],
  },
  {
    promptTag: '风格',
    words: [
      ['水彩', 'watercolor'],
      ['油画', 'oil painting'],
      ['赛博朋克', 'cyberpunk'],
      ['水墨', 'ink wash painting'],
      ['像素风', 'pixel art'],
    ],
  },
  {
    promptTag: '光线',
    words: [
      ['逆光', 'backlight'],
      ['柔光', 'soft light'],
      ['黄金时刻', 'golden hour'],
      ['霓虹灯', 'neon lights'],
    ],
  },
  {
    promptTag: '画质',
    words: [
      ['高清', 'high detail'],
      ['杰作', 'masterpiece'],
      ['8K', '8k resolution'],
    ],
  },
  {
    promptTag: '场景',
    words: [
      ['森林', 'forest'],
      ['海边', 'seaside'],
      ['雪山', 'snowy mountain'],
      ['城市夜景', 'city at night'],
    ],
  },
].map(({ promptTag, words }) => ({
  promptTag,
  promptTagValueVOS: words.map(([promptTagValue, promptTagTranslateValue]) => ({
    promptTagValue,
    promptTagTranslateValue,
  })),
}))

export const SAMPLERS = [
  'DPM++ 2M Karras',
  'Euler a',
  'Euler',
  'DPM++ SDE Karras',
  'DPM++ 2M SDE Karras',
  'DDIM',
  'UniPC',
]

// `shuffle` has no control model: the service names none for it.
export const PREPROCESSORS = [
  { preprocessorId: 1, preprocessorName: 'canny', descriptionInfo: '边缘检测', models: ['control_v11p_sd15_canny'] },
  {
    preprocessorId: 2,
    preprocessorName: 'depth_midas',
    descriptionInfo: '深度图',
    models: ['control_v11f1p_sd15_depth'],
  },
  {
    preprocessorId: 3,
    preprocessorName: 'lineart',
    descriptionInfo: '线稿提取',
    models: ['control_v11p_sd15_lineart', 'control_v11p_sd15s2_lineart_anime'],
  },
  {
    preprocessorId: 4,
    preprocessorName: 'scribble_hed',
    descriptionInfo: '涂鸦',
    models: ['control_v11p_sd15_scribble'],
  },
  { preprocessorId: 5, preprocessorName: 'invert', descriptionInfo: '反色', models: ['control_v11p_sd15_lineart'] },
  { preprocessorId: 6, preprocessorName: 'shuffle', descriptionInfo: '内容重组', models: [] },
]

export function preprocessorByName(name) {
  return PREPROCESSORS.find((p) => p.preprocessorName === name) ?? null
}

export function coverKey(code) {
  return `covers/${code}.png`
}

export function baseModels(cdnBase) {
  return BASE_MODELS.map((m, i) => ({
    id: i + 1,
    modelCustomCode: m.modelCustomCode,
    modelCustomName: m.modelCustomName,
    modelCoverImageUrls: `${cdnBase}/${coverKey(m.modelCustomCode)}`,
    positiveWord: m.positiveWord,
    negativeWord: m.negativeWord,
    modelType: 1,
  }))
}

export function loras(cdnBase) {
  return LORAS.map((m, i) => {
    const record = {
      id: 101 + i,
      modelCustomCode: m.modelCustomCode,
      modelCustomName: m.modelCustomName,
      modelCoverImageUrls: `${cdnBase}/${coverKey(m.modelCustomCode)}`,
      modelType: 2,
    }
    if (m.keyword) record.keyword = m.keyword
    return record
  })
}

export function modelByCode(code) {
  return [...BASE_MODELS, ...LORAS].find((m) => m.modelCustomCode === code) ?? null
}

export function isBaseModel(code) {
  return BASE_MODELS.some((m) => m.modelCustomCode === code)
}

function slots(items) {
  const all = [...items]
  while (all.length < 3) all.push({ enabled: false, preprocessor: '', cntModelCode: '', controlWeight: 1 })
  return all
}

// Shared scenes every user sees; they cannot be renamed or deleted.
export const PUBLIC_SCENES = [
  {
    id: 1,
    serviceType: 2,
    sceneName: '电商主图-干净背景',
    sceneParameter: {
      baseModelCustomName: '电商产品 V2',
      baseModelCustomCode: 'BM-PRODUCT-V2',
      lora: [],
      prompt: 'product on a clean white table, soft shadow',
      cntPluginItemParameters: slots([
        { enabled: true, preprocessor: 'canny', cntModelCode: 'control_v11p_sd15_canny', controlWeight: 0.8 },
      ]),
      isLoopback: false,
      redrawStrength: 0.45,
      isEnlarge: true,
    },
  },
  {
    id: 2,
    serviceType: 2,
    sceneName: '人像写真-柔光',
    sceneParameter: {
      baseModelCustomName: '写实摄影 V5',
      baseModelCustomCode: 'BM-REALISTIC-V5',
      lora: [
        {
          modelCustomCode: 'LORA-HANFU',
          modelCustomName: '汉服少女',
          keyword: 'hanfu, traditional chinese dress',
          count: '0.7',
        },
      ],
      prompt: 'portrait, soft light, bokeh',
      cntPluginItemParameters: slots([]),
      isLoopback: true,
      redrawStrength: 0.35,
      isEnlarge: false,
    },
  },
  {
    id: 3,
    serviceType: 3,
    sceneName: '局部重绘-换背景',
    sceneParameter: {
      baseModelCustomName: '写实摄影 V5',
      baseModelCustomCode: 'BM-REALISTIC-V5',
      lora: [],
      prompt: 'seaside at golden hour',
      cntPluginItemParameters: slots([
        { enabled: true, preprocessor: 'depth_midas', cntModelCode: 'control_v11f1p_sd15_depth', controlWeight: 1 },
      ]),
      isLoopback: false,
      redrawStrength: 0.75,
      isEnlarge: false,
    },
  },
]
