// The sign-in page's field checks; each gives the error line's text, or ''
// when the field passes.
const MOBILE_NUMBER = /^1[3-9]\d{9}$/

export function phoneError(phone) {
  if (!phone) return '手机号不能为空'
  if (!MOBILE_NUMBER.test(phone)) return '手机号格式错误'
  return ''
}

export function codeError(code) {
  return code ? '' : '验证码不能为空'
}
