// The simulated scripting object model: the application, its documents,
// layers and selection, as far as the editor scripts of resources/ use them.
// Geometry is kept in whole pixels; every read goes through the ruler's
// unit, as in the editor.
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { basename, dirname, resolve } from 'node:path'

import { Raster } from './raster.mjs'
import { Units, UnitValue, enumerations, lengthInPixels, unitType } from './units.mjs'

const { DocumentFill, ElementPlacement, AnchorPosition, LayerKind } = enumerations()

// Everything a script run can reach, shared by the model's objects.
export class Editor {
  constructor({ rulerUnits = Units.PIXELS, faults = {}, tempDir, loadRaster }) {
    this.rulerUnits = rulerUnits
    this.faults = faults
    this.tempDir = tempDir
    this.loadRaster = loadRaster
    this.documents = []
    this.active = null
    this.clipboard = null
    this.displayDialogs = null
  }

  // Throws the error a test asked for at this point of the model.
  fault(name) {
    const message = this.faults[name]
    if (message) throw new Error(String(message))
  }

  addDocument(doc) {
    this.documents.push(doc)
    this.active = doc
    return doc
  }
}

function rect(l, t, r, b) {
  return [Math.round(l), Math.round(t), Math.round(r), Math.round(b)]
}

function intersect(a, b) {
  const out = [Math.max(a[0], b[0]), Math.max(a[1], b[1]), Math.min(a[2], b[2]), Math.min(a[3], b[3])]
  return out[2] > out[0] && out[3] > out[1] ? out : null
}

export class SolidColor {
  constructor() {
    this.rgb = { red: 0, green: 0, blue: 0 }
  }

  rgba() {
    const clamp = (v) => Math.max(0, Math.min(255, Math.round(Number(v))))
    return [clamp(this.rgb.red), clamp(this.rgb.green), clamp(this.rgb.blue), 255]
  }
}

export class PNGSaveOptions {}

export class ArtLayer {
  constructor(
    doc,
    {
      name,
      raster = null,
      imageRef = null,
      x = 0,
      y = 0,
      visible = true,
      background = false,
      clip = null,
      source = null,
    },
  ) {
    this._doc = doc
    this._name = name
    this._raster = raster
    this._imageRef = imageRef
    this._x = x
    this._y = y
    this._visible = visible
    this._background = background
    this._clip = clip
    this._source = source
    this._dirty = raster !== null
  }

  get raster() {
    if (this._raster === null) {
      this._raster = this._imageRef ? this._doc._editor.loadRaster(this._imageRef) : new Raster(0, 0)
    }
    return this._raster
  }

  setRaster(raster, x, y) {
    this._raster = raster
    this._x = x
    this._y = y
    this._dirty = true
  }

  // Pixel bounds of the layer's content, [0, 0, 0, 0] for an empty layer.
  pixelBounds() {
    const box = this.raster.contentBox()
    return box ? [box[0] + this._x, box[1] + this._y, box[2] + this._x, box[3] + this._y] : [0, 0, 0, 0]
  }

  // The layer's pixels in document coordinates over `area`, its clip applied.
  render(area) {
    const out = this.raster.crop([area[0] - this._x, area[1] - this._y, area[2] - this._x, area[3] - this._y])
    if (this._clip) {
      for (let y = 0; y < out.height; y++) {
        for (let x = 0; x < out.width; x++) {
          const dx = area[0] + x
          const dy = area[1] + y
          const inside = dx >= this._clip[0] && dy >= this._clip[1] && dx < this._clip[2] && dy < this._clip[3]
          if (!inside) out.setPixel(x, y, [0, 0, 0, 0])
        }
      }
    }
    return out
  }

  get typename() {
    return 'ArtLayer'
  }

  get kind() {
    return LayerKind.NORMAL
  }

  get name() {
    return this._name
  }

  set name(value) {
    this._name = String(value)
  }

  get visible() {
    return this._visible
  }

  set visible(value) {
    this._visible = Boolean(value)
  }

  get isBackgroundLayer() {
    return this._background
  }

  get parent() {
    return this._doc
  }

  get bounds() {
    return this._doc.unitBounds(this.pixelBounds())
  }

  translate(dx = 0, dy = 0) {
    const x = Math.round(this._doc.lengthX(dx))
    const y = Math.round(this._doc.lengthY(dy))
    this._x += x
    this._y += y
    if (x || y) this._dirty = true
  }

