// The latest action wins: which requests' replies still count after later
// requests, actions on the state they write, a question that no longer
// stands, and the owner's going away.
import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import { LatestRequests, latestReplies } from '@/utils/latest_request'

// Steps, run in order on one LatestRequests:
//   ['begin', key]          a request for key goes out (its ticket is kept)
//   ['begin', key, false]   the same, for a question that no longer stands
//   ['supersede', ...keys]  an action wrote the state of those keys
//   ['close']               the owner goes away
// The expected list is each ticket's current(), in the order begun.
describe('which replies still count', () => {
  it.each([
    ['one request', [['begin', 'lora']], [true]],
    [
      'a newer request for the same state',
      [
        ['begin', 'lora'],
        ['begin', 'lora'],
      ],
      [false, true],
    ],
    [
      'three requests, the last one counts',
      [
        ['begin', 'a'],
        ['begin', 'a'],
        ['begin', 'a'],
      ],
      [false, false, true],
    ],
    [
      'requests for other state',
      [
        ['begin', 'lora'],
        ['begin', 'scenes'],
      ],
      [true, true],
    ],
    [
      'an action on the same state',
      [
        ['begin', 'lora'],
        ['supersede', 'lora'],
      ],
      [false],
    ],
    [
      'an action on other state',
      [
        ['begin', 'lora'],
        ['supersede', 'scenes'],
      ],
      [true],
    ],
    [
      'an action before the request',
      [
        ['supersede', 'lora'],
        ['begin', 'lora'],
      ],
      [true],
    ],
    [
      'one action on several states',
      [
        ['begin', 'a'],
        ['begin', 'b'],
        ['begin', 'c'],
        ['supersede', 'a', 'b'],
      ],
      [false, false, true],
    ],
    [
      'a request after an action and a request',
      [
        ['begin', 'a'],
        ['supersede', 'a'],
        ['begin', 'a'],
      ],
      [false, true],
    ],
    ['a question that no longer stands', [['begin', 'model', false]], [false]],
    [
      'keys are told apart exactly',
      [
        ['begin', 'controlModel:0'],
        ['supersede', 'controlModel:1'],
      ],
      [true],
    ],
    ['the owner gone', [['begin', 'a'], ['begin', 'b'], ['close']], [false, false]],
    ['a request after the owner went', [['close'], ['begin', 'a']], [false]],
  ])('%s', (_name, steps, expected) => {
    const replies = new LatestRequests()
    const tickets = []
    for (const [kind, ...args] of steps) {
      if (kind === 'begin') {
        const [key, stands] = args
        tickets.push(stands === undefined ? replies.begin(key) : replies.begin(key, () => stands))
      } else if (kind === 'supersede') replies.supersede(...args)
      else replies.close()
    }
    expect(tickets.map((ticket) => ticket.current())).toEqual(expected)
  })

  it('asks whether the question still stands each time, after the newer-request test', () => {
    const replies = new LatestRequests()
    let preprocessor = 'canny'
    let asked = 0
    const ticket = replies.begin('controlModel:0', () => {
      asked += 1
      return preprocessor === 'canny'
    })
    expect(ticket.current()).toBe(true)
    preprocessor = 'shuffle'
    expect(ticket.current()).toBe(false)
    preprocessor = 'canny'
    expect(ticket.current()).toBe(true)
    replies.begin('controlModel:0')
    expect([ticket.current(), asked]).toEqual([false, 3])
  })

  it('gives a component its own requests, closed when it goes', () => {
    const component = { mixins: [latestReplies], render: (h) => h('div') }
    const first = mount(component)
    const second = mount(component)
    const ticket = first.vm.replies.begin('list')
    const other = second.vm.replies.begin('list')
    expect([ticket.current(), other.current()]).toEqual([true, true])
    first.destroy()
    expect([ticket.current(), other.current()]).toEqual([false, true])
  })
})
