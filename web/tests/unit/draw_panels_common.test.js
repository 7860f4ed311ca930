// The small shared components: chips, the collapsible panel, titles with
// their help box, the gradient button and the empty-state picture.
import { createLocalVue, mount } from '@vue/test-utils'
import ElementUI from 'element-ui'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import SvgIcon from '@/components/SvgIcon.vue'
import Collapse, { SCROLL_DELAY_MS } from '@/components/common/Collapse.vue'
import ElZoomToolTip, { shiftIntoWindow } from '@/components/common/ElZoomToolTip.vue'
import InfoTitle from '@/components/common/InfoTitle.vue'
import LinearBtn from '@/components/common/LinearBtn.vue'
import NoData from '@/components/common/NoData.vue'
import SwitchCard from '@/components/common/SwitchCard.vue'

const localVue = createLocalVue()
localVue.use(ElementUI)
localVue.component('SvgIcon', SvgIcon)

const RATIOS = [
  { label: 'X 1', value: 1 },
  { label: 'X 1.25', value: 1.25 },
  { label: 'X 2', value: 2 },
]

describe('SwitchCard', () => {
  const active = (card) => card.findAll('.switch-card__chip--active').wrappers.map((chip) => chip.text())

  it('shows one chip per record and selects defaultValue at creation', () => {
    const card = mount(SwitchCard, { localVue, propsData: { switchList: RATIOS, defaultValue: 1.25 } })
    expect(card.findAll('.switch-card__chip').wrappers.map((chip) => chip.text())).toEqual(['X 1', 'X 1.25', 'X 2'])
    expect(active(card)).toEqual(['X 1.25'])
  })

  it('selects and emits the clicked value, also the one already selected', async () => {
    const card = mount(SwitchCard, { localVue, propsData: { switchList: RATIOS, defaultValue: 1 } })
    await card.findAll('.switch-card__chip').at(2).trigger('click')
    await card.findAll('.switch-card__chip').at(2).trigger('click')
    expect(card.emitted('changeSwitch')).toEqual([[2], [2]])
    expect(active(card)).toEqual(['X 2'])
  })

  it('follows later changes of defaultValue, over a chip the user chose', async () => {
    const card = mount(SwitchCard, { localVue, propsData: { switchList: RATIOS, defaultValue: 1 } })
    await card.findAll('.switch-card__chip').at(1).trigger('click')
    await card.setProps({ defaultValue: 2 })
    expect(active(card)).toEqual(['X 2'])
    expect(card.emitted('changeSwitch')).toEqual([[1.25]])
  })

  it('tells text values from numbers and shows nothing selected without a match', () => {
    const card = mount(SwitchCard, {
      localVue,
      propsData: {
        switchList: [
          { label: 'X 2', value: '2' },
          { label: 'X 4', value: '4' },
        ],
        defaultValue: 4,
      },
    })
    expect(active(card)).toEqual([])
    expect(mount(SwitchCard, { localVue }).findAll('.switch-card__chip')).toHaveLength(0)
  })
})

