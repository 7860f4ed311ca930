// The prompt-word dialog: its text rules (the random draw, clicked words,
// the handed-over text) and the dialog itself against a fake service.
import { mount } from '@vue/test-utils'
import { afterEach, describe, expect, it, vi } from 'vitest'
import PromptWordContent, { appendedPrompt } from '@/components/prompts/PromptWordContent.vue'
import PromptWordDialog from '@/components/prompts/PromptWordDialog.vue'
import { flattenCatalogue, handedText, randomPrompt, withWord } from '@/components/prompts/prompt_words'
import { clearPage, fakeService, makeLocalVue, ok, refused, settle, toastTexts } from './draw_prompts_support'

const localVue = makeLocalVue()
const CATALOGUE_PATH = '/PelmaronixServ/drawing/prompts/query/v1'

const words = (...values) => values.map((value) => ({ promptTagValue: `词${value}`, promptTagTranslateValue: value }))

const CATALOGUE = [
  { promptTag: '主体', promptTagValueVOS: words('cat', 'dog', 'sun') },
  { promptTag: '<i>风格</i>', promptTagValueVOS: words('ink', 'oil') },
  { promptTag: '空', promptTagValueVOS: [] },
]

// A random source that walks a fixed list of numbers in [0, 1).
function sequence(...numbers) {
  let i = 0
  return () => numbers[i++ % numbers.length]
}

describe('prompt text rules', () => {
  it.each([
    ['cat', 'dog,sun', 'cat,dog,sun'],
    ['', 'dog,sun', 'dog,sun'],
  ])('the prompt %j with the handed text %j becomes %j', (prompt, handed, after) => {
    expect(appendedPrompt(prompt, handed)).toBe(after)
  })

  it.each([
    ['a,b,', 'a,b'],
    ['a,b', 'a,b'],
    ['a,,', 'a,'],
    ['', ''],
  ])('hands over %j as %j', (input, handed) => {
    expect(handedText(input)).toBe(handed)
  })

  it('adds a clicked word and a comma', () => {
    expect(withWord('', { promptTagTranslateValue: 'cat' })).toBe('cat,')
    expect(withWord('cat,', { promptTagTranslateValue: 'dog' })).toBe('cat,dog,')
  })

  it('flattens the catalogue tag after tag and skips what is not a tag or a word', () => {
    const flat = flattenCatalogue([...CATALOGUE, null, { promptTag: 'x' }, { promptTagValueVOS: [null, 'a'] }])
    expect(flat.map((word) => word.promptTagTranslateValue)).toEqual(['cat', 'dog', 'sun', 'ink', 'oil'])
    expect(flattenCatalogue(undefined)).toEqual([])
  })
})

describe('random draw', () => {
  const six = words('a', 'b', 'c', 'd', 'e', 'f')
  // 15 entries, 9 distinct words: duplicates are skipped, never counted.
  const fifteen = words('a', 'b', 'a', 'c', 'd', 'a', 'e', 'f', 'b', 'g', 'h', 'g', 'i', 'a', 'c')
  const distinct = (text) => new Set(text.split(','))

  it.each([
    ['no words', [], () => 0.5, ''],
    ['six words, lowest draws', six, () => 0, null],
    ['six words, highest draws', six, () => 0.9999999, null],
  ])('with %s gives every distinct word once', (_name, list, random, expected) => {
    const text = randomPrompt(list, random)
    if (expected !== null) expect(text).toBe(expected)
    else {
      expect(text.split(',')).toHaveLength(6)
      expect(distinct(text)).toEqual(new Set(['a', 'b', 'c', 'd', 'e', 'f']))
      expect(text.endsWith(',')).toBe(false)
    }
  })

  it.each([
    ['always 0', () => 0],
    ['always just below 1', () => 0.9999999],
    ['Math.random', Math.random],
  ])('with 15 entries of 9 distinct words ends with those 9 (%s)', (_name, random) => {
    const text = randomPrompt(fifteen, random)
    expect(text.split(',')).toHaveLength(9)
    expect(distinct(text)).toEqual(new Set(['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i']))
  })

  it('stops at ten distinct words, in the order drawn', () => {
    const many = words(...'abcdefghijklmnop'.split(''))
    const text = randomPrompt(many, () => 0)
    expect(text.split(',')).toHaveLength(10)
    expect(distinct(text).size).toBe(10)
    // Each order is possible: a different source gives a different order.
    expect(randomPrompt(many, sequence(0.1, 0.7, 0.3))).not.toBe(text)
  })
})

