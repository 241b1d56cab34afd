// The tools panel of the Dock: text and one file at a time, for the signed-in account.
import { call, canPostFileDrop, postFileDrop } from '../core.js';
import { renderLatency } from '../latency.js';
import { $, $$, el, applyTexts, whileBusy } from '../shared/dom.js';
import { DropDown } from '../shared/dropdown.js';
import { watchFileDrags } from '../shared/file-drags.js';
import { fileCardTop, fileRunLines, showFileProgress } from '../shared/file-card.js';
import { errorCode, errorText } from '../shared/errors.js';
import { copyText } from '../shared/clipboard.js';
import { utf8Length, sizeText, TEXT_LIMIT_BYTES, FILE_LIMIT_BYTES } from '../shared/format.js';
import { readStored, writeStored, LAST_GROUP_KEY } from '../shared/storage.js';
import T from './texts.js';
import { toolsPicker, usable, placeList, panelHeight, shouldReportHeight, workspaceStale } from './logic.js';

export const COPIED_MS = 1500;
export const MEASURE_DEBOUNCE_MS = 25;
export const PROGRESS_POLL_MS = 250;

const page = {
  workspace: null,
  loadedAt: null,
  refreshing: null,
  tab: 'encrypt',
  section: 'loading',
  choice: { project: null, group: null },
  lastHeight: null,
};
const file = { chosen: null, run: 'ready', result: null, runGroup: null, statusText: '', statusTone: '', progress: null };
let projectList;
let groupList;
let pollTimer;

const ignore = () => {};
const action = (name, value) => call('tools_action', value === undefined ? { action: name } : { action: name, value }).catch(ignore);

function showSection(name) {
  page.section = name;
  for (const section of $$('[data-section]')) section.hidden = section.dataset.section !== name;
}

function showError(text) {
  $('#error-line').textContent = text;
  $('#error-line').hidden = false;
}

function clearError() {
  $('#error-line').hidden = true;
  $('#error-line').textContent = '';
}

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

function drawPicker() {
  const p = toolsPicker({
    workspace: page.workspace,
    project: page.choice.project,
    group: page.choice.group,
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

function findGroup(groupId) {
  for (const project of page.workspace?.projects ?? []) {
    const group = (project.groups ?? []).find((g) => g.id === groupId);
    if (group) return { project, group };
  }
  return null;
}

const groupText = (groupId) => {
  const found = groupId ? findGroup(groupId) : null;
  return found ? T.groupInProject(found.group.name, found.project.name) : T.THE_CHOSEN_GROUP;
};

function selectTab(tab) {
  page.tab = tab;
  for (const button of $$('[role="tab"]')) {
    const selected = button.dataset.tab === tab;
    button.setAttribute('aria-selected', String(selected));
    button.tabIndex = selected ? 0 : -1;
  }
  for (const panel of $$('[role="tabpanel"]')) panel.hidden = panel.id !== `panel-${tab}`;
}

async function encrypt() {
  clearError();
  const groupId = page.choice.group;
  const text = $('#plain-input').value.trim();
  if (!groupId) return showError(T.CHOOSE_APPROVED_GROUP);
  if (!text) return showError(T.ENTER_TEXT);
  if (utf8Length(text) > TEXT_LIMIT_BYTES) return showError(T.TOO_MUCH_TEXT);
  const answer = await whileBusy($('#encrypt-button'), () => run('encrypt_text', { text, groupId }));
  if (!answer.ok) return undefined;
  $('#token-output').value = answer.value.token;
  const found = findGroup(groupId);
  $('#encrypt-hint').textContent = found ? T.encryptHint(found.group.name, found.project.name) : '';
  renderLatency($('#encrypt-latency'), answer.value.latency, 'encrypt', copyText);
  $('#encrypt-result').hidden = false;
  writeStored(LAST_GROUP_KEY, groupId);
  return undefined;
}

async function decrypt() {
  clearError();
  const token = $('#token-input').value.trim();
  if (!token) return showError(T.PASTE_FIRST);
  const answer = await whileBusy($('#decrypt-button'), () => run('decrypt_text', { token }));
  if (!answer.ok) return undefined;
  $('#plain-output').value = String(answer.value.text ?? '').trim();
  const found = findGroup(answer.value.group_id);
  $('#decrypt-hint').textContent = found ? T.decryptedFor(found.group.name, found.project.name) : T.DECRYPTED_FOR_MEMBER;
  renderLatency($('#decrypt-latency'), answer.value.latency, 'decrypt', copyText);
  $('#decrypt-result').hidden = false;
  return undefined;
}

function clearAll(focus) {
  for (const id of ['#plain-input', '#token-output', '#token-input', '#plain-output']) $(id).value = '';
  for (const id of ['#encrypt-result', '#decrypt-result']) $(id).hidden = true;
  for (const id of ['#encrypt-hint', '#decrypt-hint']) $(id).textContent = '';
  clearError();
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
    }, COPIED_MS);
  });
}

