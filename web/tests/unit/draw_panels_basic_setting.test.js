// The image-generation settings: size clamps, image count, redraw strength,
// and the exclusion of loopback, SD upscale and a count above 1.
import { createLocalVue, mount } from '@vue/test-utils'
import ElementUI from 'element-ui'
import { describe, expect, it } from 'vitest'
import SvgIcon from '@/components/SvgIcon.vue'
import BasicSetting from '@/components/draw/BasicSetting.vue'
import { INPUT_RANGES, leftFieldValue, steppedValue } from '@/components/common/input_ranges'
import GenerateDimensions, { clampSize } from '@/components/draw/GenerateDimensions.vue'
import GenerateQuantity, { quantityOf, steppedQuantity } from '@/components/draw/GenerateQuantity.vue'

const localVue = createLocalVue()
localVue.use(ElementUI)
localVue.component('SvgIcon', SvgIcon)

// What the page hands BasicSetting in each of its modes.
const MODE_PROPS = {
  fluxVincentianPicture: { showQuantity: true, showNumber: false },
  vincentianPicture: {},
  picture: { showMore: true, showLarge: true },
  redraw: { showMore: true },
}

async function leave(wrapper, selector, text) {
  const input = wrapper.find(selector)
  await input.setValue(text)
  await input.trigger('blur')
}

describe('size values when an input is left', () => {
  it.each([
    ['12a34', 128, 1024],
    ['', 128, 128],
    ['', 256, 256],
    ['abc', 128, 128],
    ['2000', 256, 1024],
    ['1025', 128, 1024],
    ['1024', 128, '1024'],
    ['100', 128, 128],
    ['200', 256, 256],
    ['200', 128, '200'],
    ['256', 256, '256'],
    ['0512', 128, '0512'],
    [' 6x00 ', 128, '600'],
    [512, 128, 512],
    [2048, 128, 1024],
    [null, 256, 256],
  ])('%j with the minimum %i gives %j', (typed, min, kept) => {
    expect(clampSize(typed, min)).toBe(kept)
  })
})

describe('GenerateDimensions', () => {
  const make = (selectFun = 'vincentianPicture') => mount(GenerateDimensions, { localVue, propsData: { selectFun } })
  const inputs = (sizes) => sizes.findAll('input.el-input__inner').wrappers

  it('starts at 512 by 512, not following the selection', () => {
    const sizes = make()
    expect([sizes.vm.checked, sizes.vm.widthValue, sizes.vm.heightValue]).toEqual([false, 512, 512])
    expect(sizes.text()).toContain('跟随选区')
    expect(sizes.text()).toContain('宽度')
    expect(sizes.text()).toContain('高度')
  })

  it.each([
    ['fluxVincentianPicture', '至少256*256，512*512以上（含）的尺寸效果更好', 256],
    ['vincentianPicture', '至少128*128，512*512以上（含）的尺寸效果更好', 128],
    ['redraw', '至少128*128，512*512以上（含）的尺寸效果更好', 128],
  ])('in %s: help text and the minimum for an emptied input', async (mode, help, min) => {
    const sizes = make(mode)
    await sizes.find('.zoom-tooltip').trigger('mouseenter')
    expect(sizes.find('.zoom-tooltip__box').text()).toBe(help)
    await leave(sizes, '.generate-dimensions__width input', '')
    await leave(sizes, '.generate-dimensions__height input', '12a34')
    expect([sizes.vm.widthValue, sizes.vm.heightValue]).toEqual([min, 1024])
    expect(inputs(sizes).map((input) => input.element.value)).toEqual([String(min), '1024'])
  })

  it('keeps typed digits within range as typed text', async () => {
    const sizes = make()
    await leave(sizes, '.generate-dimensions__width input', '768')
    expect(sizes.vm.widthValue).toBe('768')
  })

  it('ticking "跟随选区" shows "-" in both and disables them; unticking gives 512 in both', async () => {
    const sizes = make()
    await leave(sizes, '.generate-dimensions__width input', '300')
    await sizes.find('.generate-dimensions__follow input').setChecked(true)
    expect([sizes.vm.checked, sizes.vm.widthValue, sizes.vm.heightValue]).toEqual([true, '-', '-'])
    expect(inputs(sizes).map((input) => [input.element.value, input.element.disabled])).toEqual([
      ['-', true],
      ['-', true],
    ])
    await sizes.find('.generate-dimensions__follow input').setChecked(false)
    expect([sizes.vm.checked, sizes.vm.widthValue, sizes.vm.heightValue]).toEqual([false, 512, 512])
    expect(inputs(sizes).every((input) => !input.element.disabled)).toBe(true)
  })

  it('a change of mode does not bring a value into the new range', async () => {
    const sizes = make('vincentianPicture')
    await leave(sizes, '.generate-dimensions__width input', '200')
    await sizes.setProps({ selectFun: 'fluxVincentianPicture' })
    expect(sizes.vm.widthValue).toBe('200')
  })
})

