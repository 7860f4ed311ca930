// Build settings of the interface, from the VUE_APP_* variables of the
// environment and the .env files (fixed when the interface is built).
const env = import.meta.env

export const settings = Object.freeze({
  // Base address of the generation service; callers append "/PelmaronixServ/...".
  domain: env.VUE_APP_DOMAIN || '',
  // The collector that failed log records are resent to ("/api/photoshop/collect").
  logRetryUrl: env.VUE_APP_LOG_RETRY_URL || '',
})
