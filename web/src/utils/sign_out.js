// Sign-out, offered by the settings tab: the service ends the session, then
// the window forgets the sign-in and the model choice and shows the sign-in
// page. A refusal changes nothing; a 401 has already signed the window out
// through fetchWrapper.
import { isSuccess } from '@/api/request'
import { signOutAtService } from '@/api/user'
import router from '@/router'
import gtMessage from '@/utils/gtMessage'
import { StorageKey } from '@/utils/storage_keys'

const FORGOTTEN = [
  StorageKey.token,
  StorageKey.userCode,
  StorageKey.username,
  StorageKey.accountPhone,
  StorageKey.selectModel,
  StorageKey.selectLora,
]

export function signOut() {
  return signOutAtService().then(
    (reply) => {
      if (!isSuccess(reply)) return
      gtMessage.success('退出登录成功')
      for (const key of FORGOTTEN) localStorage.removeItem(key)
      router.push('/login')
    },
    (error) => console.error(error),
  )
}
