// The settings tab and the account page: the advanced parameters' values, the
// save-folder rule, the account line, and the components that use them.
import { createLocalVue, mount } from '@vue/test-utils'
import ElementUI from 'element-ui'
import Vuex from 'vuex'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import * as bridge from '@/bridge'
import SvgIcon from '@/components/SvgIcon.vue'
import { accountOf } from '@/components/setting/account_line'
import {
  ADVANCED_RANGES,
  leftFieldValue,
  readsAsNumber,
  saveAdvanced,
  steppedValue,
  storedAdvanced,
} from '@/components/setting/advanced_values'
import { FOLDER_REFUSED, saveFolderRefusal } from '@/components/setting/save_folder_rule'
import commonModule from '@/store/modules/common'
import { signOut } from '@/utils/sign_out'
import { flush, MemoryStorage } from './draw_run_support'
import { drain } from './waits'

const samplers = vi.hoisted(() => ({ reply: null }))
vi.mock('@/api/configs', () => ({
  querySamplers: vi.fn(() =>
    samplers.reply instanceof Error ? Promise.reject(samplers.reply) : Promise.resolve(samplers.reply),
  ),
}))

const localVue = createLocalVue()
localVue.use(ElementUI)
localVue.use(Vuex)
localVue.component('SvgIcon', SvgIcon)

const makeStore = () => new Vuex.Store({ modules: { Common: commonModule } })
const toastTexts = (type) =>
  Array.from(document.querySelectorAll(`.el-message--${type} .el-message__content`)).map((node) => node.textContent)

beforeEach(() => {
  localStorage.clear()
  bridge.resetBridge()
  samplers.reply = { code: '200', msg: 'ok', data: ['Euler a', 'DPM++ 2M Karras'] }
})

afterEach(() => {
  document.body.innerHTML = ''
})

describe('save folder rule', () => {
  it.each([
    ['/home/u/Downloads', null],
    ['C:\\Users\\u\\Downloads', null],
    ['/home/u/图片 结果', null],
    ['/home/u/a,b', FOLDER_REFUSED],
    ['/home/u/a;b', FOLDER_REFUSED],
    ['D:\\out;put', FOLDER_REFUSED],
    ['', FOLDER_REFUSED],
  ])('%j: %j', (folder, refusal) => {
    expect(saveFolderRefusal(folder)).toBe(refusal)
  })
})

describe('account line', () => {
  it.each([
    ['周岚', '13800138000', '周岚'],
    ['null', '13800138000', '13800138000'],
    ['undefined', '13800138000', '13800138000'],
    ['', '13800138000', '13800138000'],
    [null, '13800138000', '13800138000'],
    [null, null, ''],
    ['null', '', ''],
    ['Null', null, 'Null'],
  ])('name %j and phone %j: %j', (username, phone, account) => {
    expect(accountOf(username, phone)).toBe(account)
  })
})

describe('advanced parameter values', () => {
  const { frequency, correlation, seed } = ADVANCED_RANGES

  it.each([
    ['80', frequency, 20, 50],
    ['0', frequency, 20, 1],
    ['12.5', frequency, 20, 12.5],
    ['', frequency, 20, ''],
    ['  ', frequency, 20, ''],
    ['abc', frequency, 20, 20],
    ['-3', correlation, 7, 0],
    ['31', correlation, 7, 30],
    ['-2', seed, 5, -1],
    ['99999999999', seed, 5, 2147483647],
    ['123', seed, 5, 123],
  ])('leaving %j within [%j] (before %j) gives %j', (text, range, previous, value) => {
    expect(leftFieldValue(text, range, previous)).toBe(value)
  })

  it.each([
    [50, 1, frequency, 50],
    [1, -1, frequency, 1],
    [20, 1, frequency, 21],
    [0, -1, correlation, 0],
    [29.5, 1, correlation, 30],
    ['', 1, frequency, 21],
    ['', -1, correlation, 6],
  ])('%j with the arrow %i (range %o) gives %j', (value, direction, range, stepped) => {
    expect(steppedValue(value, direction, range)).toBe(stepped)
  })

  it.each([
    ['0', true],
    ['-1', true],
    ['1.5', true],
    ['', false],
    ['abc', false],
    [null, false],
    [0, true],
  ])('%j reads as a number: %j', (text, reads) => {
    expect(readsAsNumber(text)).toBe(reads)
  })

  it.each([
    [{}, { frequency: 20, correlation: 7, seed: -1, sampler: 'DPM++ 2M Karras' }],
    [
      { frequency: '30', correlation: '0', seed: '0', sampler: 'Euler a' },
      { frequency: 30, correlation: 0, seed: 0, sampler: 'Euler a' },
    ],
    [
      { frequency: 'x', correlation: '', seed: '99999999999', sampler: '' },
      { frequency: 20, correlation: 7, seed: 2147483647, sampler: 'DPM++ 2M Karras' },
    ],
  ])('stored %j start as %j', (stored, values) => {
    expect(storedAdvanced(new MemoryStorage(stored))).toEqual(values)
  })

  it('saves texts, leaves an empty value out, and commits setAdvanced', () => {
    const storage = new MemoryStorage({ correlation: '9' })
    const commits = []
    saveAdvanced(
      { frequency: 30, correlation: '', seed: -1, sampler: 'Euler a' },
      { storage, commit: (...args) => commits.push(args) },
    )
    expect(Object.fromEntries(storage.values)).toEqual({ frequency: '30', seed: '-1', sampler: 'Euler a' })
    expect(commits).toEqual([['setAdvanced', { frequency: 30, correlation: undefined, seed: -1, sampler: 'Euler a' }]])
  })
})

