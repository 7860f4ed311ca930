// Sign-out, offered by the settings tab: the service ends the session, then
// the window forgets the sign-in and the model choice and shows the sign-in
// page. A refusal changes nothing; a 401 has already signed the window out
// through fetchWrapper.
import router from '@/router'
import { settings } from '@/settings'
import fetchWrapper from '@/utils/fetchWrapper'
import gtMessage from '@/utils/gtMessage'
import { StorageKey } from '@/utils/storage_keys'

export const SIGN_OUT_PATH = '/PelmaronixServ/user/logout/v1'

const FORGOTTEN = [
  StorageKey.token,
  StorageKey.userCode,
  StorageKey.username,
  StorageKey.accountPhone,
  StorageKey.selectModel,
  StorageKey.selectLora,
]

export function signOut() {
  return fetchWrapper(settings.domain + SIGN_OUT_PATH, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
  }).then(
    (reply) => {
      if (!reply || reply.code !== '200') return
      gtMessage.success('退出登录成功')
      for (const key of FORGOTTEN) localStorage.removeItem(key)
      router.push('/login')
    },
    (error) => console.error(error),
  )
}
