// The pages' shared helpers.
import Message from 'element-ui/lib/message'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { base64ToFile, copyText, getCurrentFormattedTime, getUUID, urlToBase64New } from '@/utils/page_utils'

vi.mock('element-ui/lib/message', () => ({ default: vi.fn() }))

afterEach(() => {
  vi.clearAllMocks()
  delete window.__standin.files['C:/pics/a.PNG']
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
  it('reads through the shell with forward slashes and keeps the suffix as written', async () => {
    window.__standin.files['C:/pics/a.PNG'] = [137, 80, 78, 71]
    const callback = vi.fn()
    await urlToBase64New('C:\\pics\\a.PNG', callback)
    expect(window.__standin.callsOf('shell|fs.readBinaryFile').at(-1)).toEqual({ path: 'C:/pics/a.PNG' })
    expect(callback).toHaveBeenCalledWith('data:image/PNG;base64,iVBORw==')
  })

  it('calls back with null when the file cannot be read', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const callback = vi.fn()
    await urlToBase64New('/missing/b.jpg', callback)
    expect(callback).toHaveBeenCalledWith(null)
    expect(String(error.mock.calls[0][0])).toContain('No such file')
  })
})

describe('getCurrentFormattedTime', () => {
  it('zero-pads every field', () => {
    expect(getCurrentFormattedTime(new Date(2025, 0, 2, 3, 4, 5, 6))).toBe('2025-01-02 03:04:05.006')
    expect(getCurrentFormattedTime(new Date(2025, 11, 31, 23, 59, 59, 999))).toBe('2025-12-31 23:59:59.999')
  })
})
