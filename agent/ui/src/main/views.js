// The main page's views (loading, service, sign-in, set-up, pending, degraded, main), the view
// choice, the sign-in by password and in the browser, the device set-up, the top bar, the banner
// and the page's timers.
import { $, $$, el, whileBusy } from '../shared/dom.js';
import { readStored, writeStored, SETUP_PENDING_KEY } from '../shared/storage.js';
import T from './texts.js';
import { chooseView as pickView, statusPill, banner, initials, badgeText } from './logic.js';
import {
  state,
  hooks,
  typeAhead,
  showing,
  quiet,
  silent,
  showError,
  clearError,
  toast,
  copyWithToast,
  refreshStatus,
  loadWorkspace,
  errorMessage,
  errorCode,
} from './page.js';

export const SESSION_POLL_MS = 15000;
export const STATUS_POLL_MS = 30000;
export const WORKSPACE_POLL_MS = 120000;

// Where the keyboard starts in a view; the sign-in form chooses its field itself.
const FIRST_FOCUS = {
  service: '#service-retry',
  setup: '#device-name',
  pending: '#pending-continue',
  degraded: '#degraded-continue',
};

// Where keys typed while the page loaded go when a view puts the caret nowhere: the text of the
// tab that shows.
function typingField(view) {
  if (view !== 'main') return null;
  return { encrypt: $('#plain-input'), decrypt: $('#token-input') }[state.tab] ?? null;
}

// Showing the view that already shows (a timer's view choice) leaves the focus where it is.
export function showView(view) {
  const entering = view !== state.view;
  if (entering) document.activeElement?.blur?.();
  state.view = view;
  if (view === 'loading') typeAhead.hold();
  for (const section of $$('[data-view]')) section.hidden = section.dataset.view !== view;
  $('#topbar').hidden = view !== 'main';
  if (view === 'signin') {
    const email = $('#email');
    // Keys typed while the page loaded start in the email field: the account's email is not put
    // in their way.
    if (!email.value && state.session?.email && !typeAhead.pending) email.value = state.session.email;
    if (entering) (email.value ? $('#password') : email).focus();
  } else if (view === 'setup') {
    $('#setup-links-to').textContent = T.setupPointLink(state.session?.email || T.YOUR_ACCOUNT);
    $('#device-name').placeholder = state.appInfo?.computer_name || T.THIS_COMPUTER;
    $('#setup-steps').hidden = true;
  }
  if (entering && FIRST_FOCUS[view]) $(FIRST_FOCUS[view]).focus();
  if (view !== 'loading') typeAhead.release(typingField(view));
  hooks.drawBanner();
  hooks.drawFilePanel();
}

async function enterMain() {
  showView('main');
  hooks.selectTab(state.tab);
  await loadWorkspace();
}

// The view choice: status, then session, then the view they call for.
export async function chooseView() {
  const status = await quiet('get_status');
  state.status = status.ok ? status.value : undefined;
  drawPill();
  if (!status.ok) {
    showView('service');
    return;
  }
  state.session = await silent('session_info');
  hooks.drawAccount();
  const view = pickView({
    status: state.status,
    session: state.session,
    currentView: state.view,
    setupPending: readStored(SETUP_PENDING_KEY) === '1',
  });
  if (view === 'main' && state.view !== 'main') await enterMain();
  else if (view === 'main') {
    hooks.drawBanner();
    await loadWorkspace();
  } else showView(view);
}

// Reads the session again; a session that is gone moves the signed-in views to the sign-in form.
export async function refreshSession() {
  state.session = await silent('session_info');
  hooks.drawAccount();
  drawBanner();
  if (!state.session?.signed_in && ['main', 'setup', 'pending'].includes(state.view)) showView('signin');
}

export function drawPill() {
  const pill = statusPill(state);
  for (const node of [$('#status-pill'), $('#device-chip')]) {
    node.textContent = pill.text;
    node.dataset.tone = pill.tone;
  }
}

export function drawAccount() {
  $('#account-button').textContent = initials(state);
}

export function drawBanner() {
  const box = $('#banner');
  const b = banner(state);
  box.hidden = !b;
  if (!b) return;
  box.dataset.tone = b.tone;
  $('#banner-text').textContent = b.text;
  const button = $('#banner-button');
  button.hidden = !b.action;
  button.dataset.action = b.action ?? '';
  button.textContent = b.button ?? '';
}

