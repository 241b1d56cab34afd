// What the main page holds, its two command wrappers, the alert bar, the toast and the copy
// buttons. The page's parts register their drawing functions in `hooks`, so each part can ask
// for the others to be drawn again without importing them.
import { call } from '../core.js';
import { errorCode, errorText } from '../shared/errors.js';
import { copyText } from '../shared/clipboard.js';
import { $ } from '../shared/dom.js';
import { createTypeAhead } from '../shared/type-ahead.js';
import T from './texts.js';

export const TOAST_MS = 2500;
// Long enough to read that the window had to reload.
export const RELOADED_TOAST_MS = 10000;

// From the page's first moment: its window shows while the page still asks what to show.
export const typeAhead = createTypeAhead();

export const state = {
  appInfo: undefined,
  status: undefined,
  session: undefined,
  workspace: undefined,
  workspaceFailed: false,
  view: 'loading',
  tab: 'encrypt',
  assist: undefined,
};

const noop = async () => {};
export const hooks = {
  chooseView: noop,
  refreshSession: noop,
  drawBanner: noop,
  drawPill: noop,
  drawPicker: noop,
  drawSettings: noop,
  drawFilePanel: noop,
  forgetFile: noop,
  drawAccount: noop,
  openDiagnose: noop,
};

// Scrolls `node` into sight, below the top bar that keeps to the top of the window.
export function bringIntoSight(node) {
  const bar = $('#topbar');
  const below = bar.hidden ? 0 : Math.ceil(bar.getBoundingClientRect().height) + 12;
  document.documentElement.style.scrollPaddingTop = `${below}px`;
  node.scrollIntoView({ block: 'nearest' });
}

// The alert stays until it is dismissed or an action that starts by clearing it comes. It shows
// at the top of the page, which may be scrolled away from where the person acted.
export function showError(text) {
  $('#alert-text').textContent = text;
  $('#alert').hidden = false;
  bringIntoSight($('#alert'));
}

export function clearError() {
  $('#alert').hidden = true;
  $('#alert-text').textContent = '';
}

let toastTimer;
export function toast(text, ms = TOAST_MS) {
  const box = $('#toast');
  box.textContent = text;
  box.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    box.hidden = true;
  }, ms);
}

// The showing wrapper: an error is shown (as `text` words it) and the page reacts to the codes
// that say the session or the engine is gone. "not_configured" counts as no answer, silently.
export async function showing(cmd, args = {}, text = (error) => errorText(error, T)) {
  try {
    return { ok: true, value: await call(cmd, args) };
  } catch (error) {
    const code = errorCode(error);
    if (code === 'not_configured') return { ok: false, error };
    showError(text(error));
    if (code === 'login_required' || code === 'not_signed_in') await hooks.refreshSession();
    else if (code === 'engine_unavailable') await hooks.chooseView();
    return { ok: false, error };
  }
}

// The quiet wrapper: the caller decides what a failure means.
export async function quiet(cmd, args = {}) {
  try {
    return { ok: true, value: await call(cmd, args) };
  } catch (error) {
    return { ok: false, error };
  }
}

// Calls whose failure means only "no answer".
export async function silent(cmd, args = {}) {
  try {
    return await call(cmd, args);
  } catch {
    return undefined;
  }
}

// True when the text was copied.
export async function copyWithToast(text, label) {
  if (!text) return false;
  if (await copyText(text)) {
    toast(T.copiedToast(label));
    return true;
  }
  showError(T.CLIPBOARD_FAILED);
  return false;
}

export async function refreshStatus() {
  const answer = await quiet('get_status');
  state.status = answer.ok ? answer.value : undefined;
  hooks.drawPill();
  hooks.drawBanner();
  hooks.drawFilePanel();
  if (state.view === 'main' && state.tab === 'settings') hooks.drawSettings();
}

export async function loadWorkspace() {
  const answer = await quiet('workspace');
  if (answer.ok) {
    state.workspace = answer.value;
    state.workspaceFailed = false;
  } else state.workspaceFailed = true;
  hooks.drawPicker();
  hooks.drawPill();
  hooks.drawBanner();
  hooks.drawAccount();
  if (state.view === 'main' && state.tab === 'settings') hooks.drawSettings();
}

export const errorMessage = (error) => errorText(error, T);
export { errorCode };
