// The prompt-word dialog's text rules: the catalogue flattened, the random
// draw, words added by clicks and the text handed to the prompt.

export const RANDOM_WORD_COUNT = 10

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value)
}

// The catalogue's tags (entries that are not tags are left out).
export function catalogueTags(catalogue) {
  return Array.isArray(catalogue) ? catalogue.filter(isObject) : []
}

// The words of one tag.
export function tagWords(tag) {
  const words = isObject(tag) ? tag.promptTagValueVOS : null
  return Array.isArray(words) ? words.filter(isObject) : []
}

// The words of all tags, tag after tag, in catalogue order.
export function flattenCatalogue(catalogue) {
  return catalogueTags(catalogue).flatMap(tagWords)
}

// "随机": the words in a random order (each order as likely as any other),
// taking each prompt word once, until `limit` are taken or none is left;
// joined by "," with no comma at the end. It walks the list once, so it
// always ends, also when the catalogue holds fewer distinct words than asked.
export function randomPrompt(words, random = Math.random, limit = RANDOM_WORD_COUNT) {
  const shuffled = Array.isArray(words) ? words.slice() : []
  for (let i = shuffled.length - 1; i > 0; i -= 1) {
    const j = Math.min(i, Math.floor(random() * (i + 1)))
    ;[shuffled[i], shuffled[j]] = [shuffled[j], shuffled[i]]
  }
  const taken = []
  for (const word of shuffled) {
    if (taken.length >= limit) break
    const value = word && word.promptTagTranslateValue
    if (typeof value !== 'string' || taken.includes(value)) continue
    taken.push(value)
  }
  return taken.join(',')
}

// A word chip clicked: its prompt word and a comma go at the end of the text.
export function withWord(input, word) {
  return `${input}${word.promptTagTranslateValue},`
}

// "生成文本": the text less one comma at its end.
export function handedText(input) {
  return input.endsWith(',') ? input.slice(0, -1) : input
}
