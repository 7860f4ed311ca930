// The account the account page names: the stored user name, unless it is
// missing, empty, or the text "null" or "undefined" (what a sign-in without a
// name leaves behind); then the stored phone number; else nothing.
const NO_NAME = ['', 'null', 'undefined']

export function accountOf(username, accountPhone) {
  if (typeof username === 'string' && !NO_NAME.includes(username)) return username
  return typeof accountPhone === 'string' ? accountPhone : ''
}
