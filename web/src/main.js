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

Vue.config.productionTip = false
Vue.use(ElementUI)

Vue.component('svg-icon', SvgIcon)
mountIconSprite(document)

// Replaces Element UI's own $message.
Vue.prototype.$message = gtMessage

// The crash reporter of production builds starts here once usage and crash
// reporting are built.

const vm = new Vue({ router, store, render: (h) => h(App) }).$mount('#app')

exposeForTests({ vm, router, store, fetchWrapper, gtMessage })
