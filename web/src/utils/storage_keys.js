// Every local-storage key of the interface. Storage belongs to the app
// origin, so all windows of the program share it, and it outlives restarts;
// every value is text.
//
// key             value                                      written by            removed by
// token           sign-in token                              sign-in               a 401 reply, sign-out
// userCode        user code of the sign-in                   sign-in               a 401 reply, sign-out
// username        user name of the sign-in                   sign-in               sign-out
// accountPhone    phone number of the SMS sign-in            sign-in               sign-out
// photoshop_path  path of the image editor's executable      ReopenDialog          never
// serverAddress   folder for downloaded results              settings tab          never
// controlNetOpen  "true" or "false"                          settings tab          never
// taskId          task code of the latest run                drawing run           never
// selectModel     JSON array: the chosen base-model record   chooser window        close button, sign-out
// selectLora      JSON array: the chosen LoRA records        chooser, scenes       close button, sign-out
// isModelOrLora   "model" or "lora": the chooser last asked  model sections        never
//                 for (the chooser takes its kind from its route)
// lastSeed        seed of the latest submit                  mode requests         never
// seed, sampler, frequency, correlation: the advanced parameters (generation settings; never removed)
export const StorageKey = Object.freeze({
  token: 'token',
  userCode: 'userCode',
  username: 'username',
  accountPhone: 'accountPhone',
  photoshopPath: 'photoshop_path',
  serverAddress: 'serverAddress',
  controlNetOpen: 'controlNetOpen',
  taskId: 'taskId',
  selectModel: 'selectModel',
  selectLora: 'selectLora',
  isModelOrLora: 'isModelOrLora',
  lastSeed: 'lastSeed',
  seed: 'seed',
  sampler: 'sampler',
  frequency: 'frequency',
  correlation: 'correlation',
})
