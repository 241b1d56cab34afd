// The tools panel of the Dock: text and one file at a time, for the signed-in account.
import { call } from '../core.js';
import { COPIED_FOR_MS } from '../latency.js';
import { $, $$, el, applyTexts } from '../shared/dom.js';
import { DropDown } from '../shared/dropdown.js';
import { watchFileDrags } from '../shared/file-drags.js';
import { fileCardTop, fileRunLines } from '../shared/file-card.js';
import { errorCode, errorText } from '../shared/errors.js';
import { copyText } from '../shared/clipboard.js';
import { readStored, LAST_GROUP_KEY } from '../shared/storage.js';
import { markTab, tabInAddress, onPageReloaded } from '../shared/tabs.js';
import { createTypeAhead } from '../shared/type-ahead.js';
import { textActions } from '../features/text.js';
import { createFileRun } from '../features/file-run.js';
import { createFileChoice, handOverDrop } from '../features/file-choice.js';
import { findGroup } from '../features/groups.js';
import T from './texts.js';
import { toolsPicker, usable, placeList, panelHeight, shouldReportHeight, workspaceStale } from './logic.js';

export const MEASURE_DEBOUNCE_MS = 25;

const page = {
  workspace: null,
  loadedAt: null,
  refreshing: null,
  tab: 'encrypt',
  section: 'loading',
  choice: { project: null, group: null },
  lastHeight: null,
};
let projectList;
let groupList;
// The panel shows while its page still asks who is signed in.
const typeAhead = createTypeAhead();

const ignore = () => {};
const action = (name, value) => call('tools_action', value === undefined ? { action: name } : { action: name, value }).catch(ignore);

function showSection(name) {
  page.section = name;
  for (const section of $$('[data-section]')) section.hidden = section.dataset.section !== name;
  // The files named while signed out were named for that moment.
  if (name === 'tools') showSignedOutNote('');
  if (name === 'loading') typeAhead.hold();
  // Signed out: nothing to type into; the tools section lets them go once its field has the caret.
  else if (name === 'signed-out') typeAhead.release();
}

// At the panel's tallest its content scrolls under the file row: what the panel adds is brought
// into sight above that row, whose height follows its font, with a little room to spare (a scroll
// lands on whole pixels).
function bringIntoSight(node) {
  $('#body').style.scrollPaddingBottom = `${Math.ceil($('.drop-line').getBoundingClientRect().height) + 4}px`;
  node.scrollIntoView({ block: 'nearest' });
}

// A line of text that shows while it has some, brought into sight when it comes.
function setLine(selector, text) {
  $(selector).textContent = text;
  $(selector).hidden = !text;
  if (text) bringIntoSight($(selector));
}

const showError = (text) => setLine('#error-line', text);
// Signed out, the files that came are named under the sign-in button.
const showSignedOutNote = (text) => {
  $('#signed-out-note').textContent = text;
  $('#signed-out-note').hidden = !text;
};
const clearError = () => setLine('#error-line', '');
// The files the agent did not take: apart from the error line, which a run clears as it starts.
const showNote = (text) => setLine('#note-line', text);
const clearNote = () => setLine('#note-line', '');

function signedOut() {
  page.workspace = null;
  page.loadedAt = null;
  showSection('signed-out');
}

// The tools wrapper: signed-out codes switch to the signed-out section, others show the error.
async function run(cmd, args = {}) {
  try {
    return { ok: true, value: await call(cmd, args) };
  } catch (error) {
    const code = errorCode(error);
    if (code === 'login_required' || code === 'not_signed_in') signedOut();
    else showError(errorText(error, T));
    return { ok: false, error };
  }
}

// Calls whose failure the caller reads itself.
async function quiet(cmd, args = {}) {
  try {
    return { ok: true, value: await call(cmd, args) };
  } catch (error) {
    return { ok: false, error };
  }
}

function focusField() {
  (page.tab === 'encrypt' ? $('#plain-input') : $('#token-input')).focus();
}

async function doRefresh() {
  if (!page.workspace) showSection('loading');
  let session;
  try {
    session = await call('session_info');
  } catch {
    session = null;
  }
  if (!session?.signed_in) {
    signedOut();
    return;
  }
  if (!page.workspace || workspaceStale(page.loadedAt, Date.now())) {
    try {
      page.workspace = await call('workspace');
      page.loadedAt = Date.now();
    } catch (error) {
      const code = errorCode(error);
      if (code === 'login_required' || code === 'not_signed_in') {
        signedOut();
        return;
      }
      showError(errorText(error, T));
    }
  }
  drawPicker();
  showSection('tools');
  focusField();
  typeAhead.release();
}

