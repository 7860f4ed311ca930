// The icon sprite: every file in ./svg becomes one <symbol> with the id
// "icon-<file name>" in a hidden SVG at the start of the page body, which
// `svg-icon` then draws by reference.
const sources = import.meta.glob('./svg/*.svg', { query: '?raw', import: 'default', eager: true })

export const SPRITE_ID = 'vellara-icon-sprite'

export const icons = Object.fromEntries(
  Object.entries(sources).map(([file, text]) => [file.slice(file.lastIndexOf('/') + 1, -'.svg'.length), text]),
)

export function iconNames() {
  return Object.keys(icons).sort()
}

function symbol_of(document, name, text) {
  const parsed = new DOMParser().parseFromString(text, 'image/svg+xml').documentElement
  const symbol = document.createElementNS('http://www.w3.org/2000/svg', 'symbol')
  symbol.setAttribute('id', `icon-${name}`)
  symbol.setAttribute('viewBox', parsed.getAttribute('viewBox') || '0 0 24 24')
  for (const child of Array.from(parsed.childNodes)) symbol.appendChild(document.importNode(child, true))
  return symbol
}

// Puts the sprite into the page once; later calls leave it as it is.
export function mountIconSprite(document = window.document) {
  if (document.getElementById(SPRITE_ID)) return document.getElementById(SPRITE_ID)
  const sprite = document.createElementNS('http://www.w3.org/2000/svg', 'svg')
  sprite.setAttribute('id', SPRITE_ID)
  sprite.setAttribute('aria-hidden', 'true')
  sprite.setAttribute('style', 'position:absolute;width:0;height:0;overflow:hidden')
  for (const name of iconNames()) sprite.appendChild(symbol_of(document, name, icons[name]))
  document.body.insertBefore(sprite, document.body.firstChild)
  return sprite
}
