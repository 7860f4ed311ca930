// The shared teardown after each page test (page_teardown.js): each pair of
// tests leaves work running in its first test and finds it ended in its
// second, so the pairs keep their order.
import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import * as bridge from '@/bridge'
import router from '@/router'
import gtMessage from '@/utils/gtMessage'
import { makeLocalVue } from './draw_prompts_support'

const localVue = makeLocalVue()
const IN_ORDER = { shuffle: false }

// Resolves after `count` animation frames of the test's own.
async function frames(count) {
  for (let i = 0; i < count; i += 1) await new Promise((resolve) => requestAnimationFrame(resolve))
}

describe('a component the test did not destroy', IN_ORDER, () => {
  const destroyed = []
  const Ticking = {
    name: 'Ticking',
    render: (h) => h('div', 'tick'),
    beforeDestroy() {
      destroyed.push(this.$el.textContent)
    },
  }

  it('is left mounted, on the page and off it', () => {
    mount(Ticking, { localVue, attachTo: document.body })
    mount(Ticking, { localVue })
    expect(destroyed).toEqual([])
  })

  it('is destroyed once that test is over', () => {
    expect(destroyed).toEqual(['tick', 'tick'])
  })
})

describe('a bridge call still on its way', IN_ORDER, () => {
  let first

  it('starts a chain of two calls and does not wait for it', () => {
    delete window.__standin
    bridge.resetBridge()
    first = window.__standin
    bridge
      .invoke('first_step')
      .catch(() => null)
      .then(() => bridge.invoke('second_step'))
      .catch(() => null)
  })

  it('has run out on the bridge of that test, not on the next one', () => {
    delete window.__standin
    bridge.resetBridge()
    expect(first.callsOf('second_step')).toHaveLength(1)
    expect(window.__standin.calls).toEqual([])
  })
})

describe('a toast left open', IN_ORDER, () => {
  const toasts = []

  it('stays up with its closing timer running, also when the test took it off the page', () => {
    toasts.push(gtMessage.success('已保存'))
    toasts.push(gtMessage.success({ message: '已复制' }, false))
    toasts[1].$el.remove()
    expect(toasts.map((toast) => toast.closed)).toEqual([false, false])
  })

  it('is closed, destroyed and off the page once that test is over', () => {
    expect(toasts.map((toast) => [toast.closed, toast._isDestroyed, toast.$el.isConnected])).toEqual([
      [true, true, false],
      [true, true, false],
    ])
    expect(document.querySelectorAll('.el-message')).toHaveLength(0)
  })
})

describe('a navigation still loading its page', IN_ORDER, () => {
  it('is started and not waited for', () => {
    router.push('/login')
    expect(router.history.pending?.name).toBe('login')
  })

  it('has finished once that test is over', () => {
    expect(router.history.pending).toBeNull()
    expect(router.currentRoute.name).toBe('login')
  })
})

describe('an animation that asks for frame after frame', IN_ORDER, () => {
  const ran = []
  let test = 'first'

  it('is started and not stopped', () => {
    const step = () => {
      ran.push(test)
      requestAnimationFrame(step)
    }
    requestAnimationFrame(step)
  })

  it('never runs once that test is over', async () => {
    test = 'second'
    await frames(3)
    expect(ran).not.toContain('second')
  })
})

describe('timers left waiting', IN_ORDER, () => {
  const ran = []
  let test = 'first'

  // Like the timer by which Element UI restores the body's style 200 ms
  // after a dialog closes, which finds no document once the file is done.
  it('are started and not cleared', () => {
    setInterval(() => ran.push(`interval in the ${test}`), 1)
    window.setTimeout(() => ran.push(`timeout in the ${test}`), 5)
  })

  it('never fire once that test is over', async () => {
    test = 'second'
    // Either of them still waiting is due before this wait ends.
    await new Promise((resolve) => setTimeout(resolve, 50))
    expect(ran.filter((entry) => entry.endsWith('second'))).toEqual([])
  })
})