// A second request while one runs joins the running one.
function refresh() {
  if (!page.refreshing) {
    page.refreshing = doRefresh().finally(() => {
      page.refreshing = null;
    });
  }
  return page.refreshing;
}

// `picked`: a group to select outright, ahead of the last group used.
function drawPicker(picked = null) {
  const p = toolsPicker({
    workspace: page.workspace,
    project: page.choice.project,
    group: page.choice.group,
    picked,
    lastGroup: readStored(LAST_GROUP_KEY),
  });
  $('#picker').hidden = p.mode !== 'picker';
  const hint = $('#picker-hint');
  hint.textContent = p.hint;
  hint.hidden = !p.hint;
  $('#encrypt-button').disabled = p.mode !== 'picker';
  if (p.mode === 'picker') {
    page.choice = { project: p.project, group: p.group };
    projectList.setEntries(p.projects, p.project);
    groupList.setEntries(p.groups, p.group);
  } else page.choice = { project: null, group: null };
  drawFile();
}

function selectTab(tab) {
  page.tab = tab;
  markTab(tab);
}

const { encrypt, decrypt } = textActions({
  ask: run,
  showError,
  clearError,
  groupId: () => page.choice.group,
  workspace: () => page.workspace,
  // At the panel's tallest the result may start below its edge: it is brought into sight.
  afterSuccess: () => bringIntoSight($(page.tab === 'encrypt' ? '#encrypt-result' : '#decrypt-result')),
});

function clearAll(focus) {
  typeAhead.forget();
  for (const id of ['#plain-input', '#token-output', '#token-input', '#plain-output']) $(id).value = '';
  for (const id of ['#encrypt-result', '#decrypt-result']) $(id).hidden = true;
  for (const id of ['#encrypt-hint', '#decrypt-hint']) $(id).textContent = '';
  clearError();
  clearNote();
  showSignedOutNote('');
  forgetFile();
  if (focus) focusField();
}

function copyButton(button, field) {
  let timer;
  button.addEventListener('click', async () => {
    const text = field.value;
    if (!text) return;
    if (!(await copyText(text))) {
      showError(T.CLIPBOARD_FAILED);
      return;
    }
    button.textContent = T.COPIED;
    clearTimeout(timer);
    timer = setTimeout(() => {
      button.textContent = T.COPY;
    }, COPIED_FOR_MS);
  });
}

// The file card.
const fileRun = createFileRun({
  ask: quiet,
  poll: (cmd) => call(cmd).catch(() => undefined),
  draw: () => drawFile(),
  scope: '#file-slot',
  showKind: selectTab,
  workspace: () => page.workspace,
  clearError,
  showError,
  savedEncrypted: T.savedEncrypted,
  noGroupText: T.CHOOSE_APPROVED_GROUP,
  onFailure: (code, error) => {
    if (code === 'login_required' || code === 'not_signed_in') signedOut();
    else showError(errorText(error, T));
  },
});
const { file, isRunning } = fileRun;
const forgetFile = () => fileRun.forget();

function smallButton(text, className, onClick, label) {
  const b = el('button', { className: `button small ${className}`, text, attrs: { type: 'button' } });
  if (label) {
    b.setAttribute('aria-label', label);
    b.title = label;
  }
  b.addEventListener('click', onClick);
  return b;
}

// The file and run state of the card last drawn: a card that changed is brought into sight.
let cardShown = { info: null, run: null };

function drawFile() {
  const slot = $('#file-slot');
  const info = file.chosen;
  slot.replaceChildren();
  const changed = cardShown.info !== info || cardShown.run !== file.run;
  cardShown = { info, run: file.run };
  if (!info) return;
  const card = el('div', { className: 'file-card', attrs: { 'data-state': file.run } });
  const top = fileCardTop(info, fileRun.cardLine(info, T.fileToEncrypt));
  if (!isRunning()) top.append(smallButton(T.REMOVE, 'ghost remove', forgetFile, T.REMOVE_LABEL));
  card.append(top, ...fileRunLines(file, T.FILE_PROGRESS_LABEL));
  const actions = el('div', { className: 'actions' });
  if (file.run === 'ready') {
    const start = smallButton(info.decrypt ? T.DECRYPT_FILE : T.ENCRYPT_FILE, 'primary start', () => fileRun.run(page.choice.group));
    start.disabled = fileRun.cannotStart(info, page.choice.group);
    actions.append(start);
  }
  if (isRunning()) actions.append(smallButton(T.CANCEL, '', () => call('file_cancel').catch(ignore)));
  if (file.run === 'done') actions.append(smallButton(T.SHOW_IN_FOLDER, '', () => run('file_reveal')));
  if (actions.children.length > 0) card.append(actions);
  slot.append(card);
  if (!changed) return;
  bringIntoSight(card);
  // The names of the files not taken stay in sight under it.
  if (!$('#note-line').hidden) bringIntoSight($('#note-line'));
}

