// Preset scenes: the public ones from the catalogue and each user's own.
import { PUBLIC_SCENES } from './catalogue.mjs'
import { Refusal, invalid } from './reply.mjs'
import { checkFields } from './validate.mjs'

const SERVICE_TYPE = { type: 'one-of', values: [2, 3], required: true }
const SCENE_NAME = { type: 'string', required: true, nonEmpty: true, maxLength: 20 }

export const SCENE_PARAMETER_FIELDS = {
  baseModelCustomName: { type: 'string' },
  baseModelCustomCode: { type: 'string' },
  lora: { type: 'list', required: true, max: 3, item: { type: 'object' } },
  prompt: { type: 'string', required: true },
  cntPluginItemParameters: {
    type: 'list',
    required: true,
    min: 3,
    max: 3,
    item: {
      fields: {
        enabled: { type: 'boolean', required: true },
        preprocessor: { type: 'string', required: true },
        cntModelCode: { type: 'string', nullable: true },
        controlWeight: { type: 'number', min: 0, max: 2 },
      },
    },
  },
  isLoopback: { type: 'boolean', required: true },
  redrawStrength: { type: 'number', required: true, min: 0, max: 1 },
  isEnlarge: { type: 'boolean', required: true },
}

export class Scenes {
  constructor() {
    this.own = []
    this.nextId = 100
  }

  record(scene, isPublic) {
    return {
      id: scene.id,
      serviceType: scene.serviceType,
      sceneName: scene.sceneName,
      sceneParameter: structuredClone(scene.sceneParameter),
      public: isPublic,
    }
  }

  query(userCode, body) {
    const error = checkFields(body, { serviceType: SERVICE_TYPE })
    if (error) throw invalid(error)
    return [
      ...PUBLIC_SCENES.filter((s) => s.serviceType === body.serviceType).map((s) => this.record(s, true)),
      ...this.own
        .filter((s) => s.userCode === userCode && s.serviceType === body.serviceType)
        .map((s) => this.record(s, false)),
    ]
  }

  save(userCode, body) {
    const error = checkFields(body, {
      serviceType: SERVICE_TYPE,
      sceneName: SCENE_NAME,
      sceneParameter: { type: 'object', required: true, fields: SCENE_PARAMETER_FIELDS },
    })
    if (error) throw invalid(error)
    const scene = {
      id: this.nextId++,
      userCode,
      serviceType: body.serviceType,
      sceneName: body.sceneName,
      sceneParameter: structuredClone(body.sceneParameter),
    }
    this.own.push(scene)
    return null
  }

  // The user's own scene that a change names; public scenes are refused.
  findForChange(userCode, body, refusal) {
    if (PUBLIC_SCENES.some((s) => s.id === body.id && s.serviceType === body.serviceType))
      throw new Refusal('403', refusal)
    const scene = this.own.find(
      (s) => s.id === body.id && s.userCode === userCode && s.serviceType === body.serviceType,
    )
    if (!scene) throw new Refusal('404', '预设场景不存在')
    return scene
  }

  update(userCode, body) {
    const error = checkFields(body, {
      id: { type: 'integer', required: true },
      sceneName: SCENE_NAME,
      serviceType: SERVICE_TYPE,
    })
    if (error) throw invalid(error)
    this.findForChange(userCode, body, '公共预设场景不可修改').sceneName = body.sceneName
    return null
  }

  remove(userCode, body) {
    const error = checkFields(body, { id: { type: 'integer', required: true }, serviceType: SERVICE_TYPE })
    if (error) throw invalid(error)
    const scene = this.findForChange(userCode, body, '公共预设场景不可删除')
    this.own.splice(this.own.indexOf(scene), 1)
    return null
  }
}
