import Vue from 'vue'
import Vuex from 'vuex'
import Common from './modules/common'

Vue.use(Vuex)

export function createStore() {
  return new Vuex.Store({ modules: { Common } })
}

const store = createStore()
export default store
