// The pages' shared helpers.
import { Message } from 'element-ui'
import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  base64ToFile,
  copyText,
  dataUrlLength,
  getCurrentFormattedTime,
  getUUID,
  openLocalPicture,
  urlToBase64New,
} from '@/utils/page_utils'

vi.mock('element-ui', () => ({ Message: vi.fn() }))

afterEach(() => {
  vi.clearAllMocks()
  window.__standin.files = {}
  window.__standin.calls.length = 0
})

describe('getUUID', () => {
  it.each([
    [0.0042, '17000000000000042'],
    [0.9999, '17000000000009999'],
    [0, '17000000000000000'],
  ])('random %s', (random, id) => expect(getUUID(1700000000000, () => random)).toBe(id))

  it('uses the clock', () => expect(getUUID()).toMatch(/^\d{13}\d{4}$/))
})

describe('copyText', () => {
  it.each([[undefined], [''], ['   ']])('refuses %o', (text) => {
    document.execCommand = vi.fn()
    copyText(text)
    expect(document.execCommand).not.toHaveBeenCalled()
    expect(Message).toHaveBeenCalledWith({ type: 'warning', message: '不可复制空值', duration: 3000 })
  })

  it('copies through a hidden element of the given kind and removes it', () => {
    let copied = null
    document.execCommand = vi.fn(() => {
      const element = document.body.querySelector('textarea')
      copied = {
        tag: element.tagName,
        value: element.value,
        selected: element.value.slice(element.selectionStart, element.selectionEnd),
      }
      return true
    })
    copyText('a\nb', 'textarea')
    expect(document.execCommand).toHaveBeenCalledWith('copy')
    expect(copied).toEqual({ tag: 'TEXTAREA', value: 'a\nb', selected: 'a\nb' })
    expect(document.querySelector('textarea')).toBeNull()
    expect(Message).toHaveBeenCalledWith({ type: 'success', message: '复制成功', duration: 3000 })
  })
})

describe('base64ToFile', () => {
  it('decodes after the first comma and takes the media type', async () => {
    const file = base64ToFile('data:image/png;base64,AAEC/w==', 'x.png')
    expect(file.name).toBe('x.png')
    expect(file.type).toBe('image/png')
    expect([...new Uint8Array(await file.arrayBuffer())]).toEqual([0, 1, 2, 255])
  })
})

describe('urlToBase64New', () => {
  afterEach(() => {
    window.__standin.osType = 'linux'
  })

  // "\\" separates folders on Windows only; elsewhere it belongs to a name.
  it.each([
    ['on Windows', 'windows', 'C:\\pics\\a.PNG', 'C:/pics/a.PNG'],
    ['on Linux, a folder named with "\\"', 'linux', '/home/u/a\\b/a.PNG', '/home/u/a\\b/a.PNG'],
    ['a plain path', 'linux', '/home/u/pics/a.PNG', '/home/u/pics/a.PNG'],
  ])('reads %s from its own path and keeps the suffix as written', async (_case, os, path, read) => {
    window.__standin.osType = os
    window.__standin.files[read] = [137, 80, 78, 71]
    const callback = vi.fn()
    await urlToBase64New(path, callback)
    expect(window.__standin.callsOf('shell|fs.fileUrl').at(-1)).toEqual({ path: read })
    expect(callback).toHaveBeenCalledWith('data:image/PNG;base64,iVBORw==')
  })

  it('takes the bytes from the file’s address, never as Base64 text in a bridge reply', async () => {
    window.__standin.files['/tmp/c.png'] = [1, 2, 3, 4]
    const callback = vi.fn()
    await urlToBase64New('/tmp/c.png', callback)
    expect(callback).toHaveBeenCalledWith('data:image/png;base64,AQIDBA==')
    expect(window.__standin.callsOf('shell|fs.readBinaryFile')).toEqual([])
    expect(window.__standin.callsOf('fetch')).toHaveLength(1)
  })

  it('calls back with null when the file cannot be read', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const callback = vi.fn()
    await urlToBase64New('/missing/b.jpg', callback)
    expect(callback).toHaveBeenCalledWith(null)
    expect(String(error.mock.calls[0][0])).toContain('No such file')
  })
})

describe('openLocalPicture', () => {
  it.each([
    ['an empty file', 0],
    ['one byte', 1],
    ['three bytes', 3],
    ['four bytes', 4],
    ['3,932,142 bytes (a data URL of 5,242,879 characters)', 3_932_142],
    ['3,932,143 bytes (5,242,883 characters)', 3_932_143],
  ])('knows the data URL’s length from the size of %s, before reading', async (_case, size) => {
    window.__standin.files['/tmp/p.jpeg'] = { size }
    const picture = await openLocalPicture('/tmp/p.jpeg')
    expect(window.__standin.callsOf('fetch')).toEqual([])
    expect(picture.length).toBe(dataUrlLength('jpeg', size))
    expect(picture.length).toBe('data:image/jpeg;base64,'.length + Math.ceil(size / 3) * 4)
    const url = await picture.read()
    expect(url.length).toBe(picture.length)
    expect(url.startsWith('data:image/jpeg;base64,')).toBe(true)
  })

  it('rejects a file that cannot be opened', async () => {
    await expect(openLocalPicture('/tmp/none.png')).rejects.toContain('No such file')
  })
})

describe('getCurrentFormattedTime', () => {
  it('zero-pads every field', () => {
    expect(getCurrentFormattedTime(new Date(2025, 0, 2, 3, 4, 5, 6))).toBe('2025-01-02 03:04:05.006')
    expect(getCurrentFormattedTime(new Date(2025, 11, 31, 23, 59, 59, 999))).toBe('2025-12-31 23:59:59.999')
  })
})
