// Build settings of the interface, from the VUE_APP_* variables of the
// environment and the .env files (fixed when the interface is built).
const env = import.meta.env

export const settings = Object.freeze({
  // Base address of the generation service; callers append "/PelmaronixServ/...".
  domain: env.VUE_APP_DOMAIN || '',
  // Object storage for the runs' input pictures: the endpoint the upload
  // client talks to, and the origin its object addresses begin with (the
  // bucket at that endpoint), which is replaced by the service's CDN address.
  storageEndpointUrl: env.VUE_APP_STORAGE_ENDPOINT_URL || '',
  storageOriginUrl: env.VUE_APP_STORAGE_ORIGIN_URL || '',
  // The collector each run's diagnostic log record is posted to ("/api/photoshop/log").
  logCollectUrl: env.VUE_APP_LOG_COLLECT_URL || '',
  // The collector that failed log records are resent to ("/api/photoshop/collect").
  logRetryUrl: env.VUE_APP_LOG_RETRY_URL || '',
  // AES key of the SMS sign-in bodies: 24 characters whose UTF-8 bytes are the
  // key (AES-192). It must equal the service's key.
  loginAesKey: env.VUE_APP_LOGIN_AES_KEY || '',
  // Pages the sign-in page's agreement row links to.
  agreementUrl: env.VUE_APP_AGREEMENT_URL || '',
  privacyPolicyUrl: env.VUE_APP_PRIVACY_POLICY_URL || '',
  // Pages the account area's links open in the browser: the product page
  // ("/photoshop-ai/index"), the help centre and the feedback form.
  aboutPageUrl: env.VUE_APP_ABOUT_PAGE_URL || '',
  helpCentreUrl: env.VUE_APP_HELP_CENTRE_URL || '',
  feedbackFormUrl: env.VUE_APP_FEEDBACK_FORM_URL || '',
  // The usage collectors ("/UserStatServ/reportV2", "/EventStatServ/report.do")
  // and the product's identifier there (21 lowercase hexadecimal digits).
  userStatUrl: env.VUE_APP_USER_STAT_URL || '',
  eventStatUrl: env.VUE_APP_EVENT_STAT_URL || '',
  productId: env.VUE_APP_PRODUCT_ID || '',
  // The crash-report service's address in DSN form.
  errorReportDsn: env.VUE_APP_ERROR_REPORT_DSN || '',
})
