// The page bridge: the native implementation over a fake of the shell's
// global, the stand-in used outside the program, and the helpers shared by
// both.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import * as bridge from '@/bridge'

// A fake of the shell's page global that records calls and answers services
// from a table.
function fakeGlobal(answers = {}) {
  const calls = []
  const listeners = new Map()
  return {
    calls,
    invoke(cmd, args) {
      calls.push(['invoke', cmd, args])
      return Promise.resolve(answers[cmd] ?? null)
    },
    service(name, args) {
      calls.push(['service', name, args])
      if (name in answers && answers[name] instanceof Error) return Promise.reject(answers[name].message)
      return Promise.resolve(answers[name] ?? null)
    },
    listen(event, handler) {
      const entry = (payload) => handler({ event, payload })
      listeners.set(event, entry)
      return () => listeners.delete(event)
    },
    emit(event, payload) {
      listeners.get(event)?.(payload)
    },
  }
}

afterEach(() => {
  delete window.__VELLARA__
  delete window.__standin
  bridge.resetBridge()
})

describe('native bridge', () => {
  let global
  beforeEach(() => {
    global = fakeGlobal()
    window.__VELLARA__ = global
    expect(bridge.resetBridge()).toBe('native')
  })

  it.each([
    ['minimize', () => bridge.appWindow.minimize(), 'window.minimize', {}],
    ['always on top', () => bridge.appWindow.setAlwaysOnTop(false), 'window.setAlwaysOnTop', { onTop: false }],
    ['dragging', () => bridge.appWindow.startDragging(), 'window.startDragging', {}],
    ['close', () => bridge.appWindow.close(), 'window.close', {}],
    ['file dialog', () => bridge.openFileDialog(), 'dialog.openFile', { title: null }],
    [
      'folder dialog',
      () => bridge.openFolderDialog({ defaultPath: '/srv' }),
      'dialog.openFolder',
      { title: null, defaultPath: '/srv' },
    ],
    ['downloads', () => bridge.downloadDir(), 'path.downloadDir', {}],
    ['os name', () => bridge.osType(), 'os.type', {}],
    ['opener', () => bridge.openUrl('https://example.com/'), 'opener.openUrl', { url: 'https://example.com/' }],
    ['update check', () => bridge.checkUpdate(), 'updater.check', {}],
    ['update install', () => bridge.installUpdate(), 'updater.install', {}],
    ['restart', () => bridge.relaunch(), 'app.relaunch', {}],
  ])('asks the shell service for %s', async (_name, call, service, args) => {
    await call()
    expect(global.calls).toEqual([['service', service, args]])
  })

  it('passes commands with an argument object, {} when none', async () => {
    await bridge.invoke('get_screen_info')
    await bridge.invoke('remove_failed_request', { params: 'x' })
    expect(global.calls).toEqual([
      ['invoke', 'get_screen_info', {}],
      ['invoke', 'remove_failed_request', { params: 'x' }],
    ])
  })

  describe('local files', () => {
    const URL = 'vellara://localhost/.file/0123abcd'
    let fetched
    // The shell's address answers with the file's bytes, or with its
    // reader's text and status 404.
    function serve(responses) {
      fetched = []
      vi.stubGlobal('fetch', async (url, init) => {
        fetched.push([url, init])
        const body = responses[url]
        if (body === undefined) return { ok: false, status: 404, text: async () => 'Not Found' }
        if (body instanceof Error) return { ok: false, status: 404, text: async () => body.message }
        return { ok: true, status: 200, blob: async () => new Blob([body]) }
      })
    }
    afterEach(() => vi.unstubAllGlobals())

    it('gives the size before anything is read, then the bytes fetched once from the address', async () => {
      window.__VELLARA__ = global = fakeGlobal({ 'fs.fileUrl': { size: 5, url: URL } })
      bridge.resetBridge()
      serve({ [URL]: new Uint8Array([0, 1, 127, 128, 255]) })
      const file = await bridge.openLocalFile('/tmp/a.png')
      expect(file.size).toBe(5)
      expect(fetched).toEqual([])
      const bytes = new Uint8Array(await (await file.read()).arrayBuffer())
      expect(Array.from(bytes)).toEqual([0, 1, 127, 128, 255])
      expect(fetched).toEqual([[URL, { cache: 'no-store' }]])
      expect(global.calls).toEqual([['service', 'fs.fileUrl', { path: '/tmp/a.png' }]])
    })

    it('reads a file as bytes through the same address', async () => {
      window.__VELLARA__ = global = fakeGlobal({ 'fs.fileUrl': { size: 3, url: URL } })
      bridge.resetBridge()
      serve({ [URL]: new Uint8Array([7, 8, 9]) })
      const bytes = await bridge.readBinaryFile('/tmp/b.png')
      expect(bytes).toBeInstanceOf(Uint8Array)
      expect(Array.from(bytes)).toEqual([7, 8, 9])
      expect(global.calls.map((call) => call[1])).toEqual(['fs.fileUrl'])
    })

    it.each([
      [
        'the file cannot be opened',
        new Error('cannot read /x.png: not a regular file'),
        {},
        'open',
        'cannot read /x.png: not a regular file',
      ],
      [
        'the file is larger than the shell reads',
        { size: 70_000_000, url: null },
        {},
        'read',
        'cannot read /x.png: larger than the program reads',
      ],
      [
        'the read fails at the shell',
        { size: 10, url: URL },
        { [URL]: new Error('cannot read /x.png: Permission denied (os error 13)') },
        'read',
        'cannot read /x.png: Permission denied (os error 13)',
      ],
      ['the address was used already', { size: 10, url: URL }, {}, 'read', 'Not Found'],
    ])('rejects with the shell’s text when %s', async (_case, answer, responses, step, text) => {
      window.__VELLARA__ = global = fakeGlobal({ 'fs.fileUrl': answer })
      bridge.resetBridge()
      serve(responses)
      if (step === 'open') {
        await expect(bridge.openLocalFile('/x.png')).rejects.toBe(text)
        return
      }
      const file = await bridge.openLocalFile('/x.png')
      expect(file.size).toBe(answer.size)
      await expect(file.read()).rejects.toBe(text)
    })
  })

  it('passes a rejection text through unchanged', async () => {
    window.__VELLARA__ = fakeGlobal({
      'opener.openUrl': new Error('only http and https addresses can be opened: file:///x'),
    })
    bridge.resetBridge()
    await expect(bridge.openUrl('file:///x')).rejects.toBe('only http and https addresses can be opened: file:///x')
  })

  it('delivers focus events until unlistened', () => {
    const seen = []
    const unlisten = bridge.appWindow.onFocus((event) => seen.push(event))
    global.emit('window-focus', null)
    unlisten()
    global.emit('window-focus', null)
    expect(seen).toEqual([{ event: 'window-focus', payload: null }])
  })
})

