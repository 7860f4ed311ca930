// Set-up of every page-test file (the unit project's setupFiles). After each
// test it ends the work the test started on the page and left running, so none
// of it runs in a later test or once the file's window is closed (a frame or
// an import that comes after the window is gone fails the whole run):
//   - the replies still on their way (the test bridge answers on a later
//     task) and the promise chains they continue run out, so a chain a
//     test started cannot reach the next test's bridge,
//   - a navigation still loading its page is waited for,
//   - every component the test mounted is destroyed (its own beforeDestroy
//     ends its timers, listeners and resize observers),
//   - every toast Element UI put on the page (outside any component) is
//     closed, its timer cleared, destroyed and removed,
//   - animation frames still waiting (transitions, resize polling) are
//     cancelled,
//   - timers still waiting are cleared (Element UI's dialogs and message
//     boxes restore the body's style on a timer 200 ms after they close; one
//     that fires once the file's environment is gone finds no document).
// After the last test of a file no new frame is scheduled: the file's window
// is about to close, and a frame run on a closed window throws out of jsdom.
import { afterAll, afterEach } from 'vitest'

// Far more than an idle machine needs to load a page's code; only a hang
// ends here.
const NAVIGATION_LIMIT_MS = 30_000

// Wraps the window's animation frames so the ones still waiting can be
// cancelled, and new ones refused once the file is done.
function trackAnimationFrames(target) {
  const request = target.requestAnimationFrame.bind(target)
  const cancel = target.cancelAnimationFrame.bind(target)
  const waiting = new Set()
  let open = true
  target.requestAnimationFrame = (callback) => {
    if (!open) return 0
    const handle = request((time) => {
      waiting.delete(handle)
      callback(time)
    })
    waiting.add(handle)
    return handle
  }
  target.cancelAnimationFrame = (handle) => {
    waiting.delete(handle)
    cancel(handle)
  }
  return {
    cancelWaiting() {
      for (const handle of waiting) cancel(handle)
      waiting.clear()
    },
    close() {
      open = false
      this.cancelWaiting()
    },
  }
}

// The timer functions as they were before any test could put fake ones in
// place.
const realSetTimeout = globalThis.setTimeout
const nextTask = () => new Promise((resolve) => realSetTimeout(resolve, 0))

// Wraps the timer functions so the timers still waiting can be cleared.
// Timers set while a test has fake ones in place are the fake clock's,
// which ends them when the test puts the real ones back.
function trackTimers(target) {
  const { setTimeout: later, setInterval: every, clearTimeout: clear, clearInterval: clearEvery } = target
  const waiting = new Set()
  const wrapped = {
    setTimeout(callback, ...rest) {
      if (typeof callback !== 'function') return later(callback, ...rest)
      const timer = later(
        (...args) => {
          waiting.delete(timer)
          callback(...args)
        },
        ...rest,
      )
      waiting.add(timer)
      return timer
    },
    setInterval(callback, ...rest) {
      if (typeof callback !== 'function') return every(callback, ...rest)
      const timer = every(callback, ...rest)
      waiting.add(timer)
      return timer
    },
    clearTimeout(timer) {
      waiting.delete(timer)
      clear(timer)
    },
    clearInterval(timer) {
      waiting.delete(timer)
      clearEvery(timer)
    },
  }
  // util.promisify(setTimeout) and the like still find the originals' forms.
  for (const name of ['setTimeout', 'setInterval']) {
    for (const key of Object.getOwnPropertySymbols(target[name])) wrapped[name][key] = target[name][key]
  }
  Object.assign(target, wrapped)
  return {
    clearWaiting() {
      for (const timer of waiting) clear(timer)
      waiting.clear()
    },
  }
}

// Lets queued work run out: `turns` tasks one after another, each queued
// behind what the one before let run (see waits.js's drain).
async function drainTasks(turns) {
  for (let turn = 0; turn < turns; turn += 1) await nextTask()
}

// A lazy page component the router has not loaded yet (once loaded, the
// router puts the component itself in its place).
const isUnloaded = (component) => typeof component === 'function' && component.cid === undefined
const loadsPageCode = (route) => route.matched.some((record) => Object.values(record.components || {}).some(isUnloaded))

// Waits for the navigation the router is in the middle of, if any: until
// the router has loaded the page code it waits for, after which it finishes
// at once. (A navigation the router refused keeps its route as pending with
// nothing left to load.) Only a file that loaded the router can be
// navigating; loading it for any other file would install it on Vue under
// that file's feet, and a plugin installed after a local Vue was made drops
// what was registered on it.
async function finishNavigation(Vue) {
  const installed = Vue._installedPlugins || []
  if (!installed.some((plugin) => plugin && plugin.name === 'VueRouter')) return
  const { default: router } = await import('@/router')
  const route = router.history.pending
  if (!route) return
  const deadline = Date.now() + NAVIGATION_LIMIT_MS
  while (router.history.pending === route && loadsPageCode(route)) {
    if (Date.now() > deadline) throw new Error(`navigation to ${route.fullPath} did not finish`)
    await nextTask()
  }
  await drainTasks(2)
}

// The component an element is the root of: the outermost one that shares
// the element (an element's own link can point at an inner <transition>).
function ownerOf(element) {
  let component = element.__vue__
  while (component && component.$parent && component.$parent.$el === element) component = component.$parent
  return component
}

// Element UI mounts toasts as their own roots on the body, outside any
// wrapper; each is found by its element, also one a test took off the page
// already.
function endElementUiRoots(elements) {
  for (const element of elements) {
    const component = ownerOf(element)
    if (component && !component._isDestroyed) {
      if (typeof component.clearTimer === 'function') component.clearTimer()
      if (typeof component.close === 'function' && component.closed === false) component.close()
      component.$destroy()
    }
    element.remove()
  }
}

if (typeof window !== 'undefined' && typeof document !== 'undefined') {
  const frames = trackAnimationFrames(window)
  const timers = trackTimers(globalThis)
  const { default: Vue } = await import('vue')
  const { enableAutoDestroy, resetAutoDestroyState } = await import('@vue/test-utils')
  let destroyWrappers = () => {}
  resetAutoDestroyState()
  enableAutoDestroy((destroyAll) => {
    destroyWrappers = destroyAll
  })

  // Every element put straight on the body, so toasts are found even when a
  // test emptied the body before this teardown runs.
  const added = new Set()
  const watchBody = new MutationObserver((records) => {
    for (const record of records) for (const node of record.addedNodes) added.add(node)
  })
  watchBody.observe(document.body, { childList: true })

  afterEach(async () => {
    await drainTasks(10)
    await finishNavigation(Vue)
    destroyWrappers()
    for (const record of watchBody.takeRecords()) for (const node of record.addedNodes) added.add(node)
    const roots = [...added, ...document.body.children].filter(
      (node) => node.nodeType === 1 && node.classList.contains('el-message'),
    )
    endElementUiRoots(new Set(roots))
    added.clear()
    frames.cancelWaiting()
    timers.clearWaiting()
  })

  afterAll(() => {
    watchBody.disconnect()
    frames.close()
    timers.clearWaiting()
  })
}
