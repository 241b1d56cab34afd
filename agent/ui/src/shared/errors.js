// The text of a failed command: its message, or the page's fallback, and the wait when the agent
// knows one. A refusal by the framework comes as a plain text without a code.

export function errorCode(error) {
  return error && typeof error === 'object' && typeof error.code === 'string' ? error.code : null;
}

export function errorText(error, texts) {
  const message =
    error && typeof error === 'object' && typeof error.message === 'string' ? error.message : texts.SOMETHING_WRONG;
  const wait = error && typeof error === 'object' ? error.retry_after_seconds : undefined;
  return typeof wait === 'number' && Number.isFinite(wait) ? `${message}${texts.waitSeconds(wait)}` : message;
}