  // Scales the content by the two percentages, keeping the anchor point of its bounds in place.
  resize(horizontal = 100, vertical = 100, anchor = AnchorPosition.MIDDLECENTER) {
    this._doc._editor.fault('resize')
    const box = this.pixelBounds()
    const width = box[2] - box[0]
    const height = box[3] - box[1]
    if (width === 0 || height === 0) return
    const newWidth = Math.max(1, Math.round((width * Number(horizontal)) / 100))
    const newHeight = Math.max(1, Math.round((height * Number(vertical)) / 100))
    const name = String(anchor).split('.')[1] ?? 'MIDDLECENTER'
    const fx = name.endsWith('LEFT') ? 0 : name.endsWith('RIGHT') ? 1 : 0.5
    const fy = name.startsWith('TOP') ? 0 : name.startsWith('BOTTOM') ? 1 : 0.5
    const anchorX = box[0] + fx * width
    const anchorY = box[1] + fy * height
    const content = this.raster.crop([box[0] - this._x, box[1] - this._y, box[2] - this._x, box[3] - this._y])
    this.setRaster(
      content.resized(newWidth, newHeight),
      Math.round(anchorX - fx * newWidth),
      Math.round(anchorY - fy * newHeight),
    )
  }

  duplicate(target, placement = ElementPlacement.PLACEATBEGINNING) {
    this._doc._editor.fault('duplicate')
    const doc = target instanceof Document ? target : this._doc
    const copy = new ArtLayer(doc, {
      name: this._name,
      raster: new Raster(this.raster.width, this.raster.height, Buffer.from(this.raster.data)),
      x: this._x,
      y: this._y,
      visible: this._visible,
      clip: this._clip ? [...this._clip] : null,
      source: this._source,
    })
    if (doc !== this._doc || placement === ElementPlacement.PLACEATBEGINNING) {
      doc._layers.splice(placement === ElementPlacement.PLACEATEND ? doc._layers.length : 0, 0, copy)
    } else {
      doc._layers.splice(doc._layers.indexOf(this), 0, copy)
    }
    return copy
  }

  remove() {
    const layers = this._doc._layers
    const index = layers.indexOf(this)
    if (index < 0) return
    layers.splice(index, 1)
    if (this._doc._active === this) this._doc._active = layers[index] ?? layers[index - 1] ?? null
  }
}

export class Selection {
  constructor(doc) {
    this._doc = doc
  }

  get parent() {
    return this._doc
  }

  // Reading the bounds of a document without a selection fails, as in the editor.
  get bounds() {
    const area = this._doc._selection
    if (!area) throw new Error('The property is not currently available: there is no selection.')
    return this._doc.unitBounds(area)
  }

  select(region) {
    const points = Array.from(region, (point) => [this._doc.lengthX(point[0]), this._doc.lengthY(point[1])])
    const xs = points.map((p) => p[0])
    const ys = points.map((p) => p[1])
    const area = rect(Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys))
    this._doc._selection = intersect(area, this._doc.canvas())
  }

  selectAll() {
    this._doc._selection = this._doc.canvas()
  }

  deselect() {
    this._doc._selection = null
  }

  // Fills the selection on the active layer with an opaque colour.
  fill(color) {
    const editor = this._doc._editor
    editor.fault('fill')
    const area = this._doc._selection
    if (!area) throw new Error('The command "Fill" is not currently available: there is no selection.')
    const layer = this._doc.activeLayer
    const rgba = color instanceof SolidColor ? color.rgba() : [0, 0, 0, 255]
    const old = layer.raster
    const left = old.width ? Math.min(layer._x, area[0]) : area[0]
    const top = old.height ? Math.min(layer._y, area[1]) : area[1]
    const right = old.width ? Math.max(layer._x + old.width, area[2]) : area[2]
    const bottom = old.height ? Math.max(layer._y + old.height, area[3]) : area[3]
    const grown = old.crop([left - layer._x, top - layer._y, right - layer._x, bottom - layer._y])
    for (let y = area[1]; y < area[3]; y++) {
      for (let x = area[0]; x < area[2]; x++) grown.setPixel(x - left, y - top, rgba)
    }
    layer.setRaster(grown, left, top)
  }

  // Copies the selected pixels of the active layer, or of all visible layers
  // when `merged`; an area without a visible pixel cannot be copied.
  copy(merged = false) {
    const editor = this._doc._editor
    editor.fault('copy')
    const area = this._doc._selection
    if (!area) throw new Error('The command "Copy" is not currently available: there is no selection.')
    const pixels = merged ? this._doc.composite().crop(area) : this._doc.activeLayer.render(area)
    if (pixels.isEmpty()) throw new Error('Could not complete the Copy command because the selected area is empty.')
    // Which file the pixels came from, so a test can tell placed images apart.
    pixels.source = merged ? this._doc._path : this._doc.activeLayer._source
    editor.clipboard = pixels
  }
}

