// The prompt section: its fields, the placeholder of each mode, the typing
// limit and text handed over by the prompt-word dialog.
import { createLocalVue, mount } from '@vue/test-utils'
import ElementUI from 'element-ui'
import { describe, expect, it } from 'vitest'
import SvgIcon from '@/components/SvgIcon.vue'
import PromptWordContent, {
  appendedPrompt,
  FLUX_PLACEHOLDER,
  PLACEHOLDER,
} from '@/components/prompts/PromptWordContent.vue'

const localVue = createLocalVue()
localVue.use(ElementUI)
localVue.component('SvgIcon', SvgIcon)

const make = (selectFun) => mount(PromptWordContent, { localVue, propsData: { selectFun } })

describe('PromptWordContent', () => {
  it('starts empty, with the title and its help text', async () => {
    const prompt = make('vincentianPicture')
    expect([prompt.vm.promptValue, prompt.vm.negativeCueWord, prompt.vm.visible]).toEqual(['', '', false])
    expect(prompt.find('.info-title__text').text()).toBe('提示词')
    await prompt.find('.zoom-tooltip').trigger('mouseenter')
    expect(prompt.find('.zoom-tooltip__box').text()).toBe('您希望呈现的画面内容')
  })

  it.each([
    ['fluxVincentianPicture', FLUX_PLACEHOLDER],
    ['vincentianPicture', PLACEHOLDER],
    ['picture', PLACEHOLDER],
    ['redraw', PLACEHOLDER],
    ['expansion', PLACEHOLDER],
  ])('in %s shows its placeholder', (mode, placeholder) => {
    expect(make(mode).find('textarea').attributes('placeholder')).toBe(placeholder)
  })

  it('has the exact placeholder texts', () => {
    expect(FLUX_PLACEHOLDER).toBe('您希望呈现的画面内容，支持中文，可以使用日常自然语言描述。')
    expect(PLACEHOLDER).toBe(
      '您希望呈现的画面内容，支持中文，短语、词组效果更好。可以通过括号和权重加强某个词的效果，权重值1-2之间，例如:(美丽:1.5)。',
    )
  })

  it('changes its placeholder with the mode and keeps the prompt', async () => {
    const prompt = make('fluxVincentianPicture')
    await prompt.find('textarea').setValue('一只猫')
    await prompt.setProps({ selectFun: 'picture' })
    expect(prompt.find('textarea').attributes('placeholder')).toBe(PLACEHOLDER)
    expect(prompt.vm.promptValue).toBe('一只猫')
  })

  it('limits typing to 1000 characters, and takes longer text set by the page whole', async () => {
    const prompt = make('picture')
    expect(prompt.find('textarea').attributes('maxlength')).toBe('1000')
    prompt.vm.promptValue = 'a'.repeat(1200)
    await prompt.vm.$nextTick()
    expect(prompt.find('textarea').element.value).toHaveLength(1200)
  })

  it.each([
    ['cat', 'dog,sun', 'cat,dog,sun'],
    ['', 'dog,sun', 'dog,sun'],
    ['a'.repeat(1000), 'b', `${'a'.repeat(1000)},b`],
  ])('the dialog text joins the prompt %j as %j', (before, handed, after) => {
    expect(appendedPrompt(before, handed)).toBe(after)
    const prompt = make('picture')
    prompt.vm.promptValue = before
    prompt.vm.generateText(handed)
    expect(prompt.vm.promptValue).toBe(after)
  })
})