function mayTakeFile() {
  clearError();
  if (page.section !== 'tools') {
    // Signed out, the error line is hidden with the tools: the reason shows under the sign-in
    // button.
    if (page.section === 'signed-out') showSignedOutNote(T.SIGN_IN_FIRST);
    else showError(T.SIGN_IN_FIRST);
    return false;
  }
  if (isRunning()) {
    showError(T.FILE_BUSY);
    return false;
  }
  return true;
}

const choice = createFileChoice({ mayTake: mayTakeFile, ask: run, take: fileRun.take });

async function browse() {
  if (await choice.browse(page.tab)) $('#file-slot .start')?.focus();
}

// Each file that comes to the panel (a launch's, a drop on the Dock) comes with an event of its
// own: they are read one at a time, so that one file is never taken twice.
let dropTurn = Promise.resolve();
function onFileDrop() {
  dropTurn = dropTurn.then(readFileDrop).catch(ignore);
}

// The agent's refusal of a file, as the panel words it: a name that holds the replacement
// character and is refused as unusable is one whose bytes the file manager lost before it handed
// the name over (the agent found no file under it), which the agent's message does not say.
const refusalText = ({ name, code, message }) => (code === 'bad_input' && String(name).includes('\uFFFD') ? T.NAME_NOT_PASSED : message);

// The files the agent named and did not take: those that came while it had another (or, with
// `waiting`, those that wait for a sign-in), then those it cannot take at all, by reason.
function notTakenNote(came, waiting = null) {
  const busy = waiting ?? came?.not_taken ?? [];
  const refused = came?.refused ?? [];
  const more = came?.more ?? 0;
  const parts = [];
  if (busy.length) {
    const counted = refused.length ? 0 : more;
    parts.push(waiting ? T.refused(busy, T.SIGN_IN_FIRST, counted) : T.notTaken(busy, counted));
  }
  const byReason = new Map();
  for (const file of refused) {
    const reason = refusalText(file);
    byReason.set(reason, [...(byReason.get(reason) ?? []), file.name]);
  }
  for (const [reason, names] of byReason) parts.push(T.refused(names, reason));
  if (more && refused.length) parts.push(T.moreNotTaken(more));
  return parts.join(' ');
}

// file_dropped for a file that came: a refusal the note already named with its reason (a missing
// file of a launch, a drop on the Dock that is no file) is not told twice.
function fetchCame(came) {
  const named = new Set((came?.refused ?? []).map((file) => file.code));
  return choice.takeDropped(async (cmd, args) => {
    const answer = await quiet(cmd, args);
    const code = answer.ok ? null : errorCode(answer.error);
    if (code === 'login_required' || code === 'not_signed_in') signedOut();
    else if (!answer.ok && !named.has(code)) showError(errorText(answer.error, T));
    return answer;
  });
}

async function readFileDrop() {
  await refresh();
  const intake = await quiet('file_intake');
  const came = intake.ok ? intake.value : null;
  if (page.section !== 'tools') {
    // Signed out: the panel takes no file, so none waits for another; every file that came is
    // named, those the agent could take with the sign-in as the reason. The agent learns the file
    // was seen, so that the next file that comes is taken.
    const fetched = came && !came.new_file ? null : await quiet('file_dropped');
    const waiting = [...(fetched?.ok && fetched.value ? [fetched.value.name] : []), ...(came?.not_taken ?? [])];
    showSignedOutNote(notTakenNote(came, waiting));
    return;
  }
  const note = notTakenNote(came);
  if (note) showNote(note);
  else if (came?.new_file) clearNote();
  // No new file: the agent only named files it did not take.
  if (came && !came.new_file) return;
  const info = await fetchCame(came);
  if (!info) return;
  if (info.start_for && !info.decrypt) {
    const found = findGroup(page.workspace, info.start_for);
    if (!found || !usable(found.group)) {
      showError(T.CANNOT_ENCRYPT_FOR_GROUP);
      return;
    }
    page.choice = { project: found.project.id, group: null };
    drawPicker(found.group.id);
    // Not waited for: a file that comes meanwhile is read, and named, while this one runs.
    fileRun.run(page.choice.group);
    return;
  }
  $('#file-slot .start')?.focus();
}

