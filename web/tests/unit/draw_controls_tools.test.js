// The expansion ratios and the super-resolution factor: their chips, their
// values as the requests read them, and the fresh start of a new instance.
import { createLocalVue, mount } from '@vue/test-utils'
import ElementUI from 'element-ui'
import { describe, expect, it } from 'vitest'
import SvgIcon from '@/components/SvgIcon.vue'
import ExpansionRatio from '@/components/draw/ExpansionRatio.vue'
import GainContent from '@/components/draw/GainContent.vue'

const localVue = createLocalVue()
localVue.use(ElementUI)
localVue.component('SvgIcon', SvgIcon)

const chips = (card) => card.findAll('.switch-card__chip').wrappers
const active = (wrapper) => wrapper.findAll('.switch-card__chip--active').wrappers.map((chip) => chip.text())

describe('ExpansionRatio', () => {
  it('offers five ratios per direction and starts at 1.25, 1.25 and one image', () => {
    const ratio = mount(ExpansionRatio, { localVue })
    expect(ratio.text()).toContain('外扩比例')
    expect(ratio.findAll('.info-title').at(0).find('.info-title__help').exists()).toBe(false)
    const rows = ratio.findAll('.expansion-ratio__row').wrappers
    expect(rows.map((row) => row.find('.expansion-ratio__label').text())).toEqual(['横向', '纵向'])
    expect(chips(rows[0]).map((chip) => chip.text())).toEqual(['X 1', 'X 1.25', 'X 1.5', 'X 1.75', 'X 2'])
    expect(active(ratio)).toEqual(['X 1.25', 'X 1.25'])
    expect([ratio.vm.horizontal, ratio.vm.portrait]).toEqual([1.25, 1.25])
    expect(ratio.vm.$refs.generateQuantity.selectedQuantity).toBe(1)
  })

  it.each([
    [0, 4, 1, 2],
    [1, 0, 1.25, 1],
    [2, 3, 1.5, 1.75],
  ])('chip %i across and chip %i down set the numbers', async (across, down, horizontal, portrait) => {
    const ratio = mount(ExpansionRatio, { localVue })
    const [first, second] = ratio.findAll('.expansion-ratio__row').wrappers
    await chips(first)[across].trigger('click')
    await chips(second)[down].trigger('click')
    expect([ratio.vm.horizontal, ratio.vm.portrait]).toEqual([horizontal, portrait])
  })

  it('holds its image count and starts again from the defaults when made anew', async () => {
    const first = mount(ExpansionRatio, { localVue })
    await chips(first.findAll('.expansion-ratio__row').at(0))[4].trigger('click')
    await first.find('.arrow-number-input__up').trigger('click')
    await first.find('.arrow-number-input__up').trigger('click')
    expect([first.vm.horizontal, first.vm.$refs.generateQuantity.selectedQuantity]).toEqual([2, 3])
    first.destroy()
    const again = mount(ExpansionRatio, { localVue })
    expect([again.vm.horizontal, again.vm.portrait, again.vm.$refs.generateQuantity.selectedQuantity]).toEqual([
      1.25, 1.25, 1,
    ])
    expect(active(again)).toEqual(['X 1.25', 'X 1.25'])
  })
})

describe('GainContent', () => {
  it('offers X 2 and X 4 as the texts "2" and "4", starting at "2"', async () => {
    const gain = mount(GainContent, { localVue })
    expect(gain.text()).toContain('放大倍数')
    expect(gain.find('.info-title__help').exists()).toBe(false)
    expect(chips(gain).map((chip) => chip.text())).toEqual(['X 2', 'X 4'])
    expect([gain.vm.gain, active(gain)]).toEqual(['2', ['X 2']])
    await chips(gain)[1].trigger('click')
    expect([gain.vm.gain, active(gain)]).toEqual(['4', ['X 4']])
    await chips(gain)[0].trigger('click')
    expect(gain.vm.gain).toBe('2')
    await chips(gain)[1].trigger('click')
    gain.destroy()
    expect(mount(GainContent, { localVue }).vm.gain).toBe('2')
  })
})