// The file card.
const isRunning = () => file.run === 'running';

function forgetFile() {
  if (isRunning()) return;
  file.chosen = null;
  file.result = null;
  file.statusText = '';
  file.run = 'ready';
  drawFile();
}

function fileLine(info) {
  const size = sizeText(info.size);
  if (info.decrypt) return T.fileToDecrypt(size);
  if (info.size > FILE_LIMIT_BYTES) return T.fileTooLarge(size);
  return T.fileToEncrypt(size);
}

function smallButton(text, className, onClick, label) {
  const b = el('button', { className: `button small ${className}`, text, attrs: { type: 'button' } });
  if (label) {
    b.setAttribute('aria-label', label);
    b.title = label;
  }
  b.addEventListener('click', onClick);
  return b;
}

function drawFile() {
  const slot = $('#file-slot');
  const info = file.chosen;
  slot.replaceChildren();
  if (!info) return;
  const card = el('div', { className: 'file-card', attrs: { 'data-state': file.run } });
  const top = fileCardTop(info, fileLine(info));
  if (!isRunning()) top.append(smallButton(T.REMOVE, 'ghost remove', forgetFile, T.REMOVE_LABEL));
  card.append(top, ...fileRunLines(file, T.FILE_PROGRESS_LABEL));
  const actions = el('div', { className: 'actions' });
  if (file.run === 'ready') {
    const start = smallButton(info.decrypt ? T.DECRYPT_FILE : T.ENCRYPT_FILE, 'primary start', runFile);
    start.disabled = !info.decrypt && (info.size > FILE_LIMIT_BYTES || !page.choice.group);
    actions.append(start);
  }
  if (isRunning()) actions.append(smallButton(T.CANCEL, '', () => call('file_cancel').catch(ignore)));
  if (file.run === 'done') actions.append(smallButton(T.SHOW_IN_FOLDER, '', () => run('file_reveal')));
  if (actions.children.length > 0) card.append(actions);
  slot.append(card);
}

function mayTakeFile() {
  if (page.section !== 'tools') {
    showError(T.SIGN_IN_FIRST);
    return false;
  }
  if (isRunning()) {
    showError(T.FILE_BUSY);
    return false;
  }
  return true;
}

function takeFile(info) {
  file.chosen = info;
  file.run = 'ready';
  file.result = null;
  file.statusText = '';
  selectTab(info.decrypt ? 'decrypt' : 'encrypt');
  drawFile();
}

async function browse() {
  clearError();
  if (!mayTakeFile()) return;
  const answer = await run('file_browse', { mode: page.tab });
  if (answer.ok && answer.value) {
    takeFile(answer.value);
    $('#file-slot .start')?.focus();
  }
}