describe('AdvancedParameters', () => {
  async function make() {
    const { default: AdvancedParameters } = await import('@/components/setting/AdvancedParameters.vue')
    const store = makeStore()
    const wrapper = mount(AdvancedParameters, { localVue, store, attachTo: document.body })
    await flush()
    return { wrapper, store }
  }
  const field = (wrapper, css) => wrapper.find(`${css} input`)
  async function leave(wrapper, css, text) {
    const input = field(wrapper, css)
    await input.setValue(text)
    await input.trigger('blur')
  }

  it('saves the start values at once and lists the samplers', async () => {
    const { wrapper, store } = await make()
    expect(localStorage.getItem('frequency')).toBe('20')
    expect(localStorage.getItem('correlation')).toBe('7')
    expect(localStorage.getItem('seed')).toBe('-1')
    expect(localStorage.getItem('sampler')).toBe('DPM++ 2M Karras')
    expect(store.state.Common).toMatchObject({ frequency: 20, correlation: 7, seed: -1, sampler: 'DPM++ 2M Karras' })
    expect(wrapper.vm.samplerList).toEqual(['Euler a', 'DPM++ 2M Karras'])
    wrapper.destroy()
  })

  it('clamps typed values, steps with the arrows and saves what it shows', async () => {
    const { wrapper, store } = await make()
    await leave(wrapper, '.advanced-parameters__frequency', '80')
    expect(field(wrapper, '.advanced-parameters__frequency').element.value).toBe('50')
    expect(localStorage.getItem('frequency')).toBe('50')
    await wrapper.find('.advanced-parameters__frequency .arrow-number-input__up').trigger('click')
    expect(store.state.Common.frequency).toBe(50)

    await leave(wrapper, '.advanced-parameters__correlation', '0')
    await wrapper.find('.advanced-parameters__correlation .arrow-number-input__down').trigger('click')
    expect(localStorage.getItem('correlation')).toBe('0')
    await wrapper.find('.advanced-parameters__correlation .arrow-number-input__up').trigger('click')
    expect(field(wrapper, '.advanced-parameters__correlation').element.value).toBe('1')
    expect(store.state.Common.correlation).toBe(1)

    await leave(wrapper, '.advanced-parameters__seed', '-7')
    expect(localStorage.getItem('seed')).toBe('-1')
    await leave(wrapper, '.advanced-parameters__seed', '')
    expect(localStorage.getItem('seed')).toBe(null)
    expect(store.state.Common.seed).toBe(undefined)
    wrapper.destroy()
  })

  it('"随机" gives -1; "上次" brings the last seed back only when there is one', async () => {
    const { wrapper, store } = await make()
    await leave(wrapper, '.advanced-parameters__seed', '42')
    await wrapper.find('.advanced-parameters__last').trigger('click')
    expect(store.state.Common.seed).toBe(42)
    localStorage.setItem('lastSeed', '123456')
    await wrapper.find('.advanced-parameters__last').trigger('click')
    expect([store.state.Common.seed, localStorage.getItem('seed')]).toEqual([123456, '123456'])
    await wrapper.find('.advanced-parameters__random').trigger('click')
    expect([store.state.Common.seed, localStorage.getItem('seed')]).toEqual([-1, '-1'])
    wrapper.destroy()
  })

  it('opens the helps of the sampler and the seed to the right, the others to the left', async () => {
    const { wrapper } = await make()
    const sides = {}
    for (const cell of ['frequency', 'correlation', 'sampler', 'seed']) {
      await wrapper.find(`.advanced-parameters__${cell} .zoom-tooltip`).trigger('mouseenter')
      const box = wrapper.find(`.advanced-parameters__${cell} .zoom-tooltip__box`)
      sides[cell] = box.classes('zoom-tooltip__box--right') ? 'right' : 'left'
    }
    expect(sides).toEqual({ frequency: 'left', correlation: 'left', sampler: 'right', seed: 'right' })
    wrapper.destroy()
  })

  it.each([
    ['a refusal shows its msg', { code: '500', msg: '服务繁忙' }, ['服务繁忙']],
    ['a failed request shows nothing', new Error('Request timed out'), []],
  ])('sampler list: %s and keeps the list empty', async (_case, reply, toasts) => {
    samplers.reply = reply
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {})
    const { wrapper } = await make()
    quiet.mockRestore()
    expect(wrapper.vm.samplerList).toEqual([])
    expect(toastTexts('error')).toEqual(toasts)
    wrapper.destroy()
  })
})

