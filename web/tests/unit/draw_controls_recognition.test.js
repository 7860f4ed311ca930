// The style recognition's result tables: rows from the groups, similarity as
// a percentage, one base model ticked at most, at most one LoRA ticked, and
// the jump's arguments.
import { createLocalVue, mount } from '@vue/test-utils'
import ElementUI from 'element-ui'
import { describe, expect, it, vi } from 'vitest'
import SvgIcon from '@/components/SvgIcon.vue'
import RecognitionResults from '@/components/draw/RecognitionResults.vue'
import { jumpArguments, resultRows, similarityText, tickLora, tickModel } from '@/components/draw/recognition_results'

const localVue = createLocalVue()
localVue.use(ElementUI)
localVue.component('SvgIcon', SvgIcon)

const RESULT = [
  {
    styleType: 'base',
    styleIdentifyResultItemBOS: [
      { modelCustomCode: 'BM-A', modelCustomName: '写实摄影 V5', similarity: '0.875' },
      { modelCustomCode: 'BM-B', modelCustomName: '<b>动漫</b>', similarity: 0.5 },
    ],
  },
  {
    styleType: 'lora',
    styleIdentifyResultItemBOS: [
      { modelCustomCode: 'L-1', modelCustomName: '赛博朋克', similarity: 0.1234 },
      { modelCustomCode: 'L-2', modelCustomName: '吉卜力风', similarity: 1 },
    ],
  },
]

describe('similarity', () => {
  it.each([
    ['0.875', '88%'],
    [0.875, '88%'],
    [0.565, '57%'],
    [0.1234, '12%'],
    [0, '0%'],
    [1, '100%'],
    ['abc', '-'],
    [null, '-'],
    [undefined, '-'],
  ])('%j shows as %j', (value, text) => {
    expect(similarityText(value)).toBe(text)
  })
})

describe('rows and ticks', () => {
  it('builds both tables unticked, and none for missing or empty groups', () => {
    const { modalData, loraData } = resultRows(RESULT)
    expect(modalData.map((row) => [row.modelCustomCode, row.checked])).toEqual([
      ['BM-A', false],
      ['BM-B', false],
    ])
    expect(loraData).toHaveLength(2)
    expect(resultRows([RESULT[0]]).loraData).toEqual([])
    expect(resultRows([{ styleIdentifyResultItemBOS: [] }, {}])).toEqual({ modalData: [], loraData: [] })
    expect(resultRows(null)).toEqual({ modalData: [], loraData: [] })
  })

  const checks = (rows) => rows.map((row) => row.checked)
  const three = () => [{ checked: false }, { checked: false }, { checked: false }]

  it('ticks one base model at a time and keeps it ticked on a second click', () => {
    let rows = tickModel(three(), 0)
    rows = tickModel(rows, 2)
    expect(checks(rows)).toEqual([false, false, true])
    expect(checks(tickModel(rows, 2))).toEqual([false, false, true])
  })

  it.each([
    ['tick one', [false, false, false], 1, true, [false, true, false]],
    ['tick another', [false, true, false], 2, true, [false, false, true]],
    ['untick the ticked one', [false, true, false], 1, false, [false, false, false]],
  ])('LoRAs: %s', (_name, before, index, checked, after) => {
    const rows = before.map((value) => ({ checked: value }))
    expect(checks(tickLora(rows, index, checked))).toEqual(after)
  })

  it.each([
    ['no base model', [false, false], [true, false], 'picture', { refusal: '请先选择基础模型' }],
    [
      'a base model alone',
      [false, true],
      [false, false],
      'vincentianPicture',
      { modelCode: 'BM-B', loraCode: undefined, mode: 'vincentianPicture' },
    ],
    ['both', [true, false], [false, true], 'picture', { modelCode: 'BM-A', loraCode: 'L-2', mode: 'picture' }],
  ])('jump with %s', (_name, models, loras, mode, jump) => {
    const { modalData, loraData } = resultRows(RESULT)
    models.forEach((checked, i) => (modalData[i].checked = checked))
    loras.forEach((checked, i) => (loraData[i].checked = checked))
    expect(jumpArguments(modalData, loraData, mode)).toEqual(jump)
  })
})