async function onFileDrop() {
  await refresh();
  clearError();
  if (!mayTakeFile()) return;
  const answer = await run('file_dropped');
  if (!answer.ok || !answer.value) return;
  const info = answer.value;
  takeFile(info);
  if (info.start_for && !info.decrypt) {
    const found = findGroup(info.start_for);
    if (!found || !usable(found.group)) {
      showError(T.CANNOT_ENCRYPT_FOR_GROUP);
      return;
    }
    page.choice = { project: found.project.id, group: found.group.id };
    drawPicker();
    await runFile();
    return;
  }
  $('#file-slot .start')?.focus();
}

async function runFile() {
  const info = file.chosen;
  if (!info || isRunning()) return;
  clearError();
  const groupId = info.decrypt ? null : page.choice.group;
  if (!info.decrypt && !groupId) {
    showError(T.CHOOSE_APPROVED_GROUP);
    return;
  }
  file.run = 'running';
  file.runGroup = groupId;
  file.progress = { done: 0, total: 0 };
  file.statusText = T.STARTING;
  file.statusTone = '';
  drawFile();
  pollTimer = setInterval(pollProgress, PROGRESS_POLL_MS);
  let answer;
  try {
    answer = { ok: true, value: await call('file_run', { groupId }) };
  } catch (error) {
    answer = { ok: false, error };
  }
  clearInterval(pollTimer);
  file.progress = null;
  if (answer.ok) {
    const result = answer.value;
    file.result = result;
    file.run = 'done';
    file.statusTone = 'success';
    file.statusText =
      (result.decrypted ? T.savedDecrypted(result.name, groupText(result.group_id)) : T.savedEncrypted(result.name, groupText(groupId))) +
      (result.timing !== null && result.timing !== undefined ? T.testBuildTiming(result.timing) : '');
    if (!info.decrypt && groupId) writeStored(LAST_GROUP_KEY, groupId);
    drawFile();
    return;
  }
  file.run = 'ready';
  const code = errorCode(answer.error);
  file.statusTone = 'failed';
  file.statusText = code === 'cancelled' ? T.CANCELLED_NOTHING_SAVED : T.NOTHING_SAVED;
  drawFile();
  if (code === 'cancelled') return;
  if (code === 'login_required' || code === 'not_signed_in') signedOut();
  else showError(errorText(answer.error, T));
}

function showProgress(progress) {
  if (!showFileProgress(file, progress, T, '#file-slot')) drawFile();
}

async function pollProgress() {
  let progress;
  try {
    progress = await call('file_progress');
  } catch {
    return;
  }
  if (progress && isRunning()) showProgress(progress);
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
      clearError();
      if (!mayTakeFile()) return;
      if (files.length !== 1) showError(T.ONE_FILE);
      else if (!canPostFileDrop()) showError(T.USE_CHOOSE);
      else postFileDrop(files);
    },
  });
}

function install() {
  applyTexts(T);
  const drawAndRedraw = () => drawPicker();
  projectList = new DropDown({
    button: $('#project-button'),
    list: $('#project-list'),
    placeholder: T.CHOOSE,
    place: placeFloating,
    onChange: (value) => {
      page.choice = { project: value, group: null };
      drawAndRedraw();
    },
  });
  groupList = new DropDown({
    button: $('#group-button'),
    list: $('#group-list'),
    placeholder: T.CHOOSE,
    place: placeFloating,
    onChange: (value) => {
      page.choice.group = value;
      drawAndRedraw();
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
      if (progress?.running && isRunning()) showProgress(progress);
    } catch {
      // a failed poll is skipped
    }
  });
  window.addEventListener('velmir-tools-hidden', () => clearAll(false));
  window.addEventListener('velmir-file-drop', onFileDrop);
  installDrag();
  const inner = $('#inner');
  new ResizeObserver(measureSoon).observe(inner);
  new MutationObserver(measureSoon).observe(inner, { subtree: true, childList: true, attributes: true, attributeFilter: ['hidden'] });
}

install();
selectTab('encrypt');
refresh();
action('loaded');
measureSoon();
