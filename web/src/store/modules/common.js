// The shared store module: the generation settings every page reads and the
// interface's version. Each window has its own store, made anew on every
// page load; nothing here outlives the page.
export function commonState() {
  return {
    frequency: 20, // sampling steps, sent as sampleStep
    correlation: 7, // prompt relevance, sent as promptGuideFactor
    seed: -1, // -1 asks the service for a random seed
    sampler: 'DPM++ 2M Karras', // sent as samplerName
    controlNetOpen: false, // text to image shows the control slots
    version: import.meta.env.VUE_APP_VERSION, // the program's version, from its CMake project
  }
}

export default {
  state: commonState,
  mutations: {
    setAdvanced(state, advanced) {
      state.frequency = advanced.frequency
      state.correlation = advanced.correlation
      state.seed = advanced.seed
      state.sampler = advanced.sampler
    },
    setControlNetOpen(state, open) {
      state.controlNetOpen = open
    },
  },
}
