import Vue from 'vue'
// Element UI's theme carries its icon font; the interface uses both.
import 'element-ui/lib/theme-chalk/index.css'
import App from './App.vue'

Vue.config.productionTip = false

new Vue({
  render: (h) => h(App),
}).$mount('#app')