describe('image count', () => {
  it.each([
    ['', 1],
    ['abc', 1],
    ['3', 3],
    ['2.7', 2],
    ['9', 4],
    ['0', 1],
    ['-2', 1],
    ['4.9', 4],
    [' 2 ', 2],
  ])('an entry %j gives %i when the field is left', (typed, count) => expect(quantityOf(typed)).toBe(count))

  it.each([
    [1, 1, 2],
    [3, 1, 4],
    [4, 1, 4],
    [2, -1, 1],
    [1, -1, 1],
    ['3', -1, 2],
  ])('%j with the arrow %i gives %i', (count, delta, next) => expect(steppedQuantity(count, delta)).toBe(next))

  it('each arrow press and each leaving of the field emits the count', async () => {
    const quantity = mount(GenerateQuantity, { localVue })
    expect(quantity.vm.selectedQuantity).toBe(1)
    await quantity.find('.arrow-number-input__down').trigger('click')
    await quantity.find('.arrow-number-input__up').trigger('click')
    await quantity.find('.arrow-number-input__up').trigger('click')
    await leave(quantity, 'input', '2.5')
    expect(quantity.emitted('changeSwitch')).toEqual([[1], [2], [3], [2]])
    expect(quantity.find('input').element.value).toBe('2')
  })
})

describe('redraw strength', () => {
  it.each([
    [0.95, 1, 1],
    [0.05, -1, 0],
    [0.3, 1, 0.4],
    [0.3, -1, 0.2],
    [0.7, 1, 0.8],
    [1, 1, 1],
    [0, -1, 0],
    [0.91, 1, 1],
    [undefined, 1, 0.4],
  ])('%j with the arrow %i gives %j', (value, direction, next) =>
    expect(steppedValue(value, direction, INPUT_RANGES.redrawStrength)).toBe(next),
  )

  it.each([
    ['1.5', 0.3],
    ['-0.1', 0.3],
    ['', 0.3],
    ['abc', 0.3],
    ['0.5', 0.5],
    ['1', 1],
    ['0', 0],
    ['0.456', 0.46],
  ])('leaving the field with %j gives %j', (typed, value) =>
    expect(leftFieldValue(typed, INPUT_RANGES.redrawStrength, 0.5)).toBe(value),
  )
})