describe('drag region', () => {
  it('starts dragging on a primary press outside the marked controls, until removed', () => {
    const global = fakeGlobal()
    window.__VELLARA__ = global
    bridge.resetBridge()
    document.body.innerHTML =
      '<div id="bar"><span id="name">Vellara</span><div data-no-drag><button id="b"><i id="icon"></i></button></div></div>'
    const bar = document.getElementById('bar')
    const remove = bridge.appWindow.markDragRegion(bar)
    const press = (id, button = 0) =>
      document.getElementById(id).dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button }))
    press('bar')
    press('name')
    press('name', 2)
    press('b')
    press('icon')
    expect(global.calls.filter((call) => call[1] === 'window.startDragging')).toHaveLength(2)
    expect(bar.hasAttribute('data-drag-region')).toBe(true)
    remove()
    press('bar')
    expect(global.calls.filter((call) => call[1] === 'window.startDragging')).toHaveLength(2)
    expect(bar.hasAttribute('data-drag-region')).toBe(false)
  })
})

describe('stand-in bridge', () => {
  function standin(preset) {
    if (preset) window.__standin = preset
    expect(bridge.resetBridge()).toBe('standin')
    return window.__standin
  }

  it('answers as the shell does when nothing is scripted', async () => {
    const hooks = standin()
    await expect(bridge.invoke('no_such_command')).rejects.toBe('command no_such_command not found')
    await expect(bridge.osType()).resolves.toBe('linux')
    await expect(bridge.checkUpdate()).resolves.toEqual({ available: false })
    await expect(bridge.openFileDialog()).resolves.toBeNull()
    await expect(bridge.readBinaryFile('/missing')).rejects.toBe(
      'cannot read /missing: No such file or directory (os error 2)',
    )
    await expect(bridge.openLocalFile('/missing')).rejects.toBe(
      'cannot read /missing: No such file or directory (os error 2)',
    )
    await expect(bridge.openUrl('file:///etc/passwd')).rejects.toBe(
      'only http and https addresses can be opened: file:///etc/passwd',
    )
    await expect(bridge.openUrl('https://example.com/help')).resolves.toBeNull()
    expect(hooks.opened).toEqual(['https://example.com/help'])
    await bridge.appWindow.setAlwaysOnTop(false)
    expect(hooks.window.alwaysOnTop).toBe(false)
    expect(hooks.calls.map((call) => call.name)).toEqual([
      'no_such_command',
      'shell|os.type',
      'shell|updater.check',
      'shell|dialog.openFile',
      'shell|fs.fileUrl',
      'shell|fs.fileUrl',
      'shell|opener.openUrl',
      'shell|opener.openUrl',
      'shell|window.setAlwaysOnTop',
    ])
  })

  it('takes a preset and scripted replies, rejections, handlers and held calls', async () => {
    const hooks = standin({
      replies: { get_screen_info: { value: { scale_factor: 2 } }, set_config_warn: { error: 'denied' } },
      dialogAnswers: ['/a.exe'],
      files: { '/img.png': [137, 80, 78, 71], '/note.txt': 'hé' },
      osType: 'darwin',
    })
    await expect(bridge.invoke('get_screen_info')).resolves.toEqual({ scale_factor: 2 })
    await expect(bridge.invoke('set_config_warn')).rejects.toBe('denied')
    await expect(bridge.openFileDialog()).resolves.toBe('/a.exe')
    await expect(bridge.openFileDialog()).resolves.toBeNull()
    expect(Array.from(await bridge.readBinaryFile('/img.png'))).toEqual([137, 80, 78, 71])
    expect(new TextDecoder().decode(await bridge.readBinaryFile('/note.txt'))).toBe('hé')
    // A local file: its size first, then its bytes once, each read a call
    // that tests can hold.
    const file = await bridge.openLocalFile('/img.png')
    expect(file.size).toBe(4)
    hooks.hold('fetch')
    const reading = file.read()
    expect(hooks.heldCount('fetch')).toBe(1)
    hooks.release('fetch', new Blob([new Uint8Array([1])]))
    expect((await reading).size).toBe(1)
    await expect(bridge.osType()).resolves.toBe('darwin')

    hooks.handle('get_failed_requests', (args) => [JSON.stringify(args)])
    await expect(bridge.invoke('get_failed_requests', { x: 1 })).resolves.toEqual(['{"x":1}'])

    hooks.hold('shell|updater.check')
    const first = bridge.checkUpdate()
    const second = bridge.checkUpdate()
    expect(hooks.heldCount('shell|updater.check')).toBe(2)
    hooks.release('shell|updater.check', { available: true, notes: 'n' })
    await expect(Promise.all([first, second])).resolves.toEqual([
      { available: true, notes: 'n' },
      { available: true, notes: 'n' },
    ])
    expect(hooks.callsOf('get_failed_requests')).toEqual([{ x: 1 }])
  })

  it('settles replies on a later task, as the shell does', async () => {
    standin()
    const order = []
    const reply = bridge.osType().then(() => order.push('reply'))
    await Promise.resolve()
    order.push('same task')
    await reply
    expect(order).toEqual(['same task', 'reply'])
  })

  it('emits events to listeners and isolates a throwing one', () => {
    const hooks = standin()
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const seen = []
    bridge.listen('new-data', () => {
      throw new Error('listener broke')
    })
    const unlisten = bridge.listen('new-data', (event) => seen.push(event))
    hooks.emit('new-data', { type_: 'layerInfo', data: '1' })
    unlisten()
    hooks.emit('new-data', { type_: 'layerInfo', data: '2' })
    expect(seen).toEqual([{ event: 'new-data', payload: { type_: 'layerInfo', data: '1' } }])
    expect(error).toHaveBeenCalledTimes(2)
    error.mockRestore()
  })
})

describe('asset addresses', () => {
  it.each([
    ['/home/u/Downloads/qmv_1.png', 'asset://localhost/%2Fhome%2Fu%2FDownloads%2Fqmv_1.png'],
    ['/tmp/图 片#1?.png', 'asset://localhost/%2Ftmp%2F%E5%9B%BE%20%E7%89%87%231%3F.png'],
  ])('%s', (path, url) => {
    expect(bridge.assetUrl(path)).toBe(url)
  })
})