describe('Setting', () => {
  async function make(stored = {}) {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value)
    bridge.resetBridge()
    const { default: Setting } = await import('@/components/setting/Setting.vue')
    const store = makeStore()
    const wrapper = mount(Setting, { localVue, store, attachTo: document.body })
    await flush()
    return { wrapper, store, standin: window.__standin }
  }

  it('getPath stores the Downloads folder when none is stored, and keeps a stored one', async () => {
    const { wrapper, standin } = await make()
    standin.downloadDir = '/home/u/Downloads'
    await wrapper.vm.getPath()
    expect(localStorage.getItem('serverAddress')).toBe('/home/u/Downloads')
    expect(wrapper.find('.setting-tab__folder-path').text()).toBe('/home/u/Downloads')
    standin.downloadDir = '/elsewhere'
    await wrapper.vm.getPath()
    expect(wrapper.vm.serverAddress).toBe('/home/u/Downloads')
    wrapper.destroy()
  })

  it.each([
    ['a folder is chosen', ['/data/results'], '/data/results', []],
    ['the dialog is cancelled', [], '/home/u/Downloads', []],
    ['a folder with a comma is refused', ['/data/a,b'], '/home/u/Downloads', [FOLDER_REFUSED]],
    ['a folder with a semicolon is refused', ['/data/a;b'], '/home/u/Downloads', [FOLDER_REFUSED]],
  ])('"选择": %s', async (_case, answers, folder, errors) => {
    const { wrapper, standin } = await make({ serverAddress: '/home/u/Downloads' })
    standin.dialogAnswers.push(...answers)
    await wrapper.find('.setting-tab__choose').trigger('click')
    await drain()
    expect(standin.callsOf('shell|dialog.openFolder')).toEqual([{ title: null, defaultPath: '/home/u/Downloads' }])
    expect(localStorage.getItem('serverAddress')).toBe(folder)
    expect(wrapper.vm.serverAddress).toBe(folder)
    expect(toastTexts('error')).toEqual(errors)
    wrapper.destroy()
  })

  it('"打开" opens the folder; a refusal shows the info toast', async () => {
    const { wrapper, standin } = await make({ serverAddress: '/home/u/Downloads' })
    standin.reply('open_folder', '200')
    await wrapper.vm.openDirectory()
    expect(standin.callsOf('open_folder')).toEqual([{ folderpath: '/home/u/Downloads' }])
    expect(toastTexts('info')).toEqual([])
    standin.fail('open_folder', 'cannot start xdg-open')
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {})
    await wrapper.vm.openDirectory()
    quiet.mockRestore()
    expect(toastTexts('info')).toEqual(['无法打开图片，请检查文件是否存在'])
    wrapper.destroy()
  })

  it('the switch stores "true" and "false" and tells the store', async () => {
    const { wrapper, store } = await make({ controlNetOpen: 'false' })
    expect(wrapper.vm.controlNetOpen).toBe(false)
    await wrapper.find('.setting-tab__control .el-switch').trigger('click')
    expect([localStorage.getItem('controlNetOpen'), store.state.Common.controlNetOpen]).toEqual(['true', true])
    await wrapper.find('.setting-tab__control .el-switch').trigger('click')
    expect([localStorage.getItem('controlNetOpen'), store.state.Common.controlNetOpen]).toEqual(['false', false])
    wrapper.destroy()
  })

  it('copies the stored task id, and says when there is none', async () => {
    const { wrapper } = await make()
    const copied = []
    document.execCommand = vi.fn(() => {
      copied.push(document.querySelector('body > input[readonly]').value)
      return true
    })
    wrapper.vm.getTaskId()
    await wrapper.find('.setting-tab__copy').trigger('click')
    expect(toastTexts('error')).toEqual(['任务ID为空'])
    localStorage.setItem('taskId', 'T1')
    wrapper.vm.getTaskId()
    await wrapper.find('.setting-tab__copy').trigger('click')
    expect(document.execCommand).toHaveBeenCalledWith('copy')
    expect(copied).toEqual(['任务ID：T1'])
    expect(toastTexts('success')).toEqual(['复制成功'])
    wrapper.destroy()
  })
})

