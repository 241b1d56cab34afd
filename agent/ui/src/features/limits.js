// The size limits of text and files that a page checks before anything is sent: at most 1 MiB of
// text (UTF-8 bytes) and files of at most 2 GiB. They are the agent's own limits, which it
// enforces whatever a page sends; a page checks them first only to say so at once. Every page
// knows them from the start, the tools panel included, which may not call app_info. The main
// window also hands over app_info's `limits` ({text_bytes, file_bytes}); a limit it gives takes
// the place of the page's own.

const TEXT_BYTES = 1024 * 1024;
const FILE_BYTES = 2 * 1024 * 1024 * 1024;

const limits = { textBytes: TEXT_BYTES, fileBytes: FILE_BYTES };

// A limit is a whole number of bytes above zero; anything else counts as not given.
function byteCount(value) {
  return Number.isSafeInteger(value) && value > 0 ? value : null;
}

export function takeLimits(appInfo) {
  const given = appInfo && typeof appInfo === 'object' ? appInfo.limits : null;
  limits.textBytes = byteCount(given?.text_bytes) ?? TEXT_BYTES;
  limits.fileBytes = byteCount(given?.file_bytes) ?? FILE_BYTES;
}

// Whether a text of `bytes` bytes of UTF-8 is over the limit.
export function textOverLimit(bytes) {
  return bytes > limits.textBytes;
}

// Whether a file of `size` bytes is over the limit.
export function fileOverLimit(size) {
  return Number(size) > limits.fileBytes;
}
