// The pages' toasts. A new toast closes every toast on screen first, so the
// latest replaces the others. Error toasts stay until closed; the others close
// after 3000 ms unless the options say otherwise. Texts are always shown as
// text: no option can turn on HTML.
import Message from 'element-ui/lib/message'

const TOP_OFFSET = 40

function show(type, options, single = true) {
  const given =
    typeof options === 'string' || typeof options === 'number' ? { message: String(options) } : { ...(options || {}) }
  if (single && document.querySelector('.el-message')) Message.closeAll()
  const classes = ['gt-message', given.customClass].filter(Boolean)
  const settings = { offset: TOP_OFFSET, ...given, type }
  if (type === 'error') {
    Object.assign(settings, { showClose: true, duration: 0, center: true })
    classes.push('gt-message--error')
  }
  settings.customClass = classes.join(' ')
  settings.dangerouslyUseHTMLString = false
  return Message(settings)
}

const gtMessage = {
  success: (options, single = true) => show('success', options, single),
  warning: (options, single = true) => show('warning', options, single),
  info: (options, single = true) => show('info', options, single),
  error: (options, single = true) => show('error', options, single),
}

export default gtMessage
