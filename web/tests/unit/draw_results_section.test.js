// The results section and its dialog with the test bridge: the listing, the
// tiles, opening a file, and an insertion driven by editor messages.
import { createLocalVue, mount } from '@vue/test-utils'
import ElementUI from 'element-ui'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import * as bridge from '@/bridge'
import SvgIcon from '@/components/SvgIcon.vue'
import GenerateResults from '@/components/results/GenerateResults.vue'
import { shownResults } from '@/components/results/results_list'
import { drain, until } from './waits'

const localVue = createLocalVue()
localVue.use(ElementUI)
localVue.component('SvgIcon', SvgIcon)

const FOLDER = '/home/u/Downloads'
const EDITOR = '/opt/editor/Photoshop.app'
const saved = (count) => Array.from({ length: count }, (_, i) => `${FOLDER}/qmv_${1000 - i}_${i}.png`)
const toastTexts = (type) =>
  Array.from(document.querySelectorAll(`.el-message--${type} .el-message__content`)).map((node) => node.textContent)

let standin
let wrapper

beforeEach(() => {
  localStorage.clear()
  localStorage.setItem('serverAddress', FOLDER)
  localStorage.setItem('photoshop_path', EDITOR)
  delete window.__standin
  bridge.resetBridge()
  standin = window.__standin
})

afterEach(() => {
  wrapper?.destroy()
  wrapper = null
  document.body.innerHTML = ''
})

async function openDialog({ listed = true } = {}) {
  wrapper = mount(GenerateResults, { localVue, attachTo: document.body })
  await drain()
  await wrapper.find('.generate-results__arrow').trigger('click')
  if (listed) await until(() => expect(wrapper.vm.isLoading).toBe(false))
  await wrapper.vm.$nextTick()
}

const tilePaths = () =>
  Array.from(document.querySelectorAll('.generate-results__tile')).map((tile) => tile.getAttribute('data-path'))

describe('shown results', () => {
  it.each([
    [saved(25), saved(20)],
    [saved(3), saved(3)],
    [[], []],
    [null, []],
    [
      ['/a/qmv_1_1.png', 7, '', '/a/qmv_0_1.png'],
      ['/a/qmv_1_1.png', '/a/qmv_0_1.png'],
    ],
  ])('listing %# shows its first 20 texts', (paths, shown) => {
    expect(shownResults(paths, (path) => `u:${path}`)).toEqual(shown.map((path) => ({ url: `u:${path}`, path })))
  })
})

