// The generation service's configuration lists: the sampler names the
// advanced parameters offer.
import { postJson } from './request'

export const SAMPLER_PATH = '/PelmaronixServ/configs/sampler/query/v1'

// Resolves with the service's envelope; its data is the list of sampler
// names (texts), each used as label and value. No body.
export function querySamplers() {
  return postJson(SAMPLER_PATH)
}