describe('LogoutAndFeedback and the account page', () => {
  it('shows the version and opens the three links; a refused address shows it', async () => {
    const { default: LogoutAndFeedback } = await import('@/components/setting/LogoutAndFeedback.vue')
    const { settings } = await import('@/settings')
    const standin = window.__standin
    const wrapper = mount(LogoutAndFeedback, { localVue, store: makeStore(), attachTo: document.body })
    expect(wrapper.find('.logout-feedback__version').text()).toBe('版本：V1.2.0')
    expect(wrapper.find('.logout-feedback__links').text().replace(/\s+/g, '')).toBe('关于我们帮助中心意见反馈')
    await wrapper.vm.aboutUs()
    await wrapper.vm.helpCenter()
    await wrapper.vm.feedback()
    expect(standin.opened).toEqual([settings.aboutPageUrl, settings.helpCentreUrl, settings.feedbackFormUrl])
    expect(settings.aboutPageUrl).toMatch(/\/photoshop-ai\/index$/)

    standin.fail('shell|opener.openUrl', 'xdg-open failed')
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {})
    await wrapper.vm.feedback()
    quiet.mockRestore()
    expect(toastTexts('error')).toEqual([`无法打开反馈链接，请手动复制地址：${settings.feedbackFormUrl}`])
    wrapper.destroy()
  })

  it.each([
    [{ username: '周岚', accountPhone: '13800138000' }, '账号：周岚'],
    [{ username: 'null', accountPhone: '13800138000' }, '账号：13800138000'],
    [{}, '账号：'],
  ])('stored %j: the account line reads %j', async (stored, line) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value)
    const { default: UserPage } = await import('@/components/setting/UserPage.vue')
    const wrapper = mount(UserPage, { localVue, store: makeStore() })
    expect(wrapper.find('.user-page__account').text()).toBe(line)
    wrapper.destroy()
  })
})

describe('a sign-out that does not go through', () => {
  const KEYS = ['token', 'userCode', 'username', 'accountPhone', 'selectModel', 'selectLora']
  const json = (body, status = 200) =>
    new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } })

  it.each([
    ['a refusal with a message', () => json({ code: '500', msg: '会话状态异常' }), ['会话状态异常'], KEYS],
    ['a refusal without one', () => json({ code: '500' }), ['退出登录失败，请稍后重试'], KEYS],
    ['a network failure', () => Promise.reject(new TypeError('Failed to fetch')), ['网络异常，请稍后重试'], KEYS],
    ['a reply that is no envelope', () => json(['x']), ['网络异常，请稍后重试'], KEYS],
    // The request layer has signed the window out already.
    ['a 401', () => json({}, 401), [], ['username', 'accountPhone', 'selectModel', 'selectLora']],
  ])('%s: its error toast, and the sign-in stays', async (_case, answer, toasts, kept) => {
    for (const key of KEYS) localStorage.setItem(key, 'v')
    vi.spyOn(globalThis, 'fetch').mockImplementation(async () => answer())
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await signOut()
    await flush()
    vi.restoreAllMocks()
    expect(toastTexts('error')).toEqual(toasts)
    expect(toastTexts('success')).toEqual([])
    expect(KEYS.filter((key) => localStorage.getItem(key) === 'v')).toEqual(kept)
  })
})
