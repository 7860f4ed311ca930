import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue2'

const here = fileURLToPath(new URL('.', import.meta.url))

// Where each kind of emitted file goes. The shell embeds the whole output
// folder and serves it by path, so this layout is what its pages ask for.
function asset_file_name(info) {
  const name = (info.names && info.names[0]) || info.name || ''
  if (/\.css$/i.test(name)) return 'static/css/[name].[hash:8][extname]'
  if (/\.(woff2?|ttf|otf|eot)$/i.test(name)) return 'static/fonts/[name].[hash:8][extname]'
  if (/\.(png|jpe?g|gif|svg|webp|avif|ico|bmp)$/i.test(name)) return 'static/img/[name].[hash:8][extname]'
  return 'static/media/[name].[hash:8][extname]'
}

// Pages without a script (the splash and hidden pages) still get an empty
// script chunk, which the build drops while keeping its source map. Drop such
// orphaned maps too, so the output holds only files that something uses.
function drop_orphaned_source_maps() {
  return {
    name: 'vellara-drop-orphaned-source-maps',
    enforce: 'post',
    generateBundle: {
      order: 'post',
      handler(_options, bundle) {
        for (const file of Object.keys(bundle)) {
          if (file.endsWith('.js.map') && !(file.slice(0, -'.map'.length) in bundle)) delete bundle[file]
        }
      },
    },
  }
}

// The program's one version number is CMake's PROJECT_VERSION; the CMake
// build hands it over as VUE_APP_VERSION, and a plain `npm run build` reads
// it from the project() line of the top CMakeLists.txt.
function program_version() {
  if (process.env.VUE_APP_VERSION) return process.env.VUE_APP_VERSION
  const cmake = readFileSync(new URL('../CMakeLists.txt', import.meta.url), 'utf8')
  return /project\([^)]*\bVERSION\s+([0-9][0-9A-Za-z.+-]*)/.exec(cmake)?.[1] ?? '0.0.0'
}

// Vue's runtime for the browser. The app's `import Vue from 'vue'` finds it
// by the package's "import" condition, but CommonJS modules (Element UI's
// lib/ files) ask with require() and would get the CommonJS build, a second
// Vue whose constructor the library's toasts and dialogs would be made of.
// Tests under Vitest run in Node, where both ways already meet in one module.
// A package path rather than a file, so the development server pre-bundles
// it once for the app and the library alike.
const vue_runtime = 'vue/dist/vue.runtime.esm.js'

export default defineConfig(({ mode }) => ({
  root: here,
  // Absolute paths: every page is served from the root of the app origin.
  base: '/',
  envPrefix: 'VUE_APP_',
  define: { 'import.meta.env.VUE_APP_VERSION': JSON.stringify(program_version()) },
  plugins: [vue(), drop_orphaned_source_maps()],
  resolve: {
    alias: [
      { find: '@', replacement: fileURLToPath(new URL('./src', import.meta.url)) },
      ...(mode === 'test' ? [] : [{ find: /^vue$/, replacement: vue_runtime }]),
    ],
  },
  server: {
    port: 8081,
    strictPort: true,
  },
  build: {
    outDir: 'dist',
    // Source maps are written beside the scripts for debugging, but the
    // scripts do not name them: the program does not embed them.
    sourcemap: 'hidden',
    // Pictures stay files rather than data URLs, so the output holds every
    // picture the pages import under static/img.
    assetsInlineLimit: 0,
    rollupOptions: {
      input: {
        index: fileURLToPath(new URL('./index.html', import.meta.url)),
        splashscreen: fileURLToPath(new URL('./splashscreen.html', import.meta.url)),
        hidden: fileURLToPath(new URL('./hidden.html', import.meta.url)),
      },
      output: {
        // Hexadecimal hashes keep every emitted name plain ASCII letters and digits.
        hashCharacters: 'hex',
        entryFileNames: 'static/js/[name].[hash:8].js',
        chunkFileNames: 'static/js/chunk-[hash:8].js',
        assetFileNames: asset_file_name,
      },
    },
  },
  test: {
    projects: [
      // Page logic and components in jsdom. The time limits only end a hang:
      // far above what a test needs on a busy machine, which can be many
      // times what it needs on an idle one. After each test the shared
      // teardown ends what the test left running on the page. One file at a
      // time: each file starts a worker of its own, which Vitest gives a
      // fixed minute to start, and on a busy machine a crowd of workers
      // starting at once (each set up through this process's transforms)
      // outlasts it. The suite runs beside the longer program suites.
      {
        extends: true,
        test: {
          name: 'unit',
          environment: 'jsdom',
          include: ['tests/unit/**/*.test.js'],
          setupFiles: ['tests/unit/page_teardown.js'],
          testTimeout: 60_000,
          hookTimeout: 60_000,
          maxWorkers: 1,
        },
      },
      // Page flows: the built interface in headless Chromium with the test
      // bridge, against a local test server. A test's steps wait for events
      // (tests/flows/lib/browser.js); the limits only end a hang, far above
      // what a flow needs on a busy machine.
      {
        extends: true,
        test: {
          name: 'flows',
          environment: 'node',
          include: ['tests/flows/**/*.test.js'],
          globalSetup: ['tests/flows/lib/global_setup.js'],
          testTimeout: 300_000,
          hookTimeout: 600_000,
          expect: { poll: { timeout: 60_000 } },
        },
      },
    ],
  },
}))
