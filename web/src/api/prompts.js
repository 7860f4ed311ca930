// The generation service's prompt-word catalogue.
import { postJson } from './request'

export const PROMPT_CATALOGUE_PATH = '/PelmaronixServ/drawing/prompts/query/v1'

// No body. Reply data: [{ promptTag, promptTagValueVOS: [{ promptTagValue, promptTagTranslateValue }] }].
export function queryPromptCatalogue() {
  return postJson(PROMPT_CATALOGUE_PATH)
}