export class Document {
  constructor(editor, { name, path = null, width, height, resolution = 72 }) {
    this._editor = editor
    this._name = name
    this._path = path
    this._width = width
    this._height = height
    this._resolution = resolution
    this._layers = []
    this._active = null
    this._selection = null
    this._layerCount = 0
  }

  canvas() {
    return [0, 0, this._width, this._height]
  }

  unitContext(axis) {
    return { base: axis === 'x' ? this._width : this._height, resolution: this._resolution }
  }

  lengthX(length) {
    return lengthInPixels(length, this._editor.rulerUnits, this.unitContext('x'))
  }

  lengthY(length) {
    return lengthInPixels(length, this._editor.rulerUnits, this.unitContext('y'))
  }

  // Pixel bounds as the four unit values a script reads, in the ruler's unit.
  unitBounds([l, t, r, b]) {
    const type = unitType(this._editor.rulerUnits)
    const x = this.unitContext('x')
    const y = this.unitContext('y')
    return [
      UnitValue.fromPixels(l, type, x),
      UnitValue.fromPixels(t, type, y),
      UnitValue.fromPixels(r, type, x),
      UnitValue.fromPixels(b, type, y),
    ]
  }

  newLayerName() {
    this._layerCount += 1
    return `Layer ${this._layerCount}`
  }

  // Inserts a layer above the active one (at the top when none is active) and activates it.
  insertLayer(layer) {
    const index = this._active ? Math.max(0, this._layers.indexOf(this._active)) : 0
    this._layers.splice(index, 0, layer)
    this._active = layer
    return layer
  }

  composite() {
    const out = new Raster(this._width, this._height)
    for (const layer of [...this._layers].reverse()) {
      if (layer._visible) out.drawOver(layer.render(this.canvas()), 0, 0)
    }
    return out
  }

  get name() {
    return this._name
  }

  get fullName() {
    return this._path ? new File(this._path) : undefined
  }

  get width() {
    return UnitValue.fromPixels(this._width, unitType(this._editor.rulerUnits), this.unitContext('x'))
  }

  get height() {
    return UnitValue.fromPixels(this._height, unitType(this._editor.rulerUnits), this.unitContext('y'))
  }

  get resolution() {
    return this._resolution
  }

  get selection() {
    return new Selection(this)
  }

  get layers() {
    return [...this._layers]
  }

  get artLayers() {
    const layers = [...this._layers]
    layers.add = () => this.insertLayer(new ArtLayer(this, { name: this.newLayerName() }))
    layers.getByName = (name) => {
      const found = this._layers.find((layer) => layer._name === String(name))
      if (!found) throw new Error('No such element')
      return found
    }
    return layers
  }

  get activeLayer() {
    if (!this._active) throw new Error('No such element: the document has no active layer.')
    return this._active
  }

  set activeLayer(layer) {
    if (!(layer instanceof ArtLayer) || layer._doc !== this)
      throw new Error('Illegal argument: not a layer of this document')
    this._active = layer
  }

  // Pastes the clipboard as a new layer, centred on the selection (or the
  // canvas); `intoSelection` clips the new layer to the selection.
  paste(intoSelection = false) {
    this._editor.fault('paste')
    const clip = this._editor.clipboard
    if (!clip) throw new Error('The command "Paste" is not currently available: the clipboard is empty.')
    if (intoSelection && !this._selection) throw new Error('The command "Paste Into" is not currently available.')
    const area = this._selection ?? this.canvas()
    const x = Math.round((area[0] + area[2]) / 2 - clip.width / 2)
    const y = Math.round((area[1] + area[3]) / 2 - clip.height / 2)
    const raster = new Raster(clip.width, clip.height, Buffer.from(clip.data))
    const layer = new ArtLayer(this, {
      name: this.newLayerName(),
      raster,
      x,
      y,
      clip: intoSelection ? [...this._selection] : null,
      source: clip.source ?? null,
    })
    return this.insertLayer(layer)
  }

  flatten() {
    const flat = Raster.filled(this._width, this._height, [255, 255, 255, 255])
    flat.drawOver(this.composite(), 0, 0)
    const layer = new ArtLayer(this, { name: 'Background', raster: flat, background: true })
    this._layers = [layer]
    this._active = layer
  }

