// Small parts of the frame: the icon component and its sprite, the store
// module, the request options.
import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import SvgIcon from '@/components/SvgIcon.vue'
import { iconNames, mountIconSprite, SPRITE_ID } from '@/icons'
import { createStore } from '@/store'
import { buildOptions, DEFAULT_TIMEOUT } from '@/utils/fetchWrapper'

const ICON_NAMES = [
  'add',
  'add-arrow',
  'arrow',
  'arrow-right',
  'close',
  'closeApp',
  'copy',
  'copy2',
  'delete',
  'edit',
  'erase',
  'expansion',
  'fluxVincentianPicture',
  'isTop',
  'minimize',
  'no-data',
  'open',
  'picture',
  'prompt',
  'redraw',
  'reduce-arrow',
  'reflash',
  'resolution',
  'setting',
  'style',
  'user',
  'vincentianPicture',
]

describe('SvgIcon', () => {
  it.each([
    [undefined, '20px'],
    [16, '16px'],
    ['24', '24px'],
    [0, '0px'],
    [-4, '20px'],
    ['-4', '20px'],
    ['big', '20px'],
    ['24px', '20px'],
    ['', '20px'],
  ])('size %j draws %s', (size, pixels) => {
    const icon = mount(SvgIcon, { propsData: { iconClass: 'add', ...(size === undefined ? {} : { size }) } })
    expect(icon.element.style.width).toBe(pixels)
    expect(icon.element.style.height).toBe(pixels)
  })

  it('draws the named symbol with its extra classes', () => {
    const icon = mount(SvgIcon, { propsData: { iconClass: 'isTop', className: 'pin big' } })
    expect(icon.classes()).toEqual(['svg-icon', 'pin', 'big'])
    expect(icon.find('use').attributes('href')).toBe('#icon-isTop')
    expect(mount(SvgIcon, { propsData: { iconClass: 'add' } }).classes()).toEqual(['svg-icon'])
  })

  it('has a sprite of the 27 icons, each a symbol with a view box, put in the page once', () => {
    expect(iconNames()).toEqual([...ICON_NAMES].sort())
    const sprite = mountIconSprite(document)
    expect(mountIconSprite(document)).toBe(sprite)
    expect(document.querySelectorAll(`#${SPRITE_ID}`)).toHaveLength(1)
    expect(document.body.firstChild).toBe(sprite)
    const symbols = [...sprite.querySelectorAll('symbol')]
    expect(symbols.map((node) => node.id).sort()).toEqual(ICON_NAMES.map((name) => `icon-${name}`).sort())
    for (const symbol of symbols) {
      expect(symbol.getAttribute('viewBox'), symbol.id).toBe('0 0 24 24')
      expect(symbol.children.length, symbol.id).toBeGreaterThan(0)
    }
  })
})

describe('store module Common', () => {
  it('starts with the defaults and takes the advanced parameters and the control switch', () => {
    const store = createStore()
    expect(store.state.Common).toEqual({
      frequency: 20,
      correlation: 7,
      seed: -1,
      sampler: 'DPM++ 2M Karras',
      controlNetOpen: false,
      version: '1.2.0',
    })
    store.commit('setAdvanced', {
      frequency: 30,
      correlation: 5,
      seed: 42,
      sampler: 'Euler a',
      version: '9',
      controlNetOpen: true,
    })
    store.commit('setControlNetOpen', true)
    expect(store.state.Common).toEqual({
      frequency: 30,
      correlation: 5,
      seed: 42,
      sampler: 'Euler a',
      controlNetOpen: true,
      version: '1.2.0',
    })
    expect(createStore().state.Common.frequency).toBe(20)
  })
})

describe('request options', () => {
  it.each([
    ['no options', {}, { method: 'GET', timeout: DEFAULT_TIMEOUT }],
    ['a method and a time limit', { method: 'POST', timeout: 5000 }, { method: 'POST', timeout: 5000 }],
    ['a time limit given as undefined', { timeout: undefined }, { method: 'GET', timeout: DEFAULT_TIMEOUT }],
  ])('%s', (_name, options, expected) => {
    const built = buildOptions(options)
    expect({ method: built.method, timeout: built.timeout }).toEqual(expected)
  })
})