describe('RecognitionResults', () => {
  // Made with the page's earlier result, then given `result` as a
  // recognition gives it.
  const make = async (result = null, earlier = []) => {
    const error = vi.fn()
    const wrapper = mount(RecognitionResults, {
      localVue,
      propsData: { styleIdentifyResult: earlier },
      mocks: { $message: { error } },
    })
    if (result) await wrapper.setProps({ styleIdentifyResult: result })
    return { wrapper, error }
  }
  const tableRows = (wrapper, table) =>
    wrapper
      .findAll(`.recognition-results__${table} tbody tr:not(.recognition-results__empty)`)
      .wrappers.map((row) => [row.find('.recognition-results__name').text(), row.find('td:last-child').text()])

  it('is closed at creation, shows empty tables (also with an earlier result), and opens when asked', async () => {
    const { wrapper } = await make(null, RESULT)
    expect(wrapper.find('.collapse').classes()).not.toContain('collapse--open')
    expect(wrapper.text()).toContain('识别结果')
    expect(wrapper.findAll('.recognition-results__empty')).toHaveLength(2)
    wrapper.vm.openCollapse()
    await wrapper.vm.$nextTick()
    expect(wrapper.find('.collapse').classes()).toContain('collapse--open')
    expect(wrapper.find('.collapse__content').attributes('style')).toContain('height: 860px')
  })

  it('shows the results with percentages, names as text, when the result comes', async () => {
    const { wrapper } = await make(RESULT)
    expect(tableRows(wrapper, 'models')).toEqual([
      ['写实摄影 V5', '88%'],
      ['<b>动漫</b>', '50%'],
    ])
    expect(tableRows(wrapper, 'loras')).toEqual([
      ['赛博朋克', '12%'],
      ['吉卜力风', '100%'],
    ])
    expect(wrapper.find('.recognition-results__models b').exists()).toBe(false)
    expect(wrapper.text()).toContain('选择相似模型去')
  })

  it('refuses the jump without a base model and hands over the ticked codes with one', async () => {
    const { wrapper, error } = await make(RESULT)
    await wrapper.find('.recognition-results__text').trigger('click')
    expect(error).toHaveBeenCalledWith('请先选择基础模型')
    expect(wrapper.emitted('handleResults')).toBeUndefined()

    await wrapper.findAll('.recognition-results__models input[type=radio]').at(1).setChecked()
    await wrapper.findAll('.recognition-results__models input[type=radio]').at(0).setChecked()
    const loraBoxes = wrapper.findAll('.recognition-results__loras .el-checkbox input')
    await loraBoxes.at(0).setChecked(true)
    await loraBoxes.at(1).setChecked(true)
    expect(wrapper.vm.modalData.map((row) => row.checked)).toEqual([true, false])
    expect(wrapper.vm.loraData.map((row) => row.checked)).toEqual([false, true])
    await wrapper.find('.recognition-results__image').trigger('click')
    // A LoRA ticked, then unticked: no LoRA code.
    await loraBoxes.at(1).setChecked(false)
    await wrapper.find('.recognition-results__text').trigger('click')
    expect(wrapper.emitted('handleResults')).toEqual([
      ['BM-A', 'L-2', 'picture'],
      ['BM-A', undefined, 'vincentianPicture'],
    ])
  })

  it('unticks every row when a new result comes', async () => {
    const { wrapper } = await make(RESULT)
    await wrapper.findAll('.recognition-results__models input[type=radio]').at(0).setChecked()
    await wrapper.setProps({ styleIdentifyResult: [...RESULT] })
    expect(wrapper.vm.modalData.map((row) => row.checked)).toEqual([false, false])
  })
})
