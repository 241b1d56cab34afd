// The file panel of the Encrypt and Decrypt tabs: the card of the chosen file in the zone of its
// kind, the checks before a file is taken, the drop overlay and the wait for a dropped file.
import { $, el } from '../shared/dom.js';
import { watchFileDrags } from '../shared/file-drags.js';
import { fileCardTop, fileRunLines } from '../shared/file-card.js';
import { createFileRun } from '../features/file-run.js';
import { createFileChoice, handOverDrop } from '../features/file-choice.js';
import { errorCode } from '../shared/errors.js';
import { groupName } from '../features/groups.js';
import T from './texts.js';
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
  bringIntoSight,
} from './page.js';

export const DROP_WAIT_MS = 4000;

let dropTimer;

// The tab of a file's zone.
const kindOf = (info) => (info?.decrypt ? 'decrypt' : 'encrypt');

const fileRun = createFileRun({
  ask: quiet,
  poll: silent,
  draw: () => drawFilePanel(),
  scope: '.file-card',
  showKind: (kind) => hooks.selectTab(kind),
  workspace: () => state.workspace,
  clearError,
  showError,
  savedEncrypted: T.savedEncrypted,
  noGroupText: T.CHOOSE_GROUP_ON_ENCRYPT,
  onSuccess: refreshStatus,
  onFailure: async (code, error) => {
    showError(errorMessage(error));
    if (code === 'login_required' || code === 'not_signed_in') await hooks.refreshSession();
    else if (code === 'engine_unavailable') await hooks.chooseView();
  },
});
const { file, isRunning } = fileRun;
export { isRunning };
export const forgetFile = () => fileRun.forget();
export const resumeFileRun = () => fileRun.resume();

const filesAllowed = () => state.status?.file_encryption !== false;

function encryptLine(size) {
  const group = chosenGroupId() ? groupName(state.workspace, chosenGroupId(), T.THE_CHOSEN_GROUP) : T.GROUP_ON_ENCRYPT_TAB;
  return T.fileToEncrypt(size, group);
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
    const here = info && kindOf(info) === kind;
    $(`#zone-${kind}-empty`).hidden = Boolean(here);
    zone.querySelector('.file-card')?.remove();
    if (here) zone.append(buildCard(info));
  }
}

function buildCard(info) {
  const card = el('div', { className: 'file-card', attrs: { 'data-state': file.run } });
  card.append(fileCardTop(info, fileRun.cardLine(info, encryptLine)), ...fileRunLines(file, T.FILE_PROGRESS_LABEL));
  const actions = el('div', { className: 'actions' });
  if (file.run === 'ready') {
    const start = button(info.decrypt ? T.DECRYPT_FILE : T.ENCRYPT_FILE, 'primary', () => fileRun.run(chosenGroupId()));
    start.disabled = fileRun.cannotStart(info, chosenGroupId());
    actions.append(start);
  }
  if (file.run === 'running') actions.append(button(T.CANCEL, '', () => silent('file_cancel')));
  if (file.run === 'done') {
    const another = button(T.CHOOSE_ANOTHER, '', () => choice.browse(kindOf(file.chosen)));
    actions.append(button(T.SHOW_IN_FOLDER, '', () => showing('file_reveal')), another);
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

const choice = createFileChoice({ mayTake: mayTakeFile, ask: showing, take: fileRun.take });

// The name of the file this page last handed over, which the agent's refusal does not carry.
let handedOver = null;

// A dropped file refused as unusable is one whose name the file manager could not pass on: the
// agent found no file under a name that holds replacement characters for its bytes (a drop
// refused for anything else is "not_a_file" or "file_io").
const droppedRefusal = (error) => (errorCode(error) === 'bad_input' ? T.nameNotPassed(handedOver) : errorMessage(error));

async function onDropEvent() {
  clearTimeout(dropTimer);
  hideOverlay();
  // The card of a file dropped anywhere on the window, with its start button.
  if (await choice.takeDropped((cmd, args) => showing(cmd, args, droppedRefusal))) bringIntoSight($('.file-card'));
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
      const problem = handOverDrop(files, T.NO_DROP_HANDOVER);
      if (problem) {
        showError(problem);
        return;
      }
      handedOver = files[0]?.name ?? null;
      clearTimeout(dropTimer);
      dropTimer = setTimeout(() => showError(T.DROP_LOST), DROP_WAIT_MS);
    },
  });
}

export function installFilePanel() {
  $('#browse-encrypt').addEventListener('click', () => choice.browse('encrypt'));
  $('#browse-decrypt').addEventListener('click', () => choice.browse('decrypt'));
  window.addEventListener('velmir-file-drop', onDropEvent);
  installDrag();
  hooks.drawFilePanel = drawFilePanel;
  hooks.forgetFile = forgetFile;
}