describe('Collapse', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  const make = (propsData = {}) =>
    mount(Collapse, {
      localVue,
      propsData,
      slots: { title: '<span class="t">标题</span>', content: '<p class="c">内容</p>' },
    })
  const content = (panel) => panel.find('.collapse__content').element.style

  it('starts closed by default: no height, content hidden', () => {
    const panel = make()
    expect(panel.vm.open).toBe(false)
    expect(content(panel).height).toBe('0px')
    expect(content(panel).overflow).toBe('hidden')
    expect(panel.find('.c').exists()).toBe(true)
  })

  it.each([
    [{}, '200px'],
    [{ collapseHeight: 188 }, '188px'],
  ])('opens by isOpen at creation to its height with 12 px above and below (%j)', (props, height) => {
    const panel = make({ ...props, isOpen: true })
    expect(panel.vm.open).toBe(true)
    expect(content(panel).height).toBe(height)
    expect(content(panel).paddingTop).toBe('12px')
    expect(content(panel).paddingBottom).toBe('12px')
    expect(panel.classes()).toContain('collapse--open')
  })

  it('follows later changes of isOpen', async () => {
    const panel = make()
    await panel.setProps({ isOpen: true })
    expect(panel.vm.open).toBe(true)
    await panel.setProps({ isOpen: false })
    expect(panel.vm.open).toBe(false)
    expect(content(panel).height).toBe('0px')
  })

  it('toggles on the arrow and the bare header, not on the title', async () => {
    const panel = make()
    await panel.find('.collapse__arrow').trigger('click')
    expect(panel.vm.open).toBe(true)
    await panel.find('.collapse__header').trigger('click')
    expect(panel.vm.open).toBe(false)
    await panel.find('.t').trigger('click')
    expect(panel.vm.open).toBe(false)
  })

  it.each([
    ['by its arrow', async (panel) => panel.find('.collapse__arrow').trigger('click'), {}],
    ['by isOpen', async (panel) => panel.setProps({ isOpen: true }), {}],
    ['by its owner', async (panel) => panel.vm.openCollapse(), {}],
  ])('with needAuto scrolls only from 200 ms after opening %s', async (_how, open, props) => {
    const panel = make(props)
    await open(panel)
    await panel.vm.$nextTick()
    expect(content(panel).overflow).toBe('hidden')
    vi.advanceTimersByTime(SCROLL_DELAY_MS - 1)
    await panel.vm.$nextTick()
    expect(content(panel).overflow).toBe('hidden')
    vi.advanceTimersByTime(1)
    await panel.vm.$nextTick()
    expect(content(panel).overflow).toBe('auto')
  })

  it('a close within the 200 ms leaves no scrolling behind, and a reopening waits again', async () => {
    const panel = make({ isOpen: true })
    vi.advanceTimersByTime(100)
    panel.vm.closeCollapse()
    vi.advanceTimersByTime(200)
    await panel.vm.$nextTick()
    expect(panel.vm.scrollable).toBe(false)
    panel.vm.openCollapse()
    vi.advanceTimersByTime(199)
    expect(panel.vm.scrollable).toBe(false)
    vi.advanceTimersByTime(1)
    expect(panel.vm.scrollable).toBe(true)
  })

  it('without needAuto lets the content stand out while open, and hides it closed', async () => {
    const panel = make({ needAuto: false, isOpen: true })
    expect(content(panel).overflow).toBe('visible')
    vi.advanceTimersByTime(SCROLL_DELAY_MS)
    await panel.vm.$nextTick()
    expect(content(panel).overflow).toBe('visible')
    panel.vm.closeCollapse()
    await panel.vm.$nextTick()
    expect(content(panel).overflow).toBe('hidden')
  })

  it('draws the line under the header unless showLine is false', () => {
    expect(make().classes()).toContain('collapse--line')
    expect(make({ showLine: false }).classes()).not.toContain('collapse--line')
  })

  it('stops its timer when it is destroyed', () => {
    const panel = make({ isOpen: true })
    panel.destroy()
    expect(vi.getTimerCount()).toBe(0)
  })
})

