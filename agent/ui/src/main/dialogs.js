// The Diagnose and Reset dialogs.
import { $, el, whileBusy, textWithCommands } from '../shared/dom.js';
import { localDateTime } from '../shared/format.js';
import { writeStored, SETUP_PENDING_KEY } from '../shared/storage.js';
import T from './texts.js';
import { resetAllowed, sessionMethod, recentBrowserSignIn } from './logic.js';
import { diagnose, verdict, reportText, eventLine } from './diagnose.js';
import { state, hooks, quiet, clearError, copyWithToast, refreshStatus, errorMessage, errorCode } from './page.js';
import { showView, showSignInNotice, browserSignIn } from './views.js';
import { clearTexts } from './text-tabs.js';
import { forgetFile } from './file-panel.js';

let held = null; // {result, checks, steps, resettable}

const dialogOpen = (dialog) => dialog.open;

function openModal(dialog) {
  if (!dialog.open) dialog.showModal();
}

async function runCheck() {
  $('#diagnose-checking').hidden = false;
  $('#diagnose-verdict').textContent = '';
  $('#diagnose-result').hidden = true;
  $('#diagnose-reset').hidden = true;
  $('#diagnose-again').disabled = true;
  $('#diagnose-copy').disabled = true;
  const answer = await quiet('diagnose');
  $('#diagnose-checking').hidden = true;
  $('#diagnose-again').disabled = false;
  if (!answer.ok) {
    held = null;
    $('#diagnose-verdict').textContent = errorMessage(answer.error);
    return;
  }
  const result = answer.value;
  held = { result, ...diagnose(result, { signedIn: Boolean(state.session?.signed_in) }) };
  $('#diagnose-copy').disabled = false;
  drawResult();
  await refreshStatus();
}

function drawResult() {
  const { checks, steps, resettable, result } = held;
  $('#diagnose-verdict').textContent = verdict(checks);
  $('#diagnose-checks').replaceChildren(
    ...checks.map((c) =>
      el('li', { className: `check ${c.mark}` }, [
        el('span', { className: 'mark', text: T.MARKS[c.mark], attrs: { 'aria-hidden': 'true' } }),
        el('div', {}, [el('p', { className: 'check-title', text: c.title }), el('p', { className: 'check-text' }, textWithCommands(c.text, T.COMMANDS))]),
      ]),
    ),
  );
  $('#diagnose-steps-block').hidden = steps.length === 0;
  $('#diagnose-steps').replaceChildren(...steps.map((s) => el('li', {}, textWithCommands(s, T.COMMANDS))));
  const events = Array.isArray(result.events) ? result.events : [];
  $('#diagnose-log-block').hidden = events.length === 0;
  $('#diagnose-log').textContent = events.map((e) => eventLine(e, localDateTime)).join('\n');
  $('#diagnose-reset').hidden = !resettable;
  $('#diagnose-result').hidden = false;
}

export function openDiagnose() {
  clearError();
  const dialog = $('#diagnose-dialog');
  openModal(dialog);
  $('#diagnose-close').focus();
  return runCheck();
}

function closeDiagnose() {
  $('#diagnose-dialog').close();
}

// The Reset dialog.
function resetButtonState() {
  const ok = resetAllowed({
    ticked: $('#reset-understand').checked,
    confirmation: $('#reset-confirmation').value,
    password: $('#reset-password').value,
    recentBrowserSignIn: recentBrowserSignIn(state.session),
  });
  $('#reset-submit').disabled = !ok;
  $('#reset-confirmed').hidden = !recentBrowserSignIn(state.session);
  return ok;
}

function hideResetError() {
  $('#reset-error').hidden = true;
  $('#reset-error-diagnose').hidden = true;
}

export function openReset() {
  hideResetError();
  $('#reset-understand').checked = false;
  $('#reset-confirmation').value = '';
  $('#reset-password').value = '';
  const method = sessionMethod(state.session);
  $('#reset-social').hidden = !method;
  $('#reset-confirm-social').textContent = method === 'github' ? T.CONFIRM_GITHUB : T.CONFIRM_GOOGLE;
  $('#reset-password-label').textContent = method ? T.PASSWORD_IF_ANY : T.YOUR_PASSWORD;
  resetButtonState();
  openModal($('#reset-dialog'));
  $('#reset-understand').focus();
}

function closeReset() {
  $('#reset-password').value = '';
  $('#reset-dialog').close();
}

async function submitReset() {
  if (!resetButtonState()) return;
  clearError();
  hideResetError();
  const confirmation = $('#reset-confirmation').value.trim();
  const answer = await whileBusy($('#reset-submit'), () =>
    quiet('reset_identity', { confirmation, password: $('#reset-password').value }),
  );
  $('#reset-password').value = '';
  resetButtonState();
  if (!answer.ok) {
    const code = errorCode(answer.error);
    if (code !== 'cancelled') {
      $('#reset-error-text').textContent = errorMessage(answer.error);
      $('#reset-error-diagnose').hidden = code !== 'reset_failed';
      $('#reset-error').hidden = false;
    }
    await refreshStatus();
    return;
  }
  closeReset();
  writeStored(SETUP_PENDING_KEY, '1');
  state.workspace = undefined;
  clearTexts();
  forgetFile();
  state.session = undefined;
  await refreshStatus();
  showSignInNotice(T.RESET_DONE);
  showView('signin');
}

// "Reset this device…" in Diagnose.
function resetFromDiagnose() {
  closeDiagnose();
  if (state.session?.signed_in) {
    if (state.view === 'main') hooks.selectTab('settings');
    openReset();
  } else {
    showSignInNotice(T.SIGN_IN_THEN_RESET);
    showView('signin');
  }
}

export function installDialogs() {
  $('#reset-points').replaceChildren(
    ...T.RESET_POINTS.map(([bold, rest]) => el('li', {}, [el('b', { text: bold }), document.createTextNode(rest)])),
  );
  $('#diagnose-close').addEventListener('click', closeDiagnose);
  $('#diagnose-again').addEventListener('click', runCheck);
  $('#diagnose-copy').addEventListener('click', () => {
    if (!held) return undefined;
    return copyWithToast(reportText({ result: held.result, appInfo: state.appInfo, now: new Date(), checks: held.checks, steps: held.steps }), T.LABEL_REPORT);
  });
  $('#diagnose-reset').addEventListener('click', resetFromDiagnose);
  for (const id of ['#reset-understand', '#reset-confirmation', '#reset-password']) {
    $(id).addEventListener('input', resetButtonState);
    $(id).addEventListener('change', resetButtonState);
  }
  $('#reset-cancel').addEventListener('click', closeReset);
  $('#reset-submit').addEventListener('click', submitReset);
  $('#reset-error-diagnose').addEventListener('click', () => {
    closeReset();
    openDiagnose();
  });
  $('#reset-confirm-social').addEventListener('click', async (event) => {
    const method = sessionMethod(state.session);
    if (!method) return;
    await whileBusy(event.currentTarget, () => browserSignIn(method));
    resetButtonState();
  });
  // Escape closes the Reset dialog when it is open, else Diagnose; the dialogs' own cancel is
  // replaced by that rule.
  for (const dialog of [$('#diagnose-dialog'), $('#reset-dialog')]) {
    dialog.addEventListener('cancel', (event) => event.preventDefault());
  }
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    if (dialogOpen($('#reset-dialog'))) closeReset();
    else if (dialogOpen($('#diagnose-dialog'))) closeDiagnose();
  });
  hooks.openDiagnose = openDiagnose;
  hooks.openReset = openReset;
}