  saveAs(file, options, asCopy = false) {
    this._editor.fault('saveAs')
    if (!(options instanceof PNGSaveOptions)) throw new Error('the stand-in editor saves PNG files only')
    const target = file instanceof File ? file.fsName : resolve(String(file))
    mkdirSync(dirname(target), { recursive: true })
    writeFileSync(target, this.composite().encodePng())
    if (!asCopy) {
      this._path = target
      this._name = basename(target)
    }
  }

  close() {
    const editor = this._editor
    editor.documents = editor.documents.filter((doc) => doc !== this)
    if (editor.active === this) editor.active = editor.documents.at(-1) ?? null
  }
}

export class Preferences {
  constructor(editor) {
    this._editor = editor
  }

  get rulerUnits() {
    this._editor.fault('rulerUnits')
    return this._editor.rulerUnits
  }

  set rulerUnits(value) {
    if (!Object.values(Units).includes(value)) throw new Error('Illegal argument: rulerUnits')
    this._editor.rulerUnits = value
  }

  get typeUnits() {
    return Units.POINTS
  }
}

export class Application {
  constructor(editor) {
    this._editor = editor
    this.preferences = new Preferences(editor)
  }

  get name() {
    return 'Stand-in editor'
  }

  get displayDialogs() {
    return this._editor.displayDialogs
  }

  set displayDialogs(value) {
    this._editor.displayDialogs = value
  }

  get documents() {
    const editor = this._editor
    const list = [...editor.documents]
    list.add = (width, height, resolution = 72, name = 'Untitled', mode, fill = DocumentFill.WHITE) => {
      editor.fault('documents.add')
      const context = { base: 0, resolution: Number(resolution) }
      const w = Math.round(lengthInPixels(width, editor.rulerUnits, context))
      const h = Math.round(lengthInPixels(height, editor.rulerUnits, context))
      if (!(w > 0 && h > 0)) throw new Error('Illegal argument: a document needs a width and a height')
      const doc = new Document(editor, { name: String(name), width: w, height: h, resolution: Number(resolution) })
      if (fill === DocumentFill.TRANSPARENT) {
        doc.insertLayer(new ArtLayer(doc, { name: doc.newLayerName() }))
      } else {
        const white = Raster.filled(w, h, [255, 255, 255, 255])
        doc.insertLayer(new ArtLayer(doc, { name: 'Background', raster: white, background: true }))
      }
      return editor.addDocument(doc)
    }
    return list
  }

  get activeDocument() {
    if (!this._editor.active) throw new Error('No such element: there is no active document.')
    return this._editor.active
  }

  set activeDocument(doc) {
    if (!this._editor.documents.includes(doc)) throw new Error('Illegal argument: not an open document')
    this._editor.active = doc
  }

  // Opens an image file as a new document with one background layer.
  open(file) {
    const editor = this._editor
    editor.fault('open')
    const path = file instanceof File ? file.fsName : resolve(String(file))
    if (!existsSync(path)) throw new Error(`File or folder does not exist: ${path}`)
    let raster
    try {
      raster = Raster.decode(readFileSync(path))
    } catch (error) {
      throw new Error(`Could not open ${path} because it is not the right kind of document (${error.message}).`)
    }
    raster.source = path
    const doc = new Document(editor, { name: basename(path), path, width: raster.width, height: raster.height })
    doc.insertLayer(new ArtLayer(doc, { name: 'Background', raster, background: true, source: path }))
    return editor.addDocument(doc)
  }
}

// Files and folders as the scripting runtime names them. Paths are used as
// given, resolved against the working folder.
export class File {
  constructor(path) {
    this._path = resolve(String(path instanceof File ? path.fsName : path))
  }

  get fsName() {
    return this._path
  }

  get fullName() {
    return this._path
  }

  get absoluteURI() {
    return encodeURI(this._path)
  }

  get name() {
    return encodeURI(basename(this._path))
  }

  get displayName() {
    return basename(this._path)
  }

  get exists() {
    return existsSync(this._path)
  }

  get parent() {
    return new Folder(dirname(this._path))
  }

  remove() {
    if (!existsSync(this._path)) return false
    rmSync(this._path, { force: true })
    return true
  }

  toString() {
    return this._path
  }
}

export class Folder extends File {
  create() {
    mkdirSync(this.fsName, { recursive: true })
    return true
  }
}

// The runtime's Folder.temp is the system's temporary folder.
export function folderClass(tempDir) {
  return class extends Folder {
    static get temp() {
      return new Folder(tempDir)
    }
  }
}
