// The prompt texts of the requests that use models: the user's words, the
// base model's words and one tag per selected LoRA.
import { afterEach, describe, expect, it } from 'vitest'
import { composePrompts, loraTags, storedLoras } from '@/views/draw/requests/prompt'

const MODEL = { modelCustomCode: 'BM', positiveWord: 'photo, 8k,', negativeWord: 'blurry' }
const HANFU = { modelCustomCode: 'LORA-HANFU', keyword: 'hanfu', count: 1 }
const CLAY = { modelCustomCode: 'LORA-CLAY', count: '0.8' }

describe('prompt assembly', () => {
  it.each([
    [
      'a model and two LoRAs, one without trigger words',
      { promptValue: 'a cat', negativeCueWord: '', model: MODEL, loras: [HANFU, CLAY] },
      { prompt: 'a cat,photo, 8k,<lora:LORA-HANFU:1>hanfu <lora:LORA-CLAY:0.8>', negativePrompt: ',blurry' },
    ],
    [
      'no LoRA: the prompt ends with the positive word',
      { promptValue: 'a cat', negativeCueWord: 'ugly', model: MODEL, loras: [] },
      { prompt: 'a cat,photo, 8k,', negativePrompt: 'ugly,blurry' },
    ],
    [
      'no model and nothing typed',
      { promptValue: '', negativeCueWord: '', model: null, loras: undefined },
      { prompt: ',', negativePrompt: ',' },
    ],
    [
      'a model without words and a weight of one decimal',
      { promptValue: 'x', negativeCueWord: '', model: { modelCustomCode: 'BM' }, loras: [{ ...CLAY, count: '1.0' }] },
      { prompt: 'x,<lora:LORA-CLAY:1.0>', negativePrompt: ',' },
    ],
  ])('with %s', (_name, inputs, expected) => {
    expect(composePrompts(inputs)).toEqual(expected)
  })

  it('joins the tags with one blank', () => {
    expect(loraTags([CLAY, CLAY])).toBe('<lora:LORA-CLAY:0.8> <lora:LORA-CLAY:0.8>')
    expect(loraTags(null)).toBe('')
  })
})

describe('stored LoRAs', () => {
  afterEach(() => localStorage.clear())

  it.each([
    [null, []],
    ['not json', []],
    ['{"a":1}', []],
    [JSON.stringify([CLAY]), [CLAY]],
  ])('reads %j as %j', (text, loras) => {
    if (text !== null) localStorage.setItem('selectLora', text)
    expect(storedLoras(localStorage)).toEqual(loras)
  })
})
