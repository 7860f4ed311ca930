// The input ranges: how a value from a scene, from storage or from a reply is
// brought into its input's range and step when it is applied, so the page
// shows what it sends; and the rules of the fields that read the same table.
import { describe, expect, it } from 'vitest'
import {
  INPUT_RANGES,
  appliedLoraWeight,
  appliedValue,
  leftFieldValue,
  shownValue,
  steppedValue,
} from '@/components/common/input_ranges'
import { withAppliedWeights } from '@/components/models/model_selection'
import { heldSampler, lastSeedOf, storedAdvanced } from '@/components/setting/advanced_values'
import { sceneSettings, sceneSlots } from '@/views/draw/scenes'
import { MemoryStorage } from './draw_run_support'

describe('a value applied to an input', () => {
  it.each([
    // A scene's redraw strength and control strengths.
    ['redrawStrength', 5, 1],
    ['redrawStrength', -0.5, 0],
    ['redrawStrength', 0.333, 0.33],
    ['redrawStrength', '0.456', 0.46],
    ['controlWeight', 2.5, 2],
    ['controlWeight', 99, 2],
    ['controlWeight', -3, 0],
    ['controlWeight', 0.8, 0.8],
    ['controlWeight', 'strong', null],
    // Stored seeds and sampling steps are whole.
    ['seed', '1.5', 2],
    ['seed', '2.5', 3],
    ['seed', '-0.4', 0],
    ['frequency', '7.5', 8],
    ['frequency', '80', 50],
    // Prompt relevance keeps its decimals.
    ['correlation', '7.5', 7.5],
    // Stored seeds that already held keep their treatment.
    ['seed', '9007199254740993', 2147483647],
    ['seed', '-5', -1],
    ['seed', 'NaN', null],
    ['seed', 'Infinity', null],
    ['seed', '0x10', 16],
    ['seed', '', null],
    ['seed', null, null],
  ])('%s %j gives %j', (name, value, applied) => {
    expect(appliedValue(value, INPUT_RANGES[name])).toBe(applied)
  })

  it.each([
    [99, '1.0'],
    [-5, '0.1'],
    ['abc', 1],
    [undefined, 1],
    ['', 1],
    [1, 1],
    ['0.8', '0.8'],
    [0.5, 0.5],
    ['1', '1.0'],
    [' 0.3 ', '0.3'],
    [0.55, '0.6'],
    [0.04, '0.1'],
  ])('the LoRA weight %j is applied as %j', (count, applied) => {
    expect(appliedLoraWeight(count)).toBe(applied)
  })

  it('keeps a LoRA list whose weights already hold, and mends the others', () => {
    const held = [
      { modelCustomCode: 'A', count: 1 },
      { modelCustomCode: 'B', count: '0.4' },
    ]
    expect(withAppliedWeights(held)).toBe(held)
    expect(withAppliedWeights([...held, { modelCustomCode: 'C', count: 99 }]).map((lora) => lora.count)).toEqual([
      1,
      '0.4',
      '1.0',
    ])
  })
})

describe('a scene applied to the page', () => {
  const slot = (controlWeight) => ({ enabled: true, preprocessor: 'canny', controlWeight })

  it('brings the LoRA weights, the redraw strength and the control strengths into their ranges', () => {
    const scene = {
      lora: [
        { modelCustomCode: 'LORA-GHIBLI', count: 99 },
        { modelCustomCode: 'LORA-CYBER', count: -5 },
        { modelCustomCode: 'LORA-CLAY', count: 'abc' },
      ],
      cntPluginItemParameters: [slot(2.5), slot(99), slot(-3)],
      redrawStrength: 5,
    }
    expect(sceneSettings(scene).loras.map((lora) => lora.count)).toEqual(['1.0', '0.1', 1])
    expect(sceneSettings(scene).redrawWidth).toBe(1)
    expect(sceneSlots(scene).map((entry) => entry.controlWeight)).toEqual([2, 2, 0])
  })

  it.each([
    [-0.5, 0],
    [0.333, 0.33],
    ['0.6', 0.6],
    // None, 0 or no number: the page keeps its strength.
    [0, undefined],
    [undefined, undefined],
    ['abc', undefined],
  ])('takes the redraw strength %j as %j', (redrawStrength, redrawWidth) => {
    expect(sceneSettings({ redrawStrength }).redrawWidth).toBe(redrawWidth)
  })

  it('gives a control strength that is no number the start strength', () => {
    expect(
      sceneSlots({ cntPluginItemParameters: [slot('x'), slot(null)] }).map((entry) => entry.controlWeight),
    ).toEqual([1, 1, 0])
  })
})

describe('stored advanced parameters', () => {
  it.each([
    [
      { seed: '1.5', frequency: '7.5' },
      { seed: 2, frequency: 8 },
    ],
    [{ seed: '9007199254740993' }, { seed: 2147483647 }],
    [{ seed: '-5' }, { seed: -1 }],
    [{ seed: 'NaN' }, { seed: -1 }],
    [{ seed: 'Infinity' }, { seed: -1 }],
    [{ seed: '0x10' }, { seed: 16 }],
    [{ correlation: '7.25' }, { correlation: 7.25 }],
  ])('%j start as %j', (stored, values) => {
    expect(storedAdvanced(new MemoryStorage(stored))).toMatchObject(values)
  })

  it.each([
    ['2.5', 3],
    ['42', 42],
    ['9007199254740993', 2147483647],
    ['-5', -1],
    ['0x10', 16],
    ['NaN', null],
    ['Infinity', null],
    [null, null],
  ])('"上次" brings the stored last seed %j back as %j', (lastSeed, seed) => {
    const storage = new MemoryStorage(lastSeed === null ? {} : { lastSeed })
    expect(lastSeedOf(storage)).toBe(seed)
  })

  it.each([
    ['Bogus Sampler', ['Euler a', 'DPM++ 2M Karras'], 'DPM++ 2M Karras'],
    ['Euler a', ['Euler a', 'DPM++ 2M Karras'], 'Euler a'],
    // An empty list or none says nothing about the choice.
    ['Euler a', [], 'Euler a'],
    ['Euler a', null, 'Euler a'],
  ])('the sampler %j with the list %j is %j', (sampler, list, held) => {
    expect(heldSampler(sampler, list)).toBe(held)
  })
})

describe('the fields that read the table', () => {
  it.each([
    // A typed seed is whole too; sampling steps take typed decimals.
    ['seed', '1.5', 5, 2],
    ['seed', '-7', 5, -1],
    ['frequency', '12.5', 20, 12.5],
  ])('leaving %s with %j (before %j) gives %j', (name, typed, previous, value) => {
    expect(leftFieldValue(typed, INPUT_RANGES[name], previous)).toBe(value)
  })

  it.each([
    ['redrawStrength', 0.3, '0.30'],
    ['redrawStrength', 1, '1.00'],
    ['frequency', 12.5, '12.5'],
    ['controlWeight', 2, '2.00'],
    ['frequency', '', ''],
  ])('%s shows %j as %j', (name, value, shown) => {
    expect(shownValue(value, INPUT_RANGES[name])).toBe(shown)
  })

  it('steps the redraw strength onto tenths, and the sampling steps by one', () => {
    expect(steppedValue(0.33, 1, INPUT_RANGES.redrawStrength)).toBe(0.4)
    expect(steppedValue(12.5, 1, INPUT_RANGES.frequency)).toBe(13.5)
  })
})
