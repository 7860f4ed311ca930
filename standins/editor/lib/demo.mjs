// A demo document for the stand-in editor: a real 512 x 512 picture with a
// selection in its middle, so the companion finds an editor ready to work.
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'

import { Raster } from './raster.mjs'
import { writeStateFile } from './state.mjs'

export function demoPicture(width = 512, height = 512) {
  const picture = new Raster(width, height)
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const dx = x - width / 2
      const dy = y - height / 2
      const inDisc = dx * dx + dy * dy < (width / 4) ** 2
      picture.setPixel(
        x,
        y,
        inDisc ? [240, 200, 60, 255] : [Math.round((x / width) * 255), 90, Math.round((y / height) * 255), 255],
      )
    }
  }
  return picture
}

// Writes the picture and a state that has it open with a selection.
export function writeDemoState(
  folder,
  { width = 512, height = 512, selection = [128, 128, 384, 384], rulerUnits = 'pixels' } = {},
) {
  mkdirSync(folder, { recursive: true })
  writeFileSync(join(folder, 'demo.png'), demoPicture(width, height).encodePng())
  writeStateFile(folder, {
    rulerUnits,
    activeDocument: 0,
    faults: {},
    documents: [
      {
        name: 'demo.png',
        path: 'demo.png',
        width,
        height,
        resolution: 72,
        selection,
        activeLayer: 0,
        layers: [
          {
            name: 'Background',
            image: 'demo.png',
            x: 0,
            y: 0,
            visible: true,
            background: true,
            clip: null,
            source: null,
          },
        ],
      },
    ],
  })
}
