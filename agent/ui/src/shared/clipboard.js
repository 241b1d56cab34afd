// Writes a text to the clipboard; resolves true when it got there. The asynchronous clipboard
// exists only where the page counts as a secure context; elsewhere the copy command of a
// selected, hidden text field does the job.
export async function copyText(text) {
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // fall through to the copy command
  }
  const field = document.createElement('textarea');
  field.value = text;
  field.className = 'clipboard-carrier';
  field.setAttribute('aria-hidden', 'true');
  field.readOnly = true;
  document.body.append(field);
  try {
    field.select();
    return document.execCommand('copy');
  } catch {
    return false;
  } finally {
    field.remove();
  }
}
