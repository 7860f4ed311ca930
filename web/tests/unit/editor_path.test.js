import { describe, expect, it } from 'vitest'
import { isAcceptedEditorPath, isEditorPathError } from '@/utils/editor_path'
import { EDITOR_PATHS } from '../fixtures/editor_paths.js'

describe('path rule', () => {
  it.each(EDITOR_PATHS.map(({ path, accepted }) => [path, accepted]))('%j accepted: %s', (path, accepted) => {
    expect(isAcceptedEditorPath(path)).toBe(accepted)
  })

  it.each([null, undefined, 42, {}])('refuses %j', (value) => {
    expect(isAcceptedEditorPath(value)).toBe(false)
  })
})

describe('editor-path errors', () => {
  it.each([
    ['系统找不到指定的路径。 (os error 3)', true],
    ['无法运行脚本: 预期是行的结尾，却找到标识符', true],
    ['请求的操作需要提升。 (os error 740)', true],
    [new Error('系统找不到指定的文件。'), true],
    ['No such file or directory (os error 2)', false],
    ['', false],
    [null, false],
  ])('%j means a wrong path: %s', (error, wrong) => {
    expect(isEditorPathError(error)).toBe(wrong)
  })
})