// Height reporting: the agent sizes the window to the panel.
let measureTimer;
function measureSoon() {
  clearTimeout(measureTimer);
  measureTimer = setTimeout(measure, MEASURE_DEBOUNCE_MS);
}

function measure() {
  const height = panelHeight($('#head').getBoundingClientRect().height, $('#inner').scrollHeight);
  if (!shouldReportHeight(height, page.lastHeight)) return;
  page.lastHeight = height;
  action('resize', String(height));
}

function placeFloating(list, button) {
  const rect = button.getBoundingClientRect();
  const place = placeList({ button: rect, windowWidth: window.innerWidth, windowHeight: window.innerHeight });
  list.style.left = `${place.left}px`;
  list.style.width = `${place.width}px`;
  list.style.maxHeight = `${place.maxHeight}px`;
  list.style.top = place.up ? '' : `${place.top}px`;
  list.style.bottom = place.up ? `${place.bottom}px` : '';
}

function installDrag() {
  const panel = $('#panel');
  watchFileDrags({
    enter: () => panel.classList.add('drag-over'),
    over: () => 'copy',
    leave: () => panel.classList.remove('drag-over'),
    drop: (files) => {
      if (!mayTakeFile()) return;
      const problem = handOverDrop(files, T.USE_CHOOSE);
      if (problem) showError(problem);
    },
  });
}

function install() {
  applyTexts(T);
  projectList = new DropDown({
    button: $('#project-button'),
    list: $('#project-list'),
    placeholder: T.CHOOSE,
    place: placeFloating,
    onChange: (value) => {
      page.choice = { project: value, group: null };
      drawPicker();
    },
  });
  groupList = new DropDown({
    button: $('#group-button'),
    list: $('#group-list'),
    placeholder: T.CHOOSE,
    place: placeFloating,
    onChange: (value) => {
      page.choice.group = value;
      drawFile();
    },
  });
  for (const button of $$('[role="tab"]')) {
    button.addEventListener('click', () => {
      clearError();
      selectTab(button.dataset.tab);
    });
  }
  $('#close').addEventListener('click', () => action('close'));
  $('#open-main').addEventListener('click', () => action('open_main'));
  $('#head').addEventListener('pointerdown', (event) => {
    if (event.button === 0 && !event.target.closest('button')) action('drag');
  });
  $('#encrypt-button').addEventListener('click', encrypt);
  $('#decrypt-button').addEventListener('click', decrypt);
  $('#encrypt-clear').addEventListener('click', () => clearAll(true));
  $('#decrypt-clear').addEventListener('click', () => clearAll(true));
  copyButton($('#token-copy'), $('#token-output'));
  copyButton($('#plain-copy'), $('#plain-output'));
  $('#choose-file').addEventListener('click', browse);
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      action('close');
    } else if (event.key === 'Enter' && (event.ctrlKey || event.metaKey) && page.section === 'tools') {
      event.preventDefault();
      if (page.tab === 'encrypt') encrypt();
      else decrypt();
    }
  });
  window.addEventListener('velmir-tools-shown', async () => {
    refresh();
    measureSoon();
    try {
      const progress = await call('file_progress');
      if (progress?.running && isRunning()) fileRun.showProgress(progress);
    } catch {
      // a failed poll is skipped
    }
  });
  window.addEventListener('velmir-tools-hidden', () => clearAll(false));
  window.addEventListener('velmir-file-drop', onFileDrop);
  onPageReloaded(async () => {
    showError(T.PAGE_RELOADED);
    // A file run the old page started goes on without it: the card comes back with it.
    await loadedOnce;
    if (page.section === 'tools') await fileRun.resume();
  });
  installDrag();
  // An open list is placed against its button: it follows the button when the panel scrolls.
  $('#body').addEventListener('scroll', () => {
    for (const list of [projectList, groupList]) if (list.isOpen()) placeFloating(list.list, list.button);
  });
  const inner = $('#inner');
  new ResizeObserver(measureSoon).observe(inner);
  new MutationObserver(measureSoon).observe(inner, { subtree: true, childList: true, attributes: true, attributeFilter: ['hidden'] });
}

let loaded;
const loadedOnce = new Promise((resolve) => {
  loaded = resolve;
});

install();
selectTab(tabInAddress() ?? 'encrypt');
refresh().finally(loaded);
action('loaded');
measureSoon();
