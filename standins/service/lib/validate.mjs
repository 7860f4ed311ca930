// Checks request bodies against field tables. A table maps each field name
// to a rule: { type, required, min, max, values, nonEmpty, maxLength, item }.
// Types: string, number, integer, boolean, size (a whole number given as a
// number or as a text of digits), text-of (one of `values`, compared
// exactly), address (a text; resolved later against storage), list, object.
// Fields outside the table are refused: the product sends exactly the
// fields its requests name, and an extra one is a fault worth seeing.

function typeError(name) {
  return `参数 ${name} 的类型错误`
}

function checkValue(name, value, rule) {
  switch (rule.type) {
    case 'string':
    case 'address':
      if (typeof value !== 'string') return typeError(name)
      if ((rule.nonEmpty || rule.type === 'address') && value.trim() === '') return `参数 ${name} 不能为空`
      if (rule.maxLength !== undefined && [...value].length > rule.maxLength)
        return `参数 ${name} 不能超过${rule.maxLength}个字符`
      return null
    case 'number':
    case 'integer': {
      if (typeof value !== 'number' || !Number.isFinite(value)) return typeError(name)
      if (rule.type === 'integer' && !Number.isInteger(value)) return `参数 ${name} 必须是整数`
      if ((rule.min !== undefined && value < rule.min) || (rule.max !== undefined && value > rule.max)) {
        return `参数 ${name} 超出范围（${rule.min}到${rule.max}）`
      }
      return null
    }
    case 'size': {
      let n = value
      if (typeof value === 'string') {
        if (!/^\d+$/.test(value)) return typeError(name)
        n = Number(value)
      } else if (typeof value !== 'number' || !Number.isFinite(value)) return typeError(name)
      if (!Number.isInteger(n)) return `参数 ${name} 必须是整数`
      if (n < rule.min || n > rule.max) return `参数 ${name} 超出范围（${rule.min}到${rule.max}）`
      return null
    }
    case 'boolean':
      return typeof value === 'boolean' ? null : typeError(name)
    case 'text-of':
    case 'one-of':
      return rule.values.includes(value) ? null : `参数 ${name} 的取值无效`
    case 'list': {
      if (!Array.isArray(value)) return typeError(name)
      if ((rule.min !== undefined && value.length < rule.min) || (rule.max !== undefined && value.length > rule.max)) {
        return `参数 ${name} 的条数超出范围（${rule.min}到${rule.max}）`
      }
      if (rule.item) {
        for (let i = 0; i < value.length; i++) {
          const error = rule.item.fields
            ? checkFields(value[i], rule.item.fields, `${name}[${i}].`)
            : checkValue(`${name}[${i}]`, value[i], rule.item)
          if (error) return error
        }
      }
      return null
    }
    case 'object':
      if (value === null || typeof value !== 'object' || Array.isArray(value)) return typeError(name)
      return rule.fields ? checkFields(value, rule.fields, `${name}.`) : null
    default:
      throw new Error(`rule type ${rule.type} is unknown`)
  }
}

// Returns the first fault as a text for the user, or null.
export function checkFields(body, table, prefix = '') {
  if (body === null || typeof body !== 'object' || Array.isArray(body))
    return prefix ? typeError(prefix.slice(0, -1)) : '请求体必须是JSON对象'
  for (const name of Object.keys(body)) {
    if (!(name in table)) return `未知参数 ${prefix}${name}`
  }
  for (const [name, rule] of Object.entries(table)) {
    const value = body[name]
    if (value === undefined) {
      if (rule.required) return `缺少参数 ${prefix}${name}`
      continue
    }
    if (value === null && rule.nullable) continue
    const error = checkValue(prefix + name, value, rule)
    if (error) return error
  }
  return null
}

// A size field's value as a number (it may come as a text of digits).
export function sizeValue(value) {
  return typeof value === 'string' ? Number(value) : value
}
