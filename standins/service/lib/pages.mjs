// Plain pages for the addresses the interface opens in the browser, and the
// stand-in's own index with the development sign-in hints.
import { textReply } from './reply.mjs'

const TITLES = {
  '/agreement': '用户协议',
  '/privacy': '隐私政策',
  '/help': '帮助中心',
  '/feedback': '意见反馈',
  '/photoshop-ai/index': '关于我们',
}

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`)
}

function page(title, body) {
  return textReply(
    `<!doctype html>\n<html lang="zh-CN"><head><meta charset="utf-8"><title>${escapeHtml(title)}</title></head>\n<body><h1>${escapeHtml(title)}</h1>\n${body}\n</body></html>\n`,
    200,
    'text/html; charset=utf-8',
  )
}

export function infoPage(path) {
  const title = TITLES[path]
  return title ? page(title, `<p>Vellara 开发环境的${escapeHtml(title)}页面。</p>`) : null
}

export function indexPage(hints) {
  return page('Vellara stand-in service', `<pre>${escapeHtml(hints.join('\n'))}</pre>`)
}
