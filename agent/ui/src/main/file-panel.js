// The file panel of the Encrypt and Decrypt tabs: taking a dropped or chosen file, the file card,
// the run with its progress, cancel and the result.
import { $, el } from '../shared/dom.js';
import { sizeText, FILE_LIMIT_BYTES } from '../shared/format.js';
import { writeStored, LAST_GROUP_KEY } from '../shared/storage.js';
import { canPostFileDrop, postFileDrop } from '../core.js';
import { watchFileDrags } from '../shared/file-drags.js';
import { fileCardTop, fileRunLines, showFileProgress } from '../shared/file-card.js';
import T from './texts.js';
import { groupName } from './logic.js';
import { chosenGroupId } from './text-tabs.js';
import {
  state,
  hooks,
  showing,
  quiet,
  silent,
  showError,
  clearError,
  toast,
  refreshStatus,
  errorMessage,
  errorCode,
} from './page.js';

export const PROGRESS_POLL_MS = 250;
export const DROP_WAIT_MS = 4000;

const file = {
  chosen: null, // DroppedFileInfo
  run: 'ready', // ready, running, done
  result: null,
  runGroup: null,
  statusText: '',
  statusTone: '',
  progress: null, // {done, total} while running
};
let pollTimer;
let dropTimer;

export const isRunning = () => file.run === 'running';

// Forgets the chosen file unless a run is going on (Remove, Clear, sign-out, reset).
export function forgetFile() {
  if (isRunning()) return;
  file.chosen = null;
  file.result = null;
  file.statusText = '';
  file.run = 'ready';
  drawFilePanel();
}

const filesAllowed = () => state.status?.file_encryption !== false;
const chosenGroupText = () => groupName(state.workspace, chosenGroupId(), T.THE_CHOSEN_GROUP);

function cardLine(info) {
  const size = sizeText(info.size);
  if (info.decrypt) return T.fileToDecrypt(size);
  if (info.size > FILE_LIMIT_BYTES) return T.fileTooLarge(size);
  return T.fileToEncrypt(size, chosenGroupId() ? chosenGroupText() : T.GROUP_ON_ENCRYPT_TAB);
}

function button(text, className, action) {
  const b = el('button', { className: `button small ${className}`, text, attrs: { type: 'button' } });
  b.addEventListener('click', action);
  return b;
}

export function drawFilePanel() {
  const allowed = filesAllowed();
  for (const kind of ['encrypt', 'decrypt']) {
    const zone = $(`#zone-${kind}`);
    zone.hidden = !allowed;
    const info = file.chosen;
    const here = info && (info.decrypt ? 'decrypt' : 'encrypt') === kind;
    $(`#zone-${kind}-empty`).hidden = Boolean(here);
    zone.querySelector('.file-card')?.remove();
    if (here) zone.append(buildCard(info));
  }
}

function buildCard(info) {
  const card = el('div', { className: 'file-card', attrs: { 'data-state': file.run } });
  card.append(fileCardTop(info, cardLine(info)), ...fileRunLines(file, T.FILE_PROGRESS_LABEL));
  const actions = el('div', { className: 'actions' });
  if (file.run === 'ready') {
    const start = button(info.decrypt ? T.DECRYPT_FILE : T.ENCRYPT_FILE, 'primary', runFile);
    start.disabled = !info.decrypt && (info.size > FILE_LIMIT_BYTES || !chosenGroupId());
    actions.append(start);
  }
  if (file.run === 'running') actions.append(button(T.CANCEL, '', () => silent('file_cancel')));
  if (file.run === 'done') {
    actions.append(
      button(T.SHOW_IN_FOLDER, '', () => showing('file_reveal')),
      button(T.CHOOSE_ANOTHER, '', () => browse(file.chosen?.decrypt ? 'decrypt' : 'encrypt')),
    );
  }
  if (file.run !== 'running') actions.append(button(T.REMOVE, 'ghost', forgetFile));
  card.append(actions);
  return card;
}

// The checks before a file is taken; false when the file must not be taken now.
async function mayTakeFile() {
  if (state.view !== 'main') {
    toast(T.SIGN_IN_FIRST);
    return false;
  }
  if (isRunning()) {
    toast(T.FILE_BUSY);
    return false;
  }
  clearError();
  const answer = await quiet('get_status');
  if (answer.ok) {
    state.status = answer.value;
    hooks.drawPill();
  }
  if (answer.ok && answer.value?.file_encryption === false) {
    drawFilePanel();
    showError(T.FILES_OFF);
    return false;
  }
  return true;
}

