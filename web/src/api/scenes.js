// The generation service's preset-scene endpoints. `serviceType` is 2 for
// image to image and 3 for partial redraw.
import { postJson } from './request'

export const SCENES_QUERY_PATH = '/PelmaronixServ/presetScene/info/v1/query'
export const SCENE_SAVE_PATH = '/PelmaronixServ/presetScene/info/v1/save'
export const SCENE_UPDATE_PATH = '/PelmaronixServ/presetScene/info/v1/update'
export const SCENE_DELETE_PATH = '/PelmaronixServ/presetScene/info/v1/delete'

// Reply data: the scene records ({ id, serviceType, sceneName, sceneParameter, public }).
export function queryScenes(serviceType) {
  return postJson(SCENES_QUERY_PATH, { serviceType })
}

export function saveScene({ serviceType, sceneName, sceneParameter }) {
  return postJson(SCENE_SAVE_PATH, { serviceType, sceneName, sceneParameter })
}

// Renames a scene.
export function updateScene({ id, sceneName, serviceType }) {
  return postJson(SCENE_UPDATE_PATH, { id, sceneName, serviceType })
}

export function deleteScene({ id, serviceType }) {
  return postJson(SCENE_DELETE_PATH, { id, serviceType })
}
