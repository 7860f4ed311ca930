// The stand-in editor's state folder: what the "open" editor holds between
// script runs (open documents, their layers and selections, the ruler unit)
// and the faults a test wants to meet.
//
// <folder>/state.json
//   {
//     "rulerUnits": "pixels" | "percent" | "inches" | "cm" | "mm" | "points" | "picas",
//     "activeDocument": <index into documents> | null,
//     "faults": { "<point>": "<error message>" },   // points: rulerUnits, open, paste,
//                                                   // copy, fill, resize, duplicate,
//                                                   // saveAs, documents.add
//     "documents": [{
//       "name": "demo.png", "path": "<image file the document was opened from>",
//       "width": 512, "height": 512, "resolution": 72,
//       "selection": [left, top, right, bottom] | null,     // pixels
//       "activeLayer": <index into layers> | null,
//       "layers": [{                                        // top layer first
//         "name": "Background", "image": "<PNG or JPEG file>" | null,
//         "x": 0, "y": 0, "visible": true, "background": true,
//         "clip": [l, t, r, b] | null,                      // pasted into a selection
//         "source": "<image file the layer was placed from>" | null
//       }]
//     }]
//   }
//
// Relative file names are taken from the state folder. Layers that a run
// changed are written to <folder>/layers/ as PNG files.
import { existsSync, mkdirSync, readFileSync, readdirSync, renameSync, rmSync, writeFileSync } from 'node:fs'
import { randomUUID } from 'node:crypto'
import { tmpdir } from 'node:os'
import { isAbsolute, join, resolve } from 'node:path'

import { ArtLayer, Document, Editor } from './object_model.mjs'
import { Raster } from './raster.mjs'
import { unitsFromName, unitsName } from './units.mjs'

export const stateFileName = 'state.json'

export function readStateFile(folder) {
  const path = join(folder, stateFileName)
  if (!existsSync(path)) return { rulerUnits: 'pixels', activeDocument: null, faults: {}, documents: [] }
  try {
    return JSON.parse(readFileSync(path, 'utf8'))
  } catch (error) {
    throw new Error(`the stand-in editor's state ${path} is unreadable: ${error.message}`)
  }
}

export function writeStateFile(folder, state) {
  mkdirSync(folder, { recursive: true })
  const path = join(folder, stateFileName)
  // A reader never sees a half-written state.
  writeFileSync(`${path}.tmp`, `${JSON.stringify(state, null, 2)}\n`)
  renameSync(`${path}.tmp`, path)
}

export function loadEditor(folder, { tempDir = tmpdir() } = {}) {
  const state = readStateFile(folder)
  const filePath = (name) => (isAbsolute(name) ? name : resolve(folder, name))
  const editor = new Editor({
    rulerUnits: unitsFromName(state.rulerUnits ?? 'pixels'),
    faults: state.faults ?? {},
    tempDir,
    loadRaster: (name) => Raster.decode(readFileSync(filePath(name))),
  })
  for (const saved of state.documents ?? []) {
    let { width, height } = saved
    if (!(width > 0 && height > 0) && saved.path)
      ({ width, height } = Raster.decode(readFileSync(filePath(saved.path))))
    const doc = new Document(editor, {
      name: saved.name ?? 'Untitled',
      path: saved.path ? filePath(saved.path) : null,
      width,
      height,
      resolution: saved.resolution ?? 72,
    })
    doc._layerCount = saved.layerCount ?? (saved.layers ?? []).length
    doc._selection = saved.selection ? [...saved.selection] : null
    doc._layers = (saved.layers ?? []).map(
      (layer) =>
        new ArtLayer(doc, {
          name: layer.name,
          imageRef: layer.image ?? null,
          x: layer.x ?? 0,
          y: layer.y ?? 0,
          visible: layer.visible ?? true,
          background: layer.background ?? false,
          clip: layer.clip ?? null,
          source: layer.source ?? null,
        }),
    )
    doc._active =
      saved.activeLayer === null || saved.activeLayer === undefined ? null : (doc._layers[saved.activeLayer] ?? null)
    editor.documents.push(doc)
  }
  const active = state.activeDocument
  editor.active = active === null || active === undefined ? null : (editor.documents[active] ?? null)
  return editor
}

// Writes the editor back: changed layers as new PNG files, then state.json;
// layer files no document refers to any more are removed.
export function saveEditor(folder, editor) {
  const layersDir = join(folder, 'layers')
  const state = readStateFile(folder)
  const documents = editor.documents.map((doc) => ({
    name: doc._name,
    path: doc._path,
    width: doc._width,
    height: doc._height,
    resolution: doc._resolution,
    selection: doc._selection,
    activeLayer: doc._active ? doc._layers.indexOf(doc._active) : null,
    layerCount: doc._layerCount,
    layers: doc._layers.map((layer) => {
      if (layer._dirty) {
        if (layer.raster.width === 0 || layer.raster.height === 0) {
          layer._imageRef = null
        } else {
          mkdirSync(layersDir, { recursive: true })
          const name = join('layers', `${randomUUID()}.png`)
          writeFileSync(join(folder, name), layer.raster.encodePng())
          layer._imageRef = name
        }
        layer._dirty = false
      }
      return {
        name: layer._name,
        image: layer._imageRef,
        x: layer._x,
        y: layer._y,
        visible: layer._visible,
        background: layer._background,
        clip: layer._clip,
        source: layer._source,
      }
    }),
  }))
  writeStateFile(folder, {
    ...state,
    rulerUnits: unitsName(editor.rulerUnits),
    activeDocument: editor.active ? editor.documents.indexOf(editor.active) : null,
    documents,
  })
  if (existsSync(layersDir)) {
    const used = new Set(
      documents.flatMap((doc) => doc.layers.map((layer) => layer.image && resolve(folder, layer.image))),
    )
    for (const name of readdirSync(layersDir)) {
      const path = join(layersDir, name)
      if (!used.has(path)) rmSync(path, { force: true })
    }
  }
}