function takeFile(info) {
  file.chosen = info;
  file.run = 'ready';
  file.result = null;
  file.statusText = '';
  hooks.selectTab(info.decrypt ? 'decrypt' : 'encrypt');
  drawFilePanel();
}

async function browse(mode) {
  if (!(await mayTakeFile())) return;
  const answer = await showing('file_browse', { mode });
  if (answer.ok && answer.value) takeFile(answer.value);
}

async function onDropEvent() {
  clearTimeout(dropTimer);
  hideOverlay();
  if (!(await mayTakeFile())) return;
  const answer = await showing('file_dropped');
  if (answer.ok && answer.value) takeFile(answer.value);
}

async function runFile() {
  const info = file.chosen;
  if (!info || isRunning()) return;
  clearError();
  const groupId = info.decrypt ? null : chosenGroupId();
  if (!info.decrypt && !groupId) {
    showError(T.CHOOSE_GROUP_ON_ENCRYPT);
    return;
  }
  file.run = 'running';
  file.runGroup = groupId;
  file.progress = { done: 0, total: 0 };
  file.statusText = T.STARTING;
  file.statusTone = '';
  drawFilePanel();
  pollTimer = setInterval(pollProgress, PROGRESS_POLL_MS);
  const answer = await quiet('file_run', { groupId });
  clearInterval(pollTimer);
  file.progress = null;
  if (answer.ok) {
    const result = answer.value;
    file.result = result;
    file.run = 'done';
    file.statusTone = 'success';
    file.statusText =
      (result.decrypted
        ? T.savedDecrypted(result.name, groupName(state.workspace, result.group_id, T.THE_CHOSEN_GROUP))
        : T.savedEncrypted(result.name, groupName(state.workspace, file.runGroup, T.THE_CHOSEN_GROUP))) +
      (result.timing !== null && result.timing !== undefined ? T.testBuildTiming(result.timing) : '');
    if (!info.decrypt && file.runGroup) writeStored(LAST_GROUP_KEY, file.runGroup);
    drawFilePanel();
    await refreshStatus();
    return;
  }
  file.run = 'ready';
  const code = errorCode(answer.error);
  file.statusTone = 'failed';
  file.statusText = code === 'cancelled' ? T.CANCELLED_NOTHING_SAVED : T.NOTHING_SAVED;
  drawFilePanel();
  if (code === 'cancelled') return;
  showError(errorMessage(answer.error));
  if (code === 'login_required' || code === 'not_signed_in') await hooks.refreshSession();
  else if (code === 'engine_unavailable') await hooks.chooseView();
}

async function pollProgress() {
  const progress = await silent('file_progress');
  if (!progress || !isRunning()) return;
  if (!showFileProgress(file, progress, T, '.file-card')) drawFilePanel();
}

// Dragging files over the window.
const accepting = () => state.view === 'main' && !isRunning() && filesAllowed();

function hideOverlay() {
  $('#drop-overlay').hidden = true;
  for (const zone of document.querySelectorAll('.file-zone.highlight')) zone.classList.remove('highlight');
}

function installDrag() {
  let acceptedAtDrop = false;
  watchFileDrags({
    enter: () => {
      if (accepting()) $('#drop-overlay').hidden = false;
    },
    over: (event) => {
      const ok = accepting();
      const under = ok ? event.target.closest?.('.file-zone') : null;
      for (const zone of document.querySelectorAll('.file-zone')) zone.classList.toggle('highlight', zone === under);
      return ok ? 'copy' : 'none';
    },
    leave: () => {
      acceptedAtDrop = accepting();
      hideOverlay();
    },
    drop: async (files) => {
      if (!acceptedAtDrop) {
        await mayTakeFile();
        return;
      }
      if (files.length !== 1) {
        showError(T.ONE_FILE);
        return;
      }
      if (!canPostFileDrop()) {
        showError(T.NO_DROP_HANDOVER);
        return;
      }
      postFileDrop(files);
      clearTimeout(dropTimer);
      dropTimer = setTimeout(() => showError(T.DROP_LOST), DROP_WAIT_MS);
    },
  });
}

export function installFilePanel() {
  $('#browse-encrypt').addEventListener('click', () => browse('encrypt'));
  $('#browse-decrypt').addEventListener('click', () => browse('decrypt'));
  window.addEventListener('velmir-file-drop', onDropEvent);
  installDrag();
  hooks.drawFilePanel = drawFilePanel;
}
