// The size check of the editor's current layer before a redraw or erase.
// `layerInfo` data is "<name>;<width> px;<height> px": the first field is not
// read, each further one is cut at its first " px" and read as a number.

export const MAX_LAYER_SIDE = 1024
export const MIN_LAYER_SIDE = 128

export const LAYER_TEXTS = Object.freeze({
  tooLarge: '当前图层宽高不得大于1024',
  tooSmall: '当前图层宽高不得小于128',
})

// The numbers of the fields after the first. An empty field reads as 0; a
// field that is no number reads as NaN and so fails neither limit.
export function layerSides(data) {
  const fields = String(data ?? '').split(';')
  return fields.slice(1).map((field) => {
    const cut = field.indexOf(' px')
    return Number(cut === -1 ? field : field.slice(0, cut))
  })
}

// The refusal text of a layer size, or null when the layer may be used.
// Any side above the maximum refuses first, then any side below the minimum.
export function layerSizeRefusal(data) {
  const sides = layerSides(data)
  if (sides.some((side) => side > MAX_LAYER_SIDE)) return LAYER_TEXTS.tooLarge
  if (sides.some((side) => side < MIN_LAYER_SIDE)) return LAYER_TEXTS.tooSmall
  return null
}
