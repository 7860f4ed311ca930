// Shared set-up of the prompt, model and scene tests: Element UI on a local
// Vue, and a fake generation service behind the page's own fetch, so the
// components run through their real api modules and fetchWrapper.
import { createLocalVue } from '@vue/test-utils'
import Message from 'element-ui/lib/message'
import { vi } from 'vitest'
import { installElementUi } from '@/app/element_ui'
import SvgIcon from '@/components/SvgIcon.vue'
import gtMessage from '@/utils/gtMessage'

export function makeLocalVue() {
  const localVue = createLocalVue()
  installElementUi(localVue)
  localVue.component('SvgIcon', SvgIcon)
  localVue.prototype.$message = gtMessage
  return localVue
}

export const ok = (data) => ({ code: '200', msg: 'success', data })
export const refused = (msg, code = '500') => ({ code, msg, data: null })

// Answers POSTs by path ("/PelmaronixServ/..."). A route is an envelope, a
// function of the parsed body giving one (or a promise of one: a late
// reply), `{ status }` for an HTTP error or `{ fail: true }` for a network
// failure. Unknown paths answer 404.
// Returns { requests, route(path, answer) }; requests are { path, body }.
export function fakeService(routes = {}) {
  const table = new Map(Object.entries(routes))
  const requests = []
  vi.spyOn(globalThis, 'fetch').mockImplementation(async (url, init = {}) => {
    const path = new URL(String(url), 'http://service.test').pathname
    const body = typeof init.body === 'string' && init.body !== '' ? JSON.parse(init.body) : undefined
    requests.push({ path, body })
    let answer = table.get(path)
    if (typeof answer === 'function') answer = await answer(body)
    if (answer === undefined) return new Response('not found', { status: 404 })
    if (answer.fail) throw new TypeError('Failed to fetch')
    if (answer.status) return new Response('', { status: answer.status })
    return new Response(JSON.stringify(answer), { status: 200, headers: { 'Content-Type': 'application/json' } })
  })
  return {
    requests,
    route(path, answer) {
      table.set(path, answer)
    },
    requestsTo(path) {
      return requests.filter((entry) => entry.path === path)
    },
  }
}

// Lets pending replies and the view updates they cause run.
export async function settle(wrapper) {
  for (let i = 0; i < 5; i += 1) {
    await new Promise((resolve) => setTimeout(resolve, 0))
    if (wrapper) await wrapper.vm.$nextTick()
  }
}

// The texts of the toasts on the page that are not closing, newest last.
export function toastTexts() {
  return Array.from(document.querySelectorAll('.el-message'))
    .filter((node) => !node.className.includes('fade-leave'))
    .map((node) => node.textContent.trim())
}

// Empties the page between tests. Toasts close and remove themselves once
// their fade has run, so they are closed and left in place.
export function clearPage() {
  Message.closeAll()
  for (const node of Array.from(document.body.children)) {
    if (!node.classList.contains('el-message')) node.remove()
  }
}

export const BASE_MODELS = [
  {
    modelCustomCode: 'BM-A',
    modelCustomName: '写实 A',
    modelCoverImageUrls: 'http://cdn.test/a.png',
    positiveWord: 'photo,',
    negativeWord: 'blurry',
  },
  {
    modelCustomCode: 'BM-B',
    modelCustomName: '<b>二次元</b>',
    modelCoverImageUrls: 'http://cdn.test/b.png',
    positiveWord: 'anime,',
    negativeWord: 'photo',
  },
]

export const LORAS = ['L1', 'L2', 'L3', 'L4', 'L5'].map((code, i) => ({
  modelCustomCode: code,
  modelCustomName: `微调${i + 1}`,
  modelCoverImageUrls: `http://cdn.test/${code}.png`,
  ...(i % 2 === 0 ? { keyword: `kw${i + 1}` } : {}),
}))

// The event another window's write raises in this one.
export function storageEvent(key, newValue) {
  window.dispatchEvent(new StorageEvent('storage', { key, newValue }))
}