describe('InfoTitle and ElZoomToolTip', () => {
  it('has the default texts and the normal size', async () => {
    const title = mount(InfoTitle, { localVue })
    expect(title.find('.info-title__text').text()).toBe('信息标题')
    expect(title.classes()).toContain('info-title--normal')
    expect(title.find('use').attributes('href')).toBe('#icon-prompt')
    expect(title.find('.svg-icon').element.style.width).toBe('16px')
    await title.find('.zoom-tooltip').trigger('mouseenter')
    expect(title.find('.zoom-tooltip__box').text()).toBe('信息标题')
  })

  it('is small, and without a help icon when showPrompt is false', () => {
    const title = mount(InfoTitle, { localVue, propsData: { title: '生成尺寸', size: 'small', showPrompt: false } })
    expect(title.classes()).toContain('info-title--small')
    expect(title.find('.zoom-tooltip').exists()).toBe(false)
  })

  it.each([
    [{ tooltipText: '一行' }, ['一行'], false, false],
    [{ tooltipText: '第一行', subTooltipText: '第二行' }, ['第一行', '第二行'], true, false],
    [{ tooltipText: '右侧', isRight: true }, ['右侧'], false, true],
  ])('shows %j while the pointer is on the content', async (props, lines, two, right) => {
    const tip = mount(ElZoomToolTip, { localVue, propsData: props, slots: { default: '<i class="icon" />' } })
    expect(tip.find('.zoom-tooltip__box').exists()).toBe(false)
    await tip.trigger('mouseenter')
    const box = tip.find('.zoom-tooltip__box')
    expect(box.findAll('.zoom-tooltip__line').wrappers.map((line) => line.text())).toEqual(lines)
    expect(box.classes('zoom-tooltip__box--two')).toBe(two)
    expect(box.classes('zoom-tooltip__box--right')).toBe(right)
    expect(tip.find('.zoom-tooltip__arrow').exists()).toBe(true)
    await tip.trigger('mouseleave')
    expect(tip.find('.zoom-tooltip__box').exists()).toBe(false)
  })

  it.each([
    [10, 355, 400, 0],
    [-13, 348, 400, 17],
    [4, 396, 400, 0],
    [100, 420, 400, -24],
    [-20, 500, 400, 24],
    [30, 500, 400, -26],
  ])('a box from %i to %i in a window %i wide moves by %i', (left, right, width, shift) => {
    expect(shiftIntoWindow(left, right, width)).toBe(shift)
  })

  it('hands its texts and side to the help box', async () => {
    const title = mount(InfoTitle, {
      localVue,
      propsData: { title: 'SD放大', tooltipText: 'a', subTooltipText: 'b', isRight: true },
    })
    await title.find('.zoom-tooltip').trigger('mouseenter')
    expect(title.find('.zoom-tooltip__box').classes()).toEqual(
      expect.arrayContaining(['zoom-tooltip__box--two', 'zoom-tooltip__box--right']),
    )
  })
})

describe('LinearBtn', () => {
  it('shows its title, "点击选择" by default, and hands the click to its owner', async () => {
    expect(mount(LinearBtn, { localVue }).text()).toBe('点击选择')
    const button = mount(LinearBtn, { localVue, propsData: { title: '选择' } })
    expect(button.text()).toBe('选择')
    await button.trigger('click')
    expect(button.emitted('click')).toHaveLength(1)
  })
})

describe('NoData', () => {
  it('shows the no-data icon at 120 by 120 with "暂无数据" by default', () => {
    const empty = mount(NoData, { localVue })
    const picture = empty.find('.no-data__picture').element.style
    expect([picture.width, picture.height]).toEqual(['120px', '120px'])
    expect(empty.find('use').attributes('href')).toBe('#icon-no-data')
    expect(empty.find('.no-data__title').text()).toBe('暂无数据')
    expect(empty.find('button').exists()).toBe(false)
  })

  it('shows the given picture at the given size, and a button that emits preview', async () => {
    const preview = mount(NoData, {
      localVue,
      propsData: { imgUrl: 'http://x/p.png', customWidth: 110, customHeight: 110, showBtn: true, title: '预览' },
    })
    expect(preview.find('img').attributes('src')).toBe('http://x/p.png')
    expect(preview.find('.no-data__picture').element.style.width).toBe('110px')
    expect(preview.find('.no-data__title').exists()).toBe(false)
    await preview.find('button').trigger('click')
    expect(preview.find('button').text()).toBe('预览')
    expect(preview.emitted('preview')).toHaveLength(1)
  })

  it('shows the loading state on its button', async () => {
    const preview = mount(NoData, { localVue, propsData: { showBtn: true, loading: true } })
    expect(preview.find('button').classes()).toContain('is-loading')
    await preview.find('button').trigger('click')
    expect(preview.emitted('preview')).toBeUndefined()
  })
})