describe('BasicSetting', () => {
  const make = (mode) => mount(BasicSetting, { localVue, propsData: { selectFun: mode, ...MODE_PROPS[mode] } })
  const quantityOfPanel = (panel) => panel.vm.$refs.generateQuantity.selectedQuantity
  const clickSwitch = (panel, cell) => panel.find(`.basic-setting__${cell} .el-switch`).trigger('click')
  const shown = (panel, selector) => panel.find(selector).exists() && panel.find(selector).isVisible()

  it('starts with its defaults, open, with refs to the size and the count', () => {
    const panel = make('picture')
    expect(panel.vm.echoes).toBe(false)
    expect(panel.vm.redrawWidth).toBe(0.3)
    expect(panel.vm.enlarge).toBe(false)
    expect(panel.vm.quality).toBe('1')
    expect(panel.find('.collapse').classes()).toContain('collapse--open')
    expect(panel.find('.collapse__title').text()).toBe('图像生成设置')
    expect(panel.find('.collapse__title .zoom-tooltip').exists()).toBe(false)
    const { generateDimensions, generateQuantity } = panel.vm.$refs
    expect([generateDimensions.checked, generateDimensions.widthValue, generateDimensions.heightValue]).toEqual([
      false,
      512,
      512,
    ])
    expect(generateQuantity.selectedQuantity).toBe(1)
    expect(panel.find('.basic-setting__redraw input').element.value).toBe('0.30')
  })

  it.each([
    [
      'fluxVincentianPicture',
      { quantity: false, echoes: false, quality: true, redraw: false, enlarge: false },
      '144px',
    ],
    ['vincentianPicture', { quantity: true, echoes: false, quality: false, redraw: false, enlarge: false }, '144px'],
    ['picture', { quantity: true, echoes: true, quality: false, redraw: true, enlarge: true }, '188px'],
    ['redraw', { quantity: true, echoes: true, quality: false, redraw: true, enlarge: false }, '188px'],
  ])('in %s shows %j at a content height of %s', (mode, expected, height) => {
    const panel = make(mode)
    expect({
      quantity: shown(panel, '.generate-quantity'),
      echoes: shown(panel, '.basic-setting__echoes'),
      quality: shown(panel, '.basic-setting__quality'),
      redraw: shown(panel, '.basic-setting__redraw'),
      enlarge: shown(panel, '.basic-setting__enlarge'),
    }).toEqual(expected)
    expect(panel.find('.collapse__content').element.style.height).toBe(height)
    expect(panel.vm.$refs.generateQuantity).toBeTruthy()
    expect(panel.find('.collapse__content').element.style.overflow).toBe('visible')
  })

  it('keeps the count while it is hidden in flux text to image', async () => {
    const panel = make('vincentianPicture')
    await panel.find('.arrow-number-input__up').trigger('click')
    await panel.setProps(MODE_PROPS.fluxVincentianPicture)
    await panel.setProps({ showQuantity: false, showNumber: true })
    expect(quantityOfPanel(panel)).toBe(2)
  })

  it('offers the qualities "中" ("1") and "高" ("2")', () => {
    const panel = make('fluxVincentianPicture')
    const options = panel.findAll('.el-select-dropdown__item').wrappers.map((option) => option.text())
    expect(options).toEqual(['中', '高'])
    expect(panel.vm.qualityOptions.map((option) => option.value)).toEqual(['1', '2'])
  })

  it('loopback switched on with a count of 3 sets the count to 1 and SD upscale off', async () => {
    const panel = make('picture')
    await panel.find('.arrow-number-input__up').trigger('click')
    await panel.find('.arrow-number-input__up').trigger('click')
    panel.vm.enlarge = true // as a preset scene may leave it
    await clickSwitch(panel, 'echoes')
    expect([panel.vm.echoes, quantityOfPanel(panel), panel.vm.enlarge]).toEqual([true, 1, false])
    expect(panel.find('.generate-quantity input').element.value).toBe('1')
  })

  it('SD upscale switched on sets loopback off and the count to 1', async () => {
    const panel = make('picture')
    await panel.find('.arrow-number-input__up').trigger('click')
    panel.vm.echoes = true
    await clickSwitch(panel, 'enlarge')
    expect([panel.vm.enlarge, panel.vm.echoes, quantityOfPanel(panel)]).toEqual([true, false, 1])
  })

  it.each([
    ['the down arrow at 1', (panel) => panel.find('.generate-quantity .arrow-number-input__down').trigger('click')],
    ['the up arrow', (panel) => panel.find('.generate-quantity .arrow-number-input__up').trigger('click')],
    ['leaving the field', (panel) => panel.find('.generate-quantity input').trigger('blur')],
  ])('%s switches loopback and SD upscale off', async (_what, act) => {
    const panel = make('picture')
    await clickSwitch(panel, 'echoes')
    panel.vm.enlarge = true
    await act(panel)
    expect([panel.vm.echoes, panel.vm.enlarge]).toEqual([false, false])
  })

  it('switching loopback or SD upscale off changes nothing else', async () => {
    const panel = make('picture')
    await clickSwitch(panel, 'echoes')
    panel.vm.$refs.generateQuantity.selectedQuantity = 3
    panel.vm.enlarge = true
    await clickSwitch(panel, 'echoes')
    expect([panel.vm.echoes, quantityOfPanel(panel), panel.vm.enlarge]).toEqual([false, 3, true])
    panel.vm.echoes = true
    await clickSwitch(panel, 'enlarge')
    expect([panel.vm.enlarge, panel.vm.echoes, quantityOfPanel(panel)]).toEqual([false, true, 3])
  })

  it('emits enlarge on every change, whatever its cause', async () => {
    const panel = make('picture')
    await clickSwitch(panel, 'enlarge') // the switch: on
    await clickSwitch(panel, 'echoes') // rule 1: off
    await panel.find('.arrow-number-input__up').trigger('click') // rule 3, already off: no change
    panel.vm.enlarge = true // a preset scene
    await panel.vm.$nextTick()
    await panel.find('.generate-quantity input').trigger('blur') // rule 3: off
    expect(panel.emitted('enlarge')).toEqual([[true], [false], [true], [false]])
  })

  it('redraw strength: arrows, two decimals shown, a number held', async () => {
    const panel = make('redraw')
    const field = () => panel.find('.basic-setting__redraw input')
    // The field shows the value once the view has updated.
    panel.vm.redrawWidth = 0.95
    await panel.vm.$nextTick()
    await panel.find('.basic-setting__redraw .arrow-number-input__up').trigger('click')
    expect([panel.vm.redrawWidth, field().element.value]).toEqual([1, '1.00'])
    panel.vm.redrawWidth = 0.05
    await panel.vm.$nextTick()
    await panel.find('.basic-setting__redraw .arrow-number-input__down').trigger('click')
    expect([panel.vm.redrawWidth, field().element.value]).toEqual([0, '0.00'])
    await leave(panel, '.basic-setting__redraw input', '1.5')
    expect([panel.vm.redrawWidth, field().element.value]).toEqual([0.3, '0.30'])
    await leave(panel, '.basic-setting__redraw input', '0.75')
    expect(panel.vm.redrawWidth).toBe(0.75)
    await panel.find('.basic-setting__redraw input').trigger('blur')
    expect(panel.vm.redrawWidth).toBe(0.75)
  })

  it('shows the help texts of loopback and SD upscale on two lines, to the right', async () => {
    const panel = make('picture')
    const help = async (cell) => {
      await panel.find(`.basic-setting__${cell} .zoom-tooltip`).trigger('mouseenter')
      const box = panel.find(`.basic-setting__${cell} .zoom-tooltip__box`)
      return [box.classes('zoom-tooltip__box--right'), box.findAll('.zoom-tooltip__line').wrappers.map((l) => l.text())]
    }
    expect(await help('echoes')).toEqual([
      true,
      ['将上一次的结果作为下一次的参考，不能和SD放大同时使用。', '开启后，生成次数只能为1，但会生成4张图片。'],
    ])
    expect(await help('enlarge')).toEqual([
      true,
      ['图生图中分块放大2倍，可以和控制层（controlnet）组合使用，', '不能和图像迭代同时开启。'],
    ])
    expect(await help('redraw')).toEqual([false, ['数值越高，新图像与原图的细节差异越明显，建议使用默认值']])
  })
})
