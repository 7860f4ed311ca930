// Routes of the interface, in hash mode: the route is the part of the page
// address after "#". The main window starts on "/draw", the chooser window on
// "/modelAndLora"; a window reaches "/login" only through a 401 reply or the
// sign-out. Each page's code is fetched the first time its route is shown.
import Vue from 'vue'
import VueRouter from 'vue-router'

Vue.use(VueRouter)

export const routes = [
  { path: '/', redirect: '/draw' },
  { path: '/login', name: 'login', component: () => import('@/views/Login.vue') },
  { path: '/draw', name: 'draw', component: () => import('@/views/draw/index.vue') },
  { path: '/modelAndLora', name: 'modelAndLora', component: () => import('@/views/modelAndLora/index.vue') },
]

export function createRouter() {
  const router = new VueRouter({ mode: 'hash', routes })
  // A navigation the router refuses (to the route already shown, say) is
  // not a failure for the pages: `push` settles quietly instead of rejecting.
  const push = router.push.bind(router)
  router.push = (location, onComplete, onAbort) => {
    if (onComplete || onAbort) return push(location, onComplete, onAbort)
    return push(location).catch((error) => {
      if (VueRouter.isNavigationFailure(error)) return error
      throw error
    })
  }
  return router
}

const router = createRouter()
export default router
