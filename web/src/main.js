// Entry of index.html: the component library and the global styles, the
// store and the router, the icons, the toasts, then the root component.
import Vue from 'vue'
import { installElementUi } from '@/app/element_ui'
import '@/styles/index.css'
import '@/styles/element.css'
import App from './App.vue'
import store from './store'
import router from './router'
import SvgIcon from '@/components/SvgIcon.vue'
import { mountIconSprite } from '@/icons'
import gtMessage from '@/utils/gtMessage'
import fetchWrapper from '@/utils/fetchWrapper'
import { exposeForTests } from '@/bridge'
import { startCrashReporter } from '@/utils/crash_reporter'
import { releasePageOnHide } from '@/app/page_release'

Vue.config.productionTip = false
// A reload must leave nothing of this page behind in the web process.
releasePageOnHide(window)
installElementUi(Vue)

Vue.component('SvgIcon', SvgIcon)
mountIconSprite(document)

// Replaces Element UI's own $message.
Vue.prototype.$message = gtMessage

function mount() {
  const vm = new Vue({ router, store, render: (h) => h(App) }).$mount('#app')
  exposeForTests({ vm, router, store, fetchWrapper, gtMessage })
}

// Production builds with a crash-report address fetch the reporter first, so
// it sees the first render and traces the pages' first requests; other builds
// mount at once and never fetch it.
const reporter = startCrashReporter(Vue, router)
if (reporter) reporter.finally(mount)
else mount()
