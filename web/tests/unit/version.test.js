// @vitest-environment node
// The interface's version is the program's one version number: CMake's
// PROJECT_VERSION, never a copy written into the web sources.
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'

import { commonState } from '@/store/modules/common.js'

const cmake = readFileSync(join(import.meta.dirname, '..', '..', '..', 'CMakeLists.txt'), 'utf8')
const projectVersion = /project\([^)]*\bVERSION\s+([0-9][0-9A-Za-z.+-]*)/.exec(cmake)[1]

describe('version', () => {
  it('comes from the build, which takes it from the CMake project', () => {
    expect(import.meta.env.VUE_APP_VERSION).toBe(projectVersion)
    expect(commonState().version).toBe(import.meta.env.VUE_APP_VERSION)
  })
})
