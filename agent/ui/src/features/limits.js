// The size limits of text and files, as the agent hands them to the pages in app_info's `limits`
// ({text_bytes, file_bytes}). The agent is where they are enforced; a page checks them first only
// to say so before anything is sent. Until app_info has answered with a limit (it has not
// answered yet, it failed, or the agent sent none) the page checks nothing of that size itself and
// the agent's own refusal ("too_large", "file_too_large") is what the person sees.

const limits = { textBytes: null, fileBytes: null };

// A limit is a whole number of bytes above zero; anything else counts as not given.
function byteCount(value) {
  return Number.isSafeInteger(value) && value > 0 ? value : null;
}

export function takeLimits(appInfo) {
  const given = appInfo && typeof appInfo === 'object' ? appInfo.limits : null;
  limits.textBytes = byteCount(given?.text_bytes);
  limits.fileBytes = byteCount(given?.file_bytes);
}

// Whether a text of `bytes` bytes of UTF-8 is over the limit; false while the limit is unknown.
export function textOverLimit(bytes) {
  return limits.textBytes !== null && bytes > limits.textBytes;
}

// Whether a file of `size` bytes is over the limit; false while the limit is unknown.
export function fileOverLimit(size) {
  return limits.fileBytes !== null && Number(size) > limits.fileBytes;
}