describe('PromptWordDialog', () => {
  afterEach(() => {
    vi.restoreAllMocks()
    clearPage()
  })

  async function opened(answer = ok(CATALOGUE)) {
    const service = fakeService({ [CATALOGUE_PATH]: answer })
    const dialog = mount(PromptWordDialog, { localVue, propsData: { visible: false }, attachTo: document.body })
    await dialog.setProps({ visible: true })
    await settle(dialog)
    return { dialog, service }
  }
  const chips = (dialog, kind) => dialog.findAll(`.prompt-word-dialog__${kind}`).wrappers.map((chip) => chip.text())

  it('asks for the catalogue at every opening, selects the first tag and shows tags as text', async () => {
    const { dialog, service } = await opened()
    expect(service.requestsTo(CATALOGUE_PATH)).toEqual([{ path: CATALOGUE_PATH, body: undefined }])
    expect(chips(dialog, 'tag')).toEqual(['主体', '<i>风格</i>', '空'])
    expect(dialog.find('.prompt-word-dialog__tag--selected').text()).toBe('主体')
    expect(dialog.find('.prompt-word-dialog__tags i').exists()).toBe(false)
    expect(chips(dialog, 'word')).toEqual(['词catcat', '词dogdog', '词sunsun'])
    expect(dialog.find('textarea').attributes('placeholder')).toBe('选择提示词')

    await dialog.findAll('.prompt-word-dialog__tag').at(1).trigger('click')
    expect(chips(dialog, 'word')).toEqual(['词inkink', '词oiloil'])
    await dialog.setProps({ visible: false })
    await dialog.setProps({ visible: true })
    await settle(dialog)
    expect(service.requestsTo(CATALOGUE_PATH)).toHaveLength(2)
  })

  it('shows the service message when the catalogue is refused, and nothing when the request fails', async () => {
    const { dialog } = await opened(refused('目录不可用'))
    expect(toastTexts()).toEqual(['目录不可用'])
    expect(chips(dialog, 'tag')).toEqual([])
    clearPage()
    const failed = await opened({ status: 500 })
    expect(toastTexts()).toEqual([])
    expect(chips(failed.dialog, 'tag')).toEqual([])
  })

  it.each([
    ['refused', refused('目录不可用')],
    ['answered with HTTP 500', { status: 500 }],
    ['not answered', { fail: true }],
  ])('shows no tags of an earlier opening when the catalogue is %s', async (_name, answer) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const { dialog, service } = await opened()
    expect(chips(dialog, 'tag')).toHaveLength(3)
    await dialog.setProps({ visible: false })
    service.route(CATALOGUE_PATH, answer)
    await dialog.setProps({ visible: true })
    await settle(dialog)
    expect(service.requestsTo(CATALOGUE_PATH)).toHaveLength(2)
    expect(chips(dialog, 'tag')).toEqual([])
    expect(chips(dialog, 'word')).toEqual([])
    // "随机" has no words left to draw from.
    await dialog.find('.prompt-word-dialog__random').trigger('click')
    expect(dialog.vm.promptInput).toBe('')
  })

  it('fills the dialog with the reply of its latest opening only', async () => {
    const { dialog, service } = await opened()
    // The second opening's request is answered only after a third opening.
    let answerFirst
    globalThis.fetch.mockImplementationOnce(() => new Promise((resolve) => (answerFirst = resolve)))
    await dialog.setProps({ visible: false })
    await dialog.setProps({ visible: true })
    await settle(dialog)
    service.route(CATALOGUE_PATH, ok([{ promptTag: '新', promptTagValueVOS: words('new') }]))
    await dialog.setProps({ visible: false })
    await dialog.setProps({ visible: true })
    await settle(dialog)
    answerFirst(
      new Response(JSON.stringify(ok(CATALOGUE)), { status: 200, headers: { 'Content-Type': 'application/json' } }),
    )
    await settle(dialog)
    expect(chips(dialog, 'tag')).toEqual(['新'])
  })

  it('builds the text from clicks and hands it over without the last comma, then closes', async () => {
    const { dialog } = await opened()
    const wordChips = dialog.findAll('.prompt-word-dialog__word')
    await wordChips.at(0).trigger('click')
    await wordChips.at(2).trigger('click')
    expect(dialog.vm.promptInput).toBe('cat,sun,')
    await dialog.find('.prompt-word-dialog__generate').trigger('click')
    expect(dialog.emitted('generateText')).toEqual([['cat,sun']])
    expect(dialog.emitted('update:visible')).toEqual([[false]])
    expect(dialog.vm.promptInput).toBe('')
  })

  it('"随机" takes every word of a small catalogue, and "生成文本" hands all of them over', async () => {
    const { dialog } = await opened()
    await dialog.find('.prompt-word-dialog__random').trigger('click')
    expect(new Set(dialog.vm.promptInput.split(','))).toEqual(new Set(['cat', 'dog', 'sun', 'ink', 'oil']))
    const drawn = dialog.vm.promptInput
    await dialog.find('.prompt-word-dialog__generate').trigger('click')
    expect(dialog.emitted('generateText')).toEqual([[drawn]])
  })

  it('"清空" and "取消" empty the text; "取消" closes; an empty text is not handed over', async () => {
    const { dialog } = await opened()
    await dialog.findAll('.prompt-word-dialog__word').at(0).trigger('click')
    await dialog.find('.prompt-word-dialog__clear').trigger('click')
    expect(dialog.vm.promptInput).toBe('')
    await dialog.findAll('.prompt-word-dialog__word').at(1).trigger('click')
    await dialog.find('.prompt-word-dialog__cancel').trigger('click')
    expect(dialog.vm.promptInput).toBe('')
    expect(dialog.emitted('update:visible')).toEqual([[false]])
    await dialog.find('.prompt-word-dialog__generate').trigger('click')
    expect(dialog.emitted('generateText')).toBeUndefined()
  })

  it('"复制" refuses an empty text', async () => {
    const { dialog } = await opened()
    await dialog.find('.prompt-word-dialog__copy').trigger('click')
    expect(toastTexts()).toEqual(['不可复制空值'])
  })
})

