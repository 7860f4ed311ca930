// Entry of index.html: the component library and the global styles, the
// store and the router, the icons, the toasts, then the root component.
import Vue from 'vue'
import ElementUI from 'element-ui'
import 'element-ui/lib/theme-chalk/index.css'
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

Vue.config.productionTip = false
Vue.use(ElementUI)

Vue.component('SvgIcon', SvgIcon)
mountIconSprite(document)

// Replaces Element UI's own $message.
Vue.prototype.$message = gtMessage

// Production builds only (and only with a crash-report address).
startCrashReporter(Vue, router)

const vm = new Vue({ router, store, render: (h) => h(App) }).$mount('#app')

exposeForTests({ vm, router, store, fetchWrapper, gtMessage })
