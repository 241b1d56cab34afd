// The Encrypt and Decrypt tabs: the project and group picker, the two text actions with their
// result cards, and the byte counter.
import { $, whileBusy } from '../shared/dom.js';
import { DropDown } from '../shared/dropdown.js';
import { utf8Length, byteCountText } from '../shared/format.js';
import { readStored, LAST_GROUP_KEY } from '../shared/storage.js';
import { textActions } from '../features/text.js';
import { textOverLimit } from '../features/limits.js';
import T from './texts.js';
import { mainPicker } from './logic.js';
import { state, hooks, showing, showError, clearError, copyWithToast, refreshStatus, loadWorkspace } from './page.js';

const choice = { project: null, group: null };
let projectList;
let groupList;

// The group chosen in the Encrypt tab's picker, or null.
export function chosenGroupId() {
  return choice.group;
}

const { encrypt, decrypt } = textActions({
  ask: showing,
  showError,
  clearError,
  groupId: chosenGroupId,
  workspace: () => state.workspace,
  custody: () => state.status?.custody,
  afterSuccess: refreshStatus,
});

export function drawPicker() {
  const p = mainPicker({
    workspace: state.workspace,
    failed: state.workspaceFailed,
    project: choice.project,
    group: choice.group,
    lastGroup: readStored(LAST_GROUP_KEY),
  });
  $('#picker-failed').hidden = p.mode !== 'failed';
  $('#picker-empty').hidden = p.mode !== 'empty';
  $('#picker').hidden = p.mode !== 'picker';
  if (p.mode !== 'picker') {
    choice.project = null;
    choice.group = null;
  } else {
    choice.project = p.project;
    choice.group = p.group;
    projectList.setEntries(p.projects, p.project);
    groupList.setEntries(p.groups, p.group);
    const hint = $('#picker-hint');
    hint.textContent = p.hint;
    hint.classList.toggle('warning', p.hintWarn);
  }
  hooks.drawFilePanel();
}

export function updateCounter() {
  const text = $('#plain-input').value;
  const counter = $('#plain-counter');
  const bytes = utf8Length(text);
  counter.textContent = text ? T.textCounter(byteCountText(bytes)) : '';
  counter.classList.toggle('over', textOverLimit(bytes));
}

export function clearEncrypt() {
  $('#plain-input').value = '';
  $('#token-output').value = '';
  $('#encrypt-result').hidden = true;
  updateCounter();
}

export function clearDecrypt() {
  $('#token-input').value = '';
  $('#plain-output').value = '';
  $('#decrypt-result').hidden = true;
}

// Empties every text field and result (sign-out, reset).
export function clearTexts() {
  clearEncrypt();
  clearDecrypt();
}

const ctrlEnter = (action) => (event) => {
  if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
    event.preventDefault();
    action();
  }
};

export function installTextTabs() {
  projectList = new DropDown({
    button: $('#project-button'),
    list: $('#project-list'),
    placeholder: T.CHOOSE,
    onChange: (value) => {
      choice.project = value;
      choice.group = null;
      drawPicker();
    },
  });
  groupList = new DropDown({
    button: $('#group-button'),
    list: $('#group-list'),
    placeholder: T.CHOOSE,
    onChange: (value) => {
      choice.group = value;
      drawPicker();
    },
  });
  $('#picker-retry').addEventListener('click', (e) => whileBusy(e.currentTarget, loadWorkspace));
  $('#picker-check').addEventListener('click', (e) => whileBusy(e.currentTarget, loadWorkspace));
  $('#plain-input').addEventListener('input', updateCounter);
  $('#plain-input').addEventListener('keydown', ctrlEnter(encrypt));
  $('#token-input').addEventListener('keydown', ctrlEnter(decrypt));
  $('#encrypt-button').addEventListener('click', encrypt);
  $('#decrypt-button').addEventListener('click', decrypt);
  // "Clear" also forgets the chosen file, unless it is being run.
  $('#encrypt-clear').addEventListener('click', () => {
    clearEncrypt();
    hooks.forgetFile();
  });
  $('#decrypt-clear').addEventListener('click', () => {
    clearDecrypt();
    hooks.forgetFile();
  });
  $('#token-copy').addEventListener('click', () => copyWithToast($('#token-output').value, T.LABEL_PROTECTED_TEXT));
  $('#plain-copy').addEventListener('click', () => copyWithToast($('#plain-output').value, T.LABEL_TEXT));
  hooks.drawPicker = drawPicker;
}
