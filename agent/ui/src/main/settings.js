// The Settings tab: account, this device, Desktop Assist, the floating Dock, notices, Diagnose,
// Reset and About.
import { $, el, whileBusy } from '../shared/dom.js';
import { sessionTimeText, localDate, localDateTime } from '../shared/format.js';
import T from './texts.js';
import { initials, statusPill, deviceSummary, statusWord, custodyWord, appVersionText, diagnosticsText } from './logic.js';
import { groupViews } from '../features/groups.js';
import { state, hooks, showing, silent, toast, copyWithToast, refreshStatus, loadWorkspace } from './page.js';
import { showView, linkDevice } from './views.js';
import { clearTexts } from './text-tabs.js';
import { forgetFile } from './file-panel.js';

const present = (value) => value !== null && value !== undefined && value !== '';

function facts(list, rows) {
  list.replaceChildren(
    ...rows.filter(([, value]) => present(value)).flatMap(([label, value]) => [el('dt', { text: label }), el('dd', { text: String(value) })]),
  );
}

function drawAccountCard() {
  const name = state.workspace?.name || state.workspace?.email || state.session?.email || '';
  const email = state.workspace?.email || state.session?.email || '';
  $('#account-initials').textContent = initials(state);
  $('#account-name').textContent = name;
  const emailLine = $('#account-email');
  emailLine.textContent = email;
  emailLine.hidden = !(state.workspace?.name && email);
  const session = $('#account-session');
  session.hidden = !state.session?.signed_in;
  session.textContent = state.session?.signed_in ? T.sessionEndsIn(sessionTimeText(state.session.seconds_left)) : '';
}

function drawDeviceCard() {
  const pill = statusPill(state);
  $('#device-chip').textContent = pill.text;
  $('#device-chip').dataset.tone = pill.tone;
  $('#device-summary').textContent = deviceSummary(state);
  $('#device-groups').replaceChildren(
    ...groupViews(state.workspace).map(({ project, group }) => {
      const approved = group.device_status === 'APPROVED';
      return el('li', { className: 'group-line' }, [
        el('span', { text: T.groupLine(project.name, group.name) }),
        el('span', { className: 'chip', text: statusWord(group.device_status, 'settings'), attrs: { 'data-tone': approved ? 'ok' : 'warn' } }),
      ]);
    }),
  );
  const s = state.status;
  facts($('#device-facts'), [
    [T.DEVICE_ID, s?.device_id],
    [T.FINGERPRINT, s?.key_fingerprint],
    [T.KEY, present(s?.suite) ? T.keySuite(s.suite) : null],
    [T.KEY_KEPT_IN, present(s?.custody) ? custodyWord(s.custody) : null],
    [T.CERTIFICATE_UNTIL, typeof s?.certificate_not_after === 'number' ? localDate(s.certificate_not_after) : null],
  ]);
  $('#copy-fingerprint').hidden = !present(s?.key_fingerprint);
  $('#link-device').hidden = !(present(s?.device_id) && state.workspace && !state.workspace.device);
}

function assistWarning(a) {
  if (!a) return '';
  if (a.supported === false) return T.ASSIST_UNSUPPORTED;
  if (a.enabled && !a.running) return T.ASSIST_NOT_RUNNING;
  if (a.enabled && !a.shortcuts) return T.ASSIST_NO_SHORTCUTS;
  return '';
}

// The Desktop Assist chip tells the person's choice; the warning under the switches tells when it
// could not start. Where it cannot run at all, there is no choice to tell.
function assistChip(a) {
  if (a?.supported === false) return { text: T.ASSIST_CHIP_UNAVAILABLE, tone: 'neutral' };
  return a?.enabled ? { text: T.ON, tone: 'ok' } : { text: T.OFF, tone: 'neutral' };
}