describe('GenerateResults', () => {
  it('lists the 20 newest files of the save folder, in the listing order, through the asset protocol', async () => {
    standin.reply('get_images_with_ybq', saved(25))
    await openDialog()
    expect(standin.assetFolder).toBe(FOLDER)
    expect(standin.callsOf('get_images_with_ybq')).toEqual([{ folderpath: FOLDER }])
    expect(tilePaths()).toEqual(saved(20))
    const first = document.querySelector('.generate-results__tile img')
    expect(first.getAttribute('src')).toBe(bridge.assetUrl(saved(1)[0]))
    // The shell is told the folder before the listing is asked.
    const order = standin.calls.map((call) => call.name)
    expect(order.indexOf('shell|assets.allowFolder')).toBeLessThan(order.indexOf('get_images_with_ybq'))
  })

  it('opens from the row but not from its title', async () => {
    standin.reply('get_images_with_ybq', [])
    wrapper = mount(GenerateResults, { localVue, attachTo: document.body })
    await wrapper.find('.generate-results__title').trigger('click')
    expect(wrapper.vm.resultVisible).toBe(false)
    await wrapper.find('.generate-results__row').trigger('click')
    expect(wrapper.vm.resultVisible).toBe(true)
  })

  it('shows "暂无数据" for an empty folder', async () => {
    standin.reply('get_images_with_ybq', [])
    await openDialog()
    expect(document.querySelector('.generate-results__empty').textContent).toContain('暂无数据')
    expect(toastTexts('error')).toEqual([])
  })

  it.each([
    ['a folder the back end cannot list', { serverAddress: FOLDER }, 1],
    ['no stored folder', { serverAddress: null }, 0],
  ])('%s: the empty state and the folder toast', async (_case, stored, listings) => {
    if (stored.serverAddress === null) localStorage.removeItem('serverAddress')
    standin.fail('get_images_with_ybq', 'No such file or directory (os error 2)')
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {})
    await openDialog()
    quiet.mockRestore()
    expect(standin.callsOf('get_images_with_ybq')).toHaveLength(listings)
    expect(wrapper.vm.isLoading).toBe(false)
    expect(document.querySelector('.generate-results__empty').textContent).toContain('暂无数据')
    expect(toastTexts('error')).toEqual(['图片保存路径不存在，请到设置中更换保存路径'])
  })

  it('drops a listing that comes after the dialog was closed', async () => {
    standin.hold('get_images_with_ybq')
    await openDialog({ listed: false })
    await until(() => expect(standin.heldCount('get_images_with_ybq')).toBe(1))
    wrapper.vm.closeDialog()
    standin.release('get_images_with_ybq', saved(2))
    await drain()
    expect(wrapper.vm.results).toEqual([])
    expect(wrapper.vm.isLoading).toBe(true)
  })

  it('opens a file without inserting it; a refusal shows the info toast', async () => {
    standin.reply('get_images_with_ybq', saved(2))
    standin.reply('open_folder', '200')
    await openDialog()
    document.querySelectorAll('.generate-results__open')[1].click()
    await until(() => expect(standin.callsOf('open_folder')).toEqual([{ folderpath: saved(2)[1] }]))
    await drain()
    expect(standin.callsOf('execute_add_image_jsx')).toEqual([])
    standin.fail('open_folder', 'cannot start')
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {})
    document.querySelectorAll('.generate-results__open')[0].click()
    await until(() => expect(toastTexts('info')).toEqual(['无法打开图片，请检查文件是否存在']))
    quiet.mockRestore()
  })

  it('inserts a clicked tile through the editor messages, and ignores clicks meanwhile', async () => {
    standin.reply('get_images_with_ybq', saved(2))
    standin.reply('execute_add_image_jsx', '200')
    standin.reply('add_image', '200')
    await openDialog()
    const overlays = () => document.querySelectorAll('.generate-results__overlay')
    overlays()[0].click()
    overlays()[1].click()
    await until(() => expect(standin.callsOf('execute_add_image_jsx')).toEqual([{ pspath: EDITOR }]))
    await drain()
    expect(standin.callsOf('execute_add_image_jsx')).toHaveLength(1)
    await wrapper.vm.$nextTick()
    expect(document.querySelector('.generate-results__tiles').textContent).toContain('插入中...')

    standin.emit('new-data', { type_: 'selectionBoundsByResult', data: '100,50,612,562,100,50,612,562' })
    await until(() =>
      expect(standin.callsOf('add_image')).toEqual([
        { url: saved(1)[0], x: 100, y: 50, width: 512, height: 512, pspath: EDITOR },
      ]),
    )
    standin.emit('new-data', { type_: 'addImage', data: '2000' })
    expect(wrapper.vm.insertLoading).toBe(false)
    expect(toastTexts('success')).toEqual(['图片插入成功'])
  })

  it('asks for the editor-path dialog when the editor cannot be started from the stored path', async () => {
    standin.reply('get_images_with_ybq', saved(1))
    standin.fail('execute_add_image_jsx', 'JSX execution failed: No such file or directory (os error 2)')
    await openDialog()
    document.querySelector('.generate-results__overlay').click()
    await until(() => expect(wrapper.emitted('setAppVisible')).toHaveLength(1))
    expect(wrapper.vm.insertLoading).toBe(false)
    expect(toastTexts('error')).toEqual([])
  })
})
