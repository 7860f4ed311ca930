// The codes the editor's scripts send in place of a result, and the text the
// pages show for each. A message's data counts as a code only when it equals
// one of these keys exactly.
export const ErrorCode = Object.freeze({
  1000: '请在Photoshop中选择区域！',
  1001: '单位不匹配，暂不支持百分比单位',
  1002: '请在Photoshop中将单位标尺改为像素',
  1003: '全部选取或部分选取在当前图层之外',
  1004: '当前图层没有选区,请在Photoshop中选择区域!',
  1005: '图片已存在',
  1006: '没有找到活动文档',
  1007: '导出蒙层失败',
  1008: '没有找到激活图层',
  1010: '绘图失败，请检查Photoshop是否打开',
  1011: '脚本执行失败',
  1012: '没有打开的文档',
})

export const SuccessCode = Object.freeze({
  2000: '图片插入成功',
})

export function isErrorCode(data) {
  return typeof data === 'string' && Object.prototype.hasOwnProperty.call(ErrorCode, data)
}

// The text shown for an error code, or null when `data` is not one.
export function errorCodeText(data) {
  return isErrorCode(data) ? ErrorCode[data] : null
}
