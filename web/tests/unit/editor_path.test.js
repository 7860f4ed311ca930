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
    // Windows: the system's own texts.
    ['系统找不到指定的路径。 (os error 3)', true],
    ['无法运行脚本: 预期是行的结尾，却找到标识符', true],
    ['请求的操作需要提升。 (os error 740)', true],
    [new Error('系统找不到指定的文件。'), true],
    // This system: a missing file, a refused access, a file that is not a
    // program, a path component that is not a folder, behind any lead text.
    ['JSX execution failed: No such file or directory (os error 2)', true],
    ['No such file or directory (os error 2)', true],
    ['JSX execution failed: Permission denied (os error 13)', true],
    ['JSX execution failed: Exec format error (os error 8)', true],
    ['JSX execution failed: Not a directory (os error 20)', true],
    [new Error('Permission denied (os error 13)'), true],
    // Other failures are not about the path.
    ['JSX execution failed: Resource temporarily unavailable (os error 11)', false],
    ['JSX execution failed: Too many open files (os error 24)', false],
    ['JSX execution failed: Input/output error (os error 5)', false],
    ['(os error 21)', false],
    ['(os error 130)', false],
    ['os error 2', false],
    ['command execute_jsx not found', false],
    ['', false],
    [null, false],
    [undefined, false],
    [42, false],
  ])('%j means a wrong path: %s', (error, wrong) => {
    expect(isEditorPathError(error)).toBe(wrong)
  })
})
