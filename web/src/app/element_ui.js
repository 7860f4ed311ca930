// The parts of Element UI the pages use, each with its own style sheet, in
// place of the whole library: the whole one is most of the script a window
// parses at start and most of its memory. A page that takes another `el-*`
// component, directive or service adds it here (the unit tests compare this
// list with the templates).
//
// Each part comes from element-ui/lib/<name>, a CommonJS module that requires
// 'vue'; the build resolves that to the app's own Vue runtime (vite.config.js),
// so the library's toasts, dialogs and masks are instances of the app's Vue.
import Button from 'element-ui/lib/button'
import Checkbox from 'element-ui/lib/checkbox'
import Dialog from 'element-ui/lib/dialog'
import Input from 'element-ui/lib/input'
import InputNumber from 'element-ui/lib/input-number'
import Loading from 'element-ui/lib/loading'
import MessageBox from 'element-ui/lib/message-box'
import Option from 'element-ui/lib/option'
import Progress from 'element-ui/lib/progress'
import Radio from 'element-ui/lib/radio'
import RadioButton from 'element-ui/lib/radio-button'
import RadioGroup from 'element-ui/lib/radio-group'
import Select from 'element-ui/lib/select'
import Slider from 'element-ui/lib/slider'
import Switch from 'element-ui/lib/switch'

// The theme: base.css (the icon font, transitions) first, then each part's
// sheet, which holds the styles of the parts it is built from (a select's
// input, tags and scroll bar, a slider's number input and tooltip).
import 'element-ui/lib/theme-chalk/base.css'
import 'element-ui/lib/theme-chalk/button.css'
import 'element-ui/lib/theme-chalk/checkbox.css'
import 'element-ui/lib/theme-chalk/dialog.css'
import 'element-ui/lib/theme-chalk/input.css'
import 'element-ui/lib/theme-chalk/input-number.css'
import 'element-ui/lib/theme-chalk/loading.css'
import 'element-ui/lib/theme-chalk/message.css'
import 'element-ui/lib/theme-chalk/message-box.css'
import 'element-ui/lib/theme-chalk/option.css'
import 'element-ui/lib/theme-chalk/progress.css'
import 'element-ui/lib/theme-chalk/radio.css'
import 'element-ui/lib/theme-chalk/radio-button.css'
import 'element-ui/lib/theme-chalk/radio-group.css'
import 'element-ui/lib/theme-chalk/select.css'
import 'element-ui/lib/theme-chalk/slider.css'
import 'element-ui/lib/theme-chalk/switch.css'

// The components, registered under their library names (`ElButton` answers
// the tag `el-button`).
export const components = [
  Button,
  Checkbox,
  Dialog,
  Input,
  InputNumber,
  Option,
  Progress,
  Radio,
  RadioButton,
  RadioGroup,
  Select,
  Slider,
  Switch,
]

// Registers the components, the `v-loading` directive and the services the
// whole library would give every component (`$loading`, `$msgbox`, `$alert`,
// `$confirm`, `$prompt`). `$message` is left to the caller: the pages' own
// toast service takes its place.
export function installElementUi(Vue) {
  // A dialog sits 15 % of the window's height below its top: the library's
  // 15vh, in the page's own pixels (app/page_scale.js).
  Dialog.props.top.default = 'calc(var(--page-height) * 0.15)'
  for (const component of components) Vue.component(component.name, component)
  Vue.use(Loading.directive)
  Vue.prototype.$ELEMENT = { size: '', zIndex: 2000 }
  Vue.prototype.$loading = Loading.service
  Vue.prototype.$msgbox = MessageBox
  Vue.prototype.$alert = MessageBox.alert
  Vue.prototype.$confirm = MessageBox.confirm
  Vue.prototype.$prompt = MessageBox.prompt
}
