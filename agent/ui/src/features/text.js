// Encrypting and decrypting text as the main window's tabs and the tools panel do it alike: the
// checks before anything is sent, the call, and the result card with its hint and latency
// display. Both pages carry the same fields (#plain-input, #encrypt-button, #token-output,
// #encrypt-hint, #encrypt-latency, #encrypt-result and their Decrypt counterparts).
import { $, whileBusy } from '../shared/dom.js';
import { utf8Length } from '../shared/format.js';
import { writeStored, LAST_GROUP_KEY } from '../shared/storage.js';
import { copyText } from '../shared/clipboard.js';
import { renderLatency } from '../latency.js';
import { textOverLimit } from './limits.js';
import { findGroup } from './groups.js';
import T from './texts.js';

// Why a text cannot be sent for encryption, or null: no group, nothing but blanks, or more bytes
// than the agent takes. `text` is already trimmed.
export function encryptProblem(groupId, text) {
  if (!groupId) return T.CHOOSE_APPROVED_GROUP;
  if (!text) return T.ENTER_TEXT;
  if (textOverLimit(utf8Length(text))) return T.TOO_MUCH_TEXT;
  return null;
}

// page: ask(cmd, args) → {ok, value} or {ok: false, error}, through the page's own wrapper;
// showError(text), clearError(); groupId() the chosen group; workspace() the held workspace;
// custody(), how the engine keeps the device key, for a page that knows it; afterSuccess() runs
// once a result is shown.
export function textActions(page) {
  const done = () => page.afterSuccess?.();

  // A failed call leaves no result on screen: what an earlier call gave belongs to other input.
  function dropResult(kind, output) {
    $(`#${kind}-result`).hidden = true;
    $(output).value = '';
    $(`#${kind}-hint`).textContent = '';
    renderLatency($(`#${kind}-latency`), null);
  }

  async function encrypt() {
    page.clearError();
    const groupId = page.groupId();
    const text = $('#plain-input').value.trim();
    const problem = encryptProblem(groupId, text);
    if (problem) return page.showError(problem);
    const answer = await whileBusy($('#encrypt-button'), () => page.ask('encrypt_text', { text, groupId }));
    if (!answer.ok) return dropResult('encrypt', '#token-output');
    $('#token-output').value = answer.value.token;
    const found = findGroup(page.workspace(), groupId);
    $('#encrypt-hint').textContent = found ? T.encryptHint(found.group.name, found.project.name) : '';
    renderLatency($('#encrypt-latency'), answer.value.latency, 'encrypt', copyText, page.custody?.());
    $('#encrypt-result').hidden = false;
    writeStored(LAST_GROUP_KEY, groupId);
    return done();
  }

  async function decrypt() {
    page.clearError();
    const token = $('#token-input').value.trim();
    if (!token) return page.showError(T.PASTE_FIRST);
    const answer = await whileBusy($('#decrypt-button'), () => page.ask('decrypt_text', { token }));
    if (!answer.ok) return dropResult('decrypt', '#plain-output');
    const result = answer.value;
    $('#plain-output').value = String(result.text ?? '').trim();
    const found = findGroup(page.workspace(), result.group_id);
    $('#decrypt-hint').textContent = found ? T.decryptedFor(found.group.name, found.project.name) : T.DECRYPTED_FOR_MEMBER;
    renderLatency($('#decrypt-latency'), result.latency, 'decrypt', copyText, page.custody?.());
    $('#decrypt-result').hidden = false;
    return done();
  }

  return { encrypt, decrypt };
}