// Links this device to the account ("Link it" and the Settings button).
export async function linkDevice(button) {
  clearError();
  const answer = await whileBusy(button, () => showing('register_device', { name: null }));
  if (!answer.ok) return;
  toast(T.TOAST_LINKED);
  await refreshStatus();
  await loadWorkspace();
}

async function signIn(event) {
  event.preventDefault();
  clearError();
  const email = $('#email').value.trim();
  const password = $('#password');
  if (!email || !password.value) {
    showError(T.ENTER_EMAIL_PASSWORD);
    // The keyboard goes where something is missing, the email first.
    (email ? password : $('#email')).focus();
    return;
  }
  const answer = await whileBusy($('#signin-button'), () => showing('login', { email, password: password.value }));
  password.value = '';
  if (answer.ok && answer.value?.signed_in) {
    state.session = answer.value;
    await afterSignIn();
  }
}

async function afterSignIn() {
  $('#signin-notice').hidden = true;
  showView('loading');
  await chooseView();
}

export function showSignInNotice(text) {
  const notice = $('#signin-notice');
  notice.textContent = text;
  notice.hidden = false;
}

// The box that explains the browser sign-in, with its buttons. The Reset dialog holds a copy
// without "Cancel".
function buildBrowserBox(box, withCancel) {
  const open = el('button', { className: 'button small primary', text: T.OPEN_IN_BROWSER, attrs: { type: 'button' } });
  const copy = el('button', { className: 'button small', text: T.COPY_SIGN_IN_LINK, attrs: { type: 'button' } });
  open.addEventListener('click', async () => {
    const answer = await showing('social_open');
    if (answer.ok && answer.value === false) showError(T.LINK_NOT_READY);
  });
  copy.addEventListener('click', async () => {
    const link = await silent('social_link');
    if (typeof link !== 'string' || !link) showError(T.LINK_NOT_READY);
    else await copyWithToast(link, T.LABEL_SIGN_IN_LINK);
  });
  const buttons = [open, copy];
  if (withCancel) {
    const cancel = el('button', { className: 'button small', text: T.CANCEL, attrs: { type: 'button' } });
    cancel.addEventListener('click', () => silent('social_cancel'));
    buttons.push(cancel);
  }
  box.replaceChildren(
    el('p', {}, [el('b', { text: T.BROWSER_BOLD }), document.createTextNode(T.BROWSER_AFTER_BOLD)]),
    el('p', { className: 'field-hint browser-help', text: T.BROWSER_HELP }),
    el('div', { className: 'actions' }, buttons),
  );
  box.setAttribute('role', 'status');
}

const browserBoxes = () => [$('#browser-box'), $('#reset-browser-box')];

// The browser sign-in with a provider. Resolves true when it signed in.
export async function browserSignIn(provider) {
  clearError();
  const controls = [$('#social-google'), $('#social-github'), $('#signin-button')];
  for (const c of controls) c.disabled = true;
  for (const box of browserBoxes()) box.hidden = false;
  // The box takes the place of the provider buttons, which cannot be used meanwhile.
  $('#social-block').classList.add('running');
  if (state.view === 'signin') $('#browser-box button').focus();
  const answer = await quiet('social_login', { provider });
  for (const box of browserBoxes()) box.hidden = true;
  $('#social-block').classList.remove('running');
  for (const c of controls) c.disabled = false;
  if (!answer.ok) {
    if (errorCode(answer.error) !== 'cancelled') showError(errorMessage(answer.error));
    return false;
  }
  state.session = answer.value;
  if (!answer.value?.signed_in) return false;
  $('#password').value = '';
  await afterSignIn();
  return true;
}

async function openLink(name) {
  clearError();
  const answer = await quiet('open_link', { link: name });
  if (!answer.ok) {
    showError(errorMessage(answer.error));
    return;
  }
  $('#link-opened').hidden = false;
}

