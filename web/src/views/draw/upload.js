// Uploads of a run's input pictures to object storage with short-lived
// credentials. One Uploader lives as long as the page: its credentials and
// its count of failed batches outlive single runs, so failures of earlier
// runs count towards the limit.
import { isSuccess } from '@/api/request'
import { safeJson } from './safe_json'

// Credentials that run out within this time are renewed before a batch.
export const RENEW_BEFORE_MS = 10000
// The batch that brings the count of failures to this gives up.
export const FAILURE_LIMIT = 3

// fetchCredentials(): the service's credentials request (a promise of its reply);
// createClient(credentials): a storage client whose put(key, file) resolves with { url };
// clock: { now() }; originUrl: the storage origin that put addresses begin with.
export class Uploader {
  constructor({ fetchCredentials, createClient, clock, originUrl }) {
    Object.assign(this, { fetchCredentials, createClient, clock, originUrl })
    this.credentials = null
    this.uploadCount = 0
  }

  expiring(credentials) {
    return !credentials || !credentials.bucket || credentials.expireDuration - this.clock.now() <= RENEW_BEFORE_MS
  }

  // -> { credentials } or { failure } (the JSON text of the refused reply or of the failure)
  async renew() {
    let reply
    try {
      reply = await this.fetchCredentials()
    } catch (error) {
      return { failure: safeJson(error) }
    }
    // A reply without a bucket cannot make a client: it counts as a failed
    // batch rather than a reason to ask again at once.
    if (!isSuccess(reply) || !reply.data || !reply.data.bucket) return { failure: safeJson(reply) }
    const seconds = Number(reply.data.expiredDuration)
    const lifetime = Number.isFinite(seconds) ? seconds * 1000 : 0
    this.credentials = { ...reply.data, expireDuration: this.clock.now() + lifetime }
    return { credentials: this.credentials }
  }

  // A failed batch: true when it is the one that makes the upload give up.
  counted() {
    this.uploadCount += 1
    if (this.uploadCount < FAILURE_LIMIT) return false
    this.uploadCount = 0
    return true
  }

  // The address of a stored object as the service takes it: the storage
  // origin replaced by the CDN address the credentials name.
  address(url, credentials) {
    const text = String(url)
    if (!this.originUrl || !credentials.cdnProtocolDomainInfo) return text
    return text.replace(this.originUrl, credentials.cdnProtocolDomainInfo)
  }

  // Puts every file of the batch at once under the credentials' object
  // path. -> { addresses, milliseconds } in file order, or { failure } when
  // the upload gives up.
  async upload(files) {
    let renewNow = this.expiring(this.credentials)
    for (;;) {
      let credentials = this.credentials
      if (renewNow) {
        const renewed = await this.renew()
        if (renewed.failure) {
          if (this.counted()) return { failure: renewed.failure }
          continue
        }
        // Fresh credentials serve this batch without a second expiry check.
        credentials = renewed.credentials
      }
      const started = this.clock.now()
      try {
        const client = this.createClient(credentials)
        const results = await Promise.all(files.map((file) => client.put(credentials.ossObjectPath + file.name, file)))
        return {
          addresses: results.map((result) => this.address(result.url, credentials)),
          milliseconds: this.clock.now() - started,
        }
      } catch (error) {
        if (this.counted()) return { failure: safeJson(error) }
        renewNow = true
      }
    }
  }
}