describe('PromptWordContent with its dialog', () => {
  afterEach(() => {
    vi.restoreAllMocks()
    clearPage()
  })

  it.each([
    ['fluxVincentianPicture', false],
    ['vincentianPicture', true],
    ['picture', true],
    ['redraw', true],
    ['expansion', true],
  ])('in %s shows the "提示词生成" button: %s', (mode, shown) => {
    const content = mount(PromptWordContent, { localVue, propsData: { selectFun: mode } })
    const button = content.find('.prompt-word-content__words')
    expect(button.exists()).toBe(shown)
    if (shown) expect(button.text()).toBe('提示词生成')
  })

  it('opens the dialog and appends the handed text to the prompt', async () => {
    fakeService({ [CATALOGUE_PATH]: ok(CATALOGUE) })
    const content = mount(PromptWordContent, { localVue, propsData: { selectFun: 'picture' }, attachTo: document.body })
    content.vm.promptValue = 'cat'
    await content.find('.prompt-word-content__words').trigger('click')
    expect(content.vm.visible).toBe(true)
    await settle(content)
    const dialog = content.findComponent(PromptWordDialog)
    await dialog.findAll('.prompt-word-dialog__word').at(1).trigger('click')
    await dialog.findAll('.prompt-word-dialog__word').at(2).trigger('click')
    await dialog.find('.prompt-word-dialog__generate').trigger('click')
    expect(content.vm.promptValue).toBe('cat,dog,sun')
    expect(content.vm.visible).toBe(false)
  })
})
