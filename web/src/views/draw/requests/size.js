// The output size of text-to-image and image-to-image requests and its check.

export const MAX_SIDE = 1024

// -> { width, height, followed } where followed tells that the size came
// from the editor's selection ("跟随选区"). Typed sizes are sent in the form
// the inputs hold them (a number or a text of digits).
export function outputSize({ checked, widthValue, heightValue }, position) {
  if (checked) return { width: position.pxWidth, height: position.pxHeight, followed: true }
  return { width: widthValue, height: heightValue, followed: false }
}

// The refusal text for a size, or null when it may be sent.
export function sizeRefusal(width, height, minSide) {
  const w = Number(width)
  const h = Number(height)
  if (w > MAX_SIDE || h > MAX_SIDE) return '宽高不得大于1024'
  if (!(w >= minSide) || !(h >= minSide)) return `宽高不得小于${minSide}`
  return null
}