// Fills what app_info tells: badge, links, social buttons, the settings file warning.
export function drawAppInfo() {
  const info = state.appInfo;
  const badge = badgeText(info?.build);
  $('#build-badge').hidden = !badge;
  $('#build-badge').textContent = badge ?? '';
  const links = Array.isArray(info?.links) ? info.links : [];
  const has = (name) => links.includes(name);
  $('#signup-line').hidden = !has('sign_up');
  $('#forgot-line').hidden = !has('forgot_password');
  $('#agree-line [data-link="terms"]').hidden = !has('terms');
  $('#agree-line [data-link="privacy"]').hidden = !has('privacy');
  $('#agree-and').hidden = !(has('terms') && has('privacy'));
  $('#agree-line').hidden = !(has('terms') || has('privacy'));
  // The provider buttons in the order the agent lists its providers, ahead of the browser box.
  const buttons = { google: $('#social-google'), github: $('#social-github') };
  const social = (Array.isArray(info?.social) ? info.social : []).filter((p) => Object.hasOwn(buttons, p));
  for (const [provider, button] of Object.entries(buttons)) button.hidden = !social.includes(provider);
  $('#browser-box').before(...new Set(social.map((p) => buttons[p])));
  $('#social-block').hidden = social.length === 0;
  if (info && info.settings_ok === false) showError(T.SETTINGS_MISTAKE);
}

function setStep(number, stepState) {
  $(`#setup-step-${number}`).dataset.state = stepState;
}

async function setUpDevice() {
  const button = $('#setup-button');
  await whileBusy(button, async () => {
    clearError();
    const name = $('#device-name').value.trim();
    $('#setup-steps').hidden = false;
    setStep(1, 'active');
    setStep(2, 'waiting');
    const created = await quiet('create_identity');
    if (!created.ok && errorCode(created.error) !== 'bad_request') {
      setStep(1, 'failed');
      showError(errorMessage(created.error));
      return;
    }
    setStep(1, 'done');
    setStep(2, 'active');
    const registered = await quiet('register_device', { name: name || null });
    if (!registered.ok) {
      setStep(2, 'failed');
      showError(errorMessage(registered.error));
      await refreshStatus();
      return;
    }
    setStep(2, 'done');
    writeStored(SETUP_PENDING_KEY, null);
    await refreshStatus();
    $('#pending-fingerprint').textContent = state.status?.key_fingerprint ?? '';
    showView('pending');
  });
}

export function installViews() {
  $('#alert-dismiss').addEventListener('click', clearError);
  $('#signin-form').addEventListener('submit', signIn);
  $('#password-toggle').addEventListener('click', () => {
    const field = $('#password');
    const showPlain = field.type === 'password';
    field.type = showPlain ? 'text' : 'password';
    const toggle = $('#password-toggle');
    toggle.textContent = showPlain ? T.HIDE : T.SHOW;
    toggle.setAttribute('aria-label', showPlain ? T.HIDE_PASSWORD_LABEL : T.SHOW_PASSWORD_LABEL);
  });
  for (const button of [$('#social-google'), $('#social-github')]) {
    button.addEventListener('click', () => browserSignIn(button.dataset.provider));
  }
  buildBrowserBox($('#browser-box'), true);
  buildBrowserBox($('#reset-browser-box'), false);
  for (const button of $$('[data-link]')) button.addEventListener('click', () => openLink(button.dataset.link));
  $('#setup-button').addEventListener('click', setUpDevice);
  $('#pending-copy').addEventListener('click', () =>
    copyWithToast($('#pending-fingerprint').textContent, T.LABEL_FINGERPRINT),
  );
  $('#pending-continue').addEventListener('click', () => {
    state.tab = 'encrypt';
    enterMain();
  });
  $('#service-retry').addEventListener('click', (event) => whileBusy(event.currentTarget, chooseView));
  $('#service-why').addEventListener('click', () => hooks.openDiagnose());
  $('#degraded-continue').addEventListener('click', () => showView('signin'));
  $('#degraded-why').addEventListener('click', () => hooks.openDiagnose());
  $('#account-button').addEventListener('click', () => hooks.selectTab('settings'));
  $('#banner-button').addEventListener('click', (event) => {
    const button = event.currentTarget;
    if (button.dataset.action === 'signin') showView('signin');
    else if (button.dataset.action === 'link') linkDevice(button);
  });
  Object.assign(hooks, { chooseView, refreshSession, drawBanner, drawPill, drawAccount });
}

export function startTimers() {
  setInterval(refreshSession, SESSION_POLL_MS);
  setInterval(() => {
    if (state.view === 'service') chooseView();
    else quiet('get_status').then((answer) => {
      state.status = answer.ok ? answer.value : undefined;
      drawPill();
      drawBanner();
      hooks.drawFilePanel();
    });
  }, STATUS_POLL_MS);
  setInterval(async () => {
    if (state.view === 'main' && state.session?.signed_in) await loadWorkspace();
  }, WORKSPACE_POLL_MS);
}