function drawAssistCards() {
  const a = state.assist;
  const chip = (node, { text, tone }) => {
    node.textContent = text;
    node.dataset.tone = tone;
  };
  chip($('#assist-chip'), assistChip(a));
  chip($('#dock-chip'), a?.dock ? { text: T.ON, tone: 'ok' } : { text: T.OFF, tone: 'neutral' });
  $('#assist-enabled').checked = Boolean(a?.enabled);
  $('#assist-fallback').checked = Boolean(a?.copy_fallback);
  $('#assist-fallback').disabled = !a?.enabled;
  $('#dock-enabled').checked = Boolean(a?.dock);
  const warning = assistWarning(a);
  $('#assist-warning').textContent = warning;
  $('#assist-warning').hidden = !warning;
  const blocked = Array.isArray(a?.blocked_apps) ? a.blocked_apps : [];
  $('#assist-blocked').hidden = blocked.length === 0;
  $('#assist-blocked-list').replaceChildren(
    ...blocked.map((app) => {
      const again = el('button', { className: 'button small', text: T.SHOW_AGAIN, attrs: { type: 'button', 'aria-label': T.showAgainLabel(app) } });
      again.addEventListener('click', async () => {
        const answer = await whileBusy(again, () => showing('assist_unblock', { app }));
        if (answer.ok) state.assist = answer.value;
        drawAssistCards();
      });
      return el('li', { className: 'blocked-app' }, [el('span', { text: app }), again]);
    }),
  );
}

function drawNotices() {
  const notices = Array.isArray(state.workspace?.notices) ? state.workspace.notices : [];
  $('#card-notices').hidden = notices.length === 0;
  $('#notices').replaceChildren(
    ...notices.map((n) =>
      el('li', { className: 'notice-item' }, [
        el('p', { text: n.text ?? '' }),
        ...(present(n.created_at) ? [el('p', { className: 'field-hint', text: localDateTime(n.created_at) })] : []),
      ]),
    ),
  );
}

function drawAbout() {
  facts($('#about-facts'), [
    [T.ABOUT_APP, appVersionText(state.appInfo)],
    [T.ABOUT_SERVICE, state.status?.engine_version || T.NOT_REACHABLE],
  ]);
}

export function drawSettings() {
  drawAccountCard();
  drawDeviceCard();
  drawAssistCards();
  drawNotices();
  drawAbout();
}

export async function readAssistPrefs() {
  const answer = await showing('assist_prefs');
  if (answer.ok) state.assist = answer.value;
  drawAssistCards();
}

// Opening Settings: at once from what is held, then the Desktop Assist state, then status and
// workspace.
export async function openSettings() {
  drawSettings();
  await readAssistPrefs();
  await refreshStatus();
  await loadWorkspace();
  drawSettings();
}

async function setAssist(key, input) {
  const value = input.checked ? 'true' : 'false';
  input.disabled = true;
  const answer = await showing('assist_set', { [key]: value });
  input.disabled = false;
  if (answer.ok) state.assist = answer.value;
  drawAssistCards();
  if (answer.ok && key === 'enabled') toast(answer.value?.enabled ? T.TOAST_ASSIST_ON : T.TOAST_ASSIST_OFF);
}

async function signOut(button) {
  await whileBusy(button, () => showing('logout'));
  clearTexts();
  forgetFile();
  state.session = undefined;
  state.workspace = undefined;
  state.session = await silent('session_info');
  hooks.drawAccount();
  showView('signin');
}

export function installSettings() {
  $('#sign-out').addEventListener('click', (e) => signOut(e.currentTarget));
  $('#device-refresh').addEventListener('click', (e) =>
    whileBusy(e.currentTarget, async () => {
      await refreshStatus();
      await loadWorkspace();
      drawSettings();
    }),
  );
  $('#link-device').addEventListener('click', (e) => linkDevice(e.currentTarget));
  $('#copy-fingerprint').addEventListener('click', () => copyWithToast(state.status?.key_fingerprint, T.LABEL_FINGERPRINT));
  $('#assist-enabled').addEventListener('change', (e) => setAssist('enabled', e.currentTarget));
  $('#assist-fallback').addEventListener('change', (e) => setAssist('copyFallback', e.currentTarget));
  $('#dock-enabled').addEventListener('change', (e) => setAssist('dock', e.currentTarget));
  $('#settings-diagnose').addEventListener('click', () => hooks.openDiagnose());
  $('#settings-reset').addEventListener('click', () => hooks.openReset());
  $('#copy-diagnostics').addEventListener('click', () =>
    copyWithToast(diagnosticsText({ ...state, now: new Date() }), T.LABEL_DIAGNOSTICS),
  );
  window.addEventListener('focus', () => {
    if (state.view === 'main' && state.tab === 'settings') readAssistPrefs();
  });
  const drawAccountTexts = hooks.drawAccount;
  hooks.drawAccount = () => {
    drawAccountTexts();
    if (state.view === 'main' && state.tab === 'settings') drawAccountCard();
  };
  hooks.drawSettings = drawSettings;
}
