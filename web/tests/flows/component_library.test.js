// Element UI in the built interface: the library's services make their
// toasts, message boxes and loading masks with the app's own Vue, the one
// the pages' components are made of (a second Vue in the build would keep its
// own global settings, mixins and prototype).
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { useFlowEnvironment } from './lib/environment.js'

const env = useFlowEnvironment()
let context
let page

beforeAll(async () => {
  ;({ context, page } = await env.open({ storage: { photoshop_path: 'C:\\PS\\Photoshop.exe' } }))
})

afterAll(async () => {
  await context?.close()
})

describe('Element UI services', () => {
  it('make their toasts, message boxes and loading masks of the app’s Vue', async () => {
    const made = await page.evaluate(async () => {
      const { vm, gtMessage } = window.__standin.app
      const Vue = vm.constructor
      gtMessage.info('一条提示')
      vm.$confirm('确定删除该场景吗？', '提示', { confirmButtonText: '确定', cancelButtonText: '取消' }).catch(() => {})
      const mask = vm.$loading({ text: 'loading...' })
      await vm.$nextTick()
      const of = (css) => {
        const node = document.querySelector(css)
        return node ? node.__vue__ instanceof Vue : 'missing'
      }
      const found = {
        toast: of('.el-message'),
        messageBox: of('.el-message-box__wrapper'),
        loadingMask: of('.el-loading-mask'),
      }
      mask.close()
      return found
    })
    expect(made).toEqual({ toast: true, messageBox: true, loadingMask: true })
    // The toast and the message box once they have come in.
    await page.waitForFunction(() =>
      document
        .getAnimations()
        .every(
          (animation) =>
            animation.playState !== 'running' || animation.effect?.getComputedTiming().iterations === Infinity,
        ),
    )
    await env.screenshot(page, 'component-library-services')
  })
})
