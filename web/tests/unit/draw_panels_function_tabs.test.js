// The mode bar: main modes, the tools list on hover, clicks during a run.
import { createLocalVue, mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import SvgIcon from '@/components/SvgIcon.vue'
import FunctionTabs from '@/components/draw/FunctionTabs.vue'

const localVue = createLocalVue()
localVue.component('SvgIcon', SvgIcon)

const make = (propsData = {}) => mount(FunctionTabs, { localVue, propsData })
const item = (tabs, key) => tabs.find(`[data-key="${key}"]`)
const toolsLabel = (tabs) => tabs.find('.function-tabs__tools > .function-tabs__name').text()

describe('FunctionTabs', () => {
  it('shows the four main modes with their icons, in order, then "小工具"; flux text to image selected', () => {
    const tabs = make()
    const mains = tabs.findAll('.function-tabs > .function-tabs__item:not(.function-tabs__tools)')
    expect(mains.wrappers.map((main) => main.text())).toEqual(['flux文生图', '文生图', '图生图', '局部重绘'])
    expect(mains.wrappers.map((main) => main.find('use').attributes('href'))).toEqual([
      '#icon-fluxVincentianPicture',
      '#icon-vincentianPicture',
      '#icon-picture',
      '#icon-redraw',
    ])
    expect(tabs.vm.selectedFun).toBe('fluxVincentianPicture')
    expect(item(tabs, 'fluxVincentianPicture').classes()).toContain('function-tabs__item--active')
    expect(toolsLabel(tabs)).toBe('小工具')
    const toolIcons = tabs.findAll('.function-tabs__tools > .svg-icon, .function-tabs__tools > span > .svg-icon')
    expect(toolIcons.wrappers.map((icon) => icon.find('use').attributes('href'))).toEqual([
      '#icon-setting',
      '#icon-arrow',
    ])
  })

  it('opens the tools list while the pointer is on the tools entry', async () => {
    const tabs = make()
    const list = tabs.find('.function-tabs__tool-list')
    expect(list.isVisible()).toBe(false)
    await tabs.find('.function-tabs__tools').trigger('mouseenter')
    expect(list.isVisible()).toBe(true)
    expect(list.findAll('li').wrappers.map((tool) => tool.text())).toEqual(['外扩图', '智能擦除', '超分', '风格识别'])
    await tabs.find('.function-tabs__tools').trigger('mouseleave')
    expect(list.isVisible()).toBe(false)
  })

  it.each([
    ['vincentianPicture', '小工具'],
    ['redraw', '小工具'],
    ['expansion', '外扩图'],
    ['style', '风格识别'],
  ])('a click on %s selects it, emits it and shows %s on the tools entry', async (key, label) => {
    const tabs = make()
    await tabs.find('.function-tabs__tools').trigger('mouseenter')
    await item(tabs, key).trigger('click')
    expect(tabs.vm.selectedFun).toBe(key)
    expect(tabs.emitted('changeFun')).toEqual([[key]])
    expect(toolsLabel(tabs)).toBe(label)
    const isTool = label !== '小工具'
    expect(tabs.find('.function-tabs__tools').classes('function-tabs__item--active')).toBe(isTool)
    // A tool click closes the list; a main-mode click leaves it as it was.
    expect(tabs.find('.function-tabs__tool-list').isVisible()).toBe(!isTool)
  })

  it('emits again on the mode already selected', async () => {
    const tabs = make()
    await item(tabs, 'fluxVincentianPicture').trigger('click')
    await item(tabs, 'erase').trigger('click')
    await item(tabs, 'erase').trigger('click')
    expect(tabs.emitted('changeFun')).toEqual([['fluxVincentianPicture'], ['erase'], ['erase']])
  })

  it('ignores clicks, tools and the page jump while isDraw, and takes them again after', async () => {
    const tabs = make({ isDraw: true })
    await item(tabs, 'picture').trigger('click')
    await tabs.find('.function-tabs__tools').trigger('mouseenter')
    await item(tabs, 'resolution').trigger('click')
    tabs.vm.changeFun('vincentianPicture')
    expect(tabs.vm.selectedFun).toBe('fluxVincentianPicture')
    expect(tabs.emitted('changeFun')).toBeUndefined()
    await tabs.setProps({ isDraw: false })
    tabs.vm.changeFun('picture')
    expect(tabs.vm.selectedFun).toBe('picture')
    expect(tabs.emitted('changeFun')).toEqual([['picture']])
  })
})
