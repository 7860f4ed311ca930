// Sign-out, offered by the settings tab: the service ends the session, then
// the window forgets the sign-in and the model choice and shows the sign-in
// page. A refusal or a failed request changes nothing and says why in an
// error toast: the service's message, or the network text; a 401 has already
// signed the window out through fetchWrapper and shows nothing more.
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

export const SIGN_OUT_TEXTS = Object.freeze({
  refusedWithoutMessage: '退出登录失败，请稍后重试',
  networkFailure: '网络异常，请稍后重试',
})

export function signOut() {
  return signOutAtService().then(
    (reply) => {
      if (!isSuccess(reply)) {
        const message = typeof reply.msg === 'string' && reply.msg ? reply.msg : SIGN_OUT_TEXTS.refusedWithoutMessage
        gtMessage.error(message)
        return
      }
      gtMessage.success('退出登录成功')
      for (const key of FORGOTTEN) localStorage.removeItem(key)
      router.push('/login')
    },
    (error) => {
      console.error(error)
      if (error !== 401) gtMessage.error(SIGN_OUT_TEXTS.networkFailure)
    },
  )
}
