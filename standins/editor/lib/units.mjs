// Ruler units and unit values of the simulated scripting model. Geometry is
// kept in pixels; values are converted to the ruler's unit where a script
// reads them, the way the editor reports them.

const unitTypes = {
  pixels: 'px',
  percent: '%',
  inches: 'in',
  cm: 'cm',
  mm: 'mm',
  points: 'pt',
  picas: 'pc',
}

// Enumerators are objects compared by identity, as scripts compare them.
function enumeration(prefix, names) {
  const result = {}
  for (const name of names) {
    const value = Object.freeze({ toString: () => `${prefix}.${name}` })
    result[name] = value
  }
  return Object.freeze(result)
}

export const Units = enumeration('Units', ['PIXELS', 'PERCENT', 'INCHES', 'CM', 'MM', 'POINTS', 'PICAS'])

const unitsByName = {
  pixels: Units.PIXELS,
  percent: Units.PERCENT,
  inches: Units.INCHES,
  cm: Units.CM,
  mm: Units.MM,
  points: Units.POINTS,
  picas: Units.PICAS,
}

export function unitsFromName(name) {
  const units = unitsByName[name]
  if (!units) throw new Error(`unknown ruler unit "${name}" (one of ${Object.keys(unitsByName).join(', ')})`)
  return units
}

export function unitsName(units) {
  return Object.keys(unitsByName).find((name) => unitsByName[name] === units)
}

export function unitType(units) {
  return unitTypes[unitsName(units)]
}

export function enumerations() {
  return {
    DialogModes: enumeration('DialogModes', ['ALL', 'ERROR', 'NO']),
    SaveOptions: enumeration('SaveOptions', ['DONOTSAVECHANGES', 'PROMPTTOSAVECHANGES', 'SAVECHANGES']),
    NewDocumentMode: enumeration('NewDocumentMode', ['RGB', 'GRAYSCALE', 'CMYK', 'BITMAP', 'LAB']),
    DocumentFill: enumeration('DocumentFill', ['TRANSPARENT', 'WHITE', 'BACKGROUNDCOLOR']),
    ElementPlacement: enumeration('ElementPlacement', [
      'PLACEATBEGINNING',
      'PLACEATEND',
      'PLACEBEFORE',
      'PLACEAFTER',
      'INSIDE',
    ]),
    AnchorPosition: enumeration('AnchorPosition', [
      'TOPLEFT',
      'TOPCENTER',
      'TOPRIGHT',
      'MIDDLELEFT',
      'MIDDLECENTER',
      'MIDDLERIGHT',
      'BOTTOMLEFT',
      'BOTTOMCENTER',
      'BOTTOMRIGHT',
    ]),
    Extension: enumeration('Extension', ['LOWERCASE', 'UPPERCASE', 'NONE']),
    LayerKind: enumeration('LayerKind', ['NORMAL', 'SMARTOBJECT', 'TEXT']),
    Units,
  }
}

const perInch = { in: 1, cm: 2.54, mm: 25.4, pt: 72, pc: 6 }

// A number with its unit. `base` is the pixel size of 100 % (per axis) and
// `resolution` the pixels per inch, so every conversion a script asks for works.
export class UnitValue {
  constructor(value, type = 'px', { base = 0, resolution = 72 } = {}) {
    if (typeof value === 'string') {
      const match = /^\s*(-?[\d.]+)\s*(\S*)\s*$/.exec(value)
      this.value = match ? Number(match[1]) : NaN
      this.type = match && match[2] ? match[2] : 'px'
    } else {
      this.value = Number(value)
      this.type = String(type)
    }
    this.base = base
    this.resolution = resolution
  }

  static fromPixels(px, type, context) {
    return new UnitValue(convert(px, 'px', type, context), type, context)
  }

  as(type) {
    return convert(this.value, this.type, String(type), this)
  }

  convert(type) {
    this.value = this.as(type)
    this.type = String(type)
    return true
  }

  toString() {
    return `${this.value} ${this.type}`
  }

  valueOf() {
    return this.value
  }
}

function toPixels(value, type, { base, resolution }) {
  if (type === 'px') return value
  if (type === '%') {
    if (!base) throw new Error('a percentage needs a base value to convert')
    return (value * base) / 100
  }
  if (perInch[type]) return (value / perInch[type]) * resolution
  throw new Error(`unknown unit "${type}"`)
}

function convert(value, from, to, context) {
  const px = toPixels(value, from, context)
  if (to === 'px') return px
  if (to === '%') {
    if (!context.base) throw new Error('a percentage needs a base value to convert')
    return (px / context.base) * 100
  }
  if (perInch[to]) return (px / context.resolution) * perInch[to]
  throw new Error(`unknown unit "${to}"`)
}

// A length as a script passes it (number in ruler units or a UnitValue), in pixels.
export function lengthInPixels(length, units, context) {
  if (length instanceof UnitValue) return length.as('px')
  return toPixels(Number(length), unitType(units), context)
}
