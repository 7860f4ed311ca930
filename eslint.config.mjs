// Lint rules for the project's JavaScript: the interface (Vue 2 pages and
// their tests), the stand-ins and the end-to-end tests. Formatting is
// Prettier's business, so no stylistic rule is on here.
import js from '@eslint/js'
import vue from 'eslint-plugin-vue'
import globals from 'globals'

export default [
  {
    ignores: ['**/node_modules/**', '**/dist/**', 'build/**', 'build-*/**', 'extension/**', 'resources/**'],
  },
  js.configs.recommended,
  ...vue.configs['flat/vue2-recommended'],
  {
    languageOptions: { ecmaVersion: 2024, sourceType: 'module' },
    rules: {
      // Unused arguments document a callback's shape; unused variables are faults.
      'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none' }],
      // Empty catch blocks mark deliberate "ignore this failure" spots; each has a comment.
      'no-empty': ['error', { allowEmptyCatch: true }],
    },
  },
  {
    // Template layout is Prettier's; these rules only restate formatting.
    files: ['**/*.vue'],
    rules: {
      'vue/max-attributes-per-line': 'off',
      'vue/singleline-html-element-content-newline': 'off',
      'vue/multiline-html-element-content-newline': 'off',
      'vue/html-self-closing': 'off',
      'vue/html-indent': 'off',
      'vue/html-closing-bracket-newline': 'off',
      // The components carry the names the product uses for them ("Draw", "Setting", "Collapse").
      'vue/multi-word-component-names': 'off',
    },
  },
  {
    files: ['web/src/**', 'web/tests/unit/**'],
    languageOptions: { globals: { ...globals.browser } },
  },
  {
    files: ['web/tests/**', 'web/vite.config.js', 'standins/**', 'tests/e2e/**', 'web/tools/**'],
    languageOptions: { globals: { ...globals.node } },
  },
  {
    // Flow tests hand functions to the browser; their bodies run there.
    files: ['web/tests/flows/**', 'tests/e2e/**', 'standins/service/tests/**'],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
  },
]
