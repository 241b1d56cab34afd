// The main window's Settings tab and its Diagnose and Reset dialogs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, openPage, settle, screenshot } from '../support/browser.js';
import { accessible, visibleView, textOf, isShown, alertText, clipboard } from '../support/page-helpers.js';
import { status, signedIn, workspace, ok, fail, mainAnswers } from '../support/fixtures.js';
import T from '../../src/main/texts.js';

let env;
before(async () => {
  env = await startBrowser();
});
after(() => env?.close());

const assistStatus = (change = {}) => ({
  enabled: false,
  copy_fallback: false,
  blocked_apps: [],
  shortcuts: true,
  running: false,
  supported: true,
  dock: false,
  ...change,
});

async function openSettings(change = {}, options) {
  const p = await openPage(env, 'index.html', { answers: mainAnswers({ assist_prefs: ok(assistStatus()), ...change }), ...options });
  await settle(p.page);
  await p.page.click('#tab-settings');
  await settle(p.page);
  return p;
}

const dialogOpen = (page, id) => page.evaluate((i) => document.getElementById(i).open, id);

test('Settings: account, device, groups, details and About', async () => {
  const notices = [{ kind: 'info', text: 'Maintenance on Saturday.', created_at: '2026-03-01T10:00:00Z' }];
  const p = await openSettings({ workspace: ok(workspace({ notices })), session_info: ok(signedIn({ seconds_left: 80000 })) });
  const { page, ipc } = p;
  assert.deepEqual((await ipc.calls()).slice(-3).map((c) => c.cmd), ['assist_prefs', 'get_status', 'workspace']);
  assert.equal(await textOf(page, '#account-initials'), 'AL');
  assert.equal(await textOf(page, '#account-name'), 'Ana Lima');
  assert.equal(await textOf(page, '#account-email'), 'ana.lima@example.com');
  assert.equal(await textOf(page, '#account-session'), 'Session ends in 22 h 14 min');
  assert.equal(await textOf(page, '#device-chip'), 'Protected');
  assert.equal(await textOf(page, '#device-summary'), 'Ana laptop. Approved for 2 of your 4 groups.');
  const lines = await page.evaluate(() => [...document.querySelectorAll('#device-groups li')].map((l) => [...l.children].map((c) => c.textContent)));
  assert.deepEqual(lines, [
    ['Finance / Payroll', 'Approved'],
    ['Finance / Board', 'Approved'],
    ['Finance / Audit', 'Waiting for approval'],
    ['Legal / Contracts', 'Not approved'],
  ]);
  await page.click('.details summary');
  const facts = await page.evaluate(() => [...document.querySelectorAll('#device-facts dt')].map((d) => [d.textContent, d.nextElementSibling.textContent]));
  assert.deepEqual(facts.map((f) => f[0]), ['Device ID', 'Fingerprint', 'Key', 'Key kept in', 'Certificate valid until']);
  assert.deepEqual(facts.slice(2, 4), [['Key', 'ML-KEM-1024 (post-quantum)'], ['Key kept in', 'Security chip (TPM)']]);
  assert.equal(await isShown(page, '#link-device'), false);
  assert.equal(await textOf(page, '#notices li p'), 'Maintenance on Saturday.');
  const about = await page.evaluate(() => [...document.querySelectorAll('#about-facts dd')].map((d) => d.textContent));
  assert.deepEqual(about, ['0.3.2-beta.3 (beta)', '0.9.1']);
  await screenshot(page, 'main-settings');
  await page.click('#copy-diagnostics');
  await settle(page);
  const copied = (await clipboard(page)).split('\n');
  assert.equal(copied[0], 'Velmir diagnostics');
  assert.ok(copied.includes('Groups approved: 2 of 4'));
  assert.ok(copied.includes('Custody: tpm_sealed'));
  assert.equal(await textOf(page, '#toast'), 'Diagnostics copied');
  await page.click('#copy-fingerprint');
  await settle(page);
  assert.equal(await clipboard(page), status().key_fingerprint);
  await p.assertClean();
});

test('Settings: an unlinked device can be linked; the OS key store is named', async () => {
  const p = await openSettings({
    get_status: ok(status({ custody: 'os_store' })),
    workspace: [ok(workspace({ device: null })), ok(workspace({ device: null })), ok(workspace())],
    register_device: ok({ device_id: 'x' }),
  });
  const { page, ipc } = p;
  assert.equal(await textOf(page, '#device-summary'), 'host-7. Not linked to your account yet.');
  await page.click('.details summary');
  const keptIn = await page.evaluate(() => [...document.querySelectorAll('#device-facts dt')].find((d) => d.textContent === 'Key kept in').nextElementSibling.textContent);
  assert.equal(keptIn, 'OS key store');
  assert.ok(await isShown(page, '#link-device'));
  await page.click('#link-device');
  await settle(page);
  assert.deepEqual((await ipc.calls('register_device')).map((c) => c.args), [{ name: null }]);
  assert.equal(await isShown(page, '#link-device'), false);
  await p.assertClean();
});

test('Desktop Assist switches: one key sent as text, the toast, the warnings, unblock', async () => {
  const p = await openSettings({
    assist_prefs: ok(assistStatus({ blocked_apps: ['Terminal', 'KeePassXC'] })),
    assist_set: ok(assistStatus({ enabled: true, running: false, blocked_apps: ['Terminal', 'KeePassXC'] })),
    assist_unblock: ok(assistStatus({ blocked_apps: ['KeePassXC'] })),
  });
  const { page, ipc } = p;
  assert.ok(await page.isDisabled('#assist-fallback'), 'the copy fallback waits for Desktop Assist');
  assert.equal(await textOf(page, '#assist-chip'), 'Off');
  await page.click('#assist-enabled');
  await settle(page);
  assert.deepEqual((await ipc.calls('assist_set')).map((c) => c.args), [{ enabled: 'true' }]);
  assert.equal(await textOf(page, '#toast'), T.TOAST_ASSIST_ON);
  assert.equal(await textOf(page, '#assist-warning'), T.ASSIST_NOT_RUNNING);
  assert.equal(await page.isDisabled('#assist-fallback'), false);
  // The chip tells the choice; the warning beside it tells that it could not start.
  assert.equal(await textOf(page, '#assist-chip'), T.ON);
  assert.equal(await page.getAttribute('#assist-chip', 'data-tone'), 'ok');

  await ipc.set('assist_set', ok(assistStatus({ enabled: true, running: true, shortcuts: false, copy_fallback: true })));
  await page.click('#assist-fallback');
  await settle(page);
  assert.deepEqual((await ipc.calls('assist_set')).at(-1).args, { copyFallback: 'true' });
  assert.equal(await textOf(page, '#assist-warning'), T.ASSIST_NO_SHORTCUTS);
  assert.equal(await textOf(page, '#assist-chip'), 'On');

  await ipc.set('assist_set', fail('bad_settings', 'The preferences could not be saved.'));
  await page.click('#dock-enabled');
  await settle(page);
  assert.deepEqual((await ipc.calls('assist_set')).at(-1).args, { dock: 'true' });
  assert.equal(await alertText(page), 'The preferences could not be saved.');
  assert.equal(await page.isChecked('#dock-enabled'), false, 'the switch returns to the held value');

  await ipc.set('assist_prefs', ok(assistStatus({ blocked_apps: ['Terminal', 'KeePassXC'] })));
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await settle(page);
  assert.equal(await page.isChecked('#assist-enabled'), false, 'the window regaining focus reads the preferences again');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#assist-blocked-list li span')].map((s) => s.textContent)), ['Terminal', 'KeePassXC']);
  await page.getByRole('button', { name: 'Show again in Terminal' }).click();
  await settle(page);
  assert.deepEqual((await ipc.calls('assist_unblock')).map((c) => c.args), [{ app: 'Terminal' }]);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#assist-blocked-list li span')].map((s) => s.textContent)), ['KeePassXC']);
  await p.assertClean();
});

test('Desktop Assist chip: "On" or "Off" as chosen, "Unavailable" where it cannot run', async () => {
  const cases = [
    [{ enabled: false }, T.OFF, '', 'neutral'],
    [{ enabled: true, running: true }, T.ON, '', 'ok'],
    [{ enabled: true, running: false }, T.ON, T.ASSIST_NOT_RUNNING, 'ok'],
    [{ enabled: true, running: true, shortcuts: false }, T.ON, T.ASSIST_NO_SHORTCUTS, 'ok'],
    [{ enabled: true, running: false, supported: false }, T.ASSIST_CHIP_UNAVAILABLE, T.ASSIST_UNSUPPORTED, 'neutral'],
  ];
  const p = await openSettings();
  const { page, ipc } = p;
  for (const [change, chip, warning, tone] of cases) {
    await ipc.set('assist_prefs', ok(assistStatus(change)));
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await settle(page);
    const name = JSON.stringify(change);
    assert.equal(await textOf(page, '#assist-chip'), chip, name);
    assert.equal(await page.getAttribute('#assist-chip', 'data-tone'), tone, name);
    assert.equal((await isShown(page, '#assist-warning')) ? await textOf(page, '#assist-warning') : '', warning, name);
  }
  await p.assertClean();
});

test('switches: the screen-reader name is the title, the hint its description', async () => {
  const p = await openSettings();
  for (const [id, name, description] of [
    ['#assist-enabled', T.ASSIST_SWITCH, T.ASSIST_SWITCH_HINT],
    ['#assist-fallback', T.FALLBACK_SWITCH, T.FALLBACK_HINT],
    ['#dock-enabled', T.DOCK_SWITCH, T.DOCK_SWITCH_HINT],
  ]) {
    assert.deepEqual(await accessible(p.page, id), { role: 'switch', name, description }, id);
  }
  // A click on the title still toggles its switch.
  await p.page.click('#dock-enabled-name');
  await settle(p.page);
  assert.deepEqual((await p.ipc.calls('assist_set')).map((c) => c.args), [{ dock: 'true' }]);
  await p.assertClean({ unscripted: ['assist_set'] });
});

test('Sign out: the texts emptied and the sign-in form shown', async () => {
  const p = await openSettings({ logout: ok({ signed_in: false }) });
  const { page, ipc } = p;
  await page.click('#tab-encrypt');
  await page.fill('#plain-input', 'secret text');
  await page.click('#tab-settings');
  await settle(page);
  await ipc.set('session_info', ok({ signed_in: false }));
  const mark = await ipc.mark();
  await page.click('#sign-out');
  await settle(page);
  assert.deepEqual((await ipc.since(mark)).map((c) => c.cmd), ['logout', 'session_info']);
  assert.deepEqual(await visibleView(page), ['signin']);
  assert.equal(await page.inputValue('#plain-input'), '');
  await p.assertClean();
});

const engine = (change = {}) => ({
  engine_version: '0.9.1',
  reset_possible: true,
  identity: 'ok',
  identity_custody: 'tpm_sealed',
  storage: 'ok',
  sealing: 'ok',
  sealing_custody: 'tpm_sealed',
  tpm: 'present',
  custody_policy: 'auto',
  locked_memory: 'ok',
  ...change,
});
const diagnosis = (change = {}) => ({ engine: engine(), engine_error: null, state: 'ready', service: 'running', missing_files: [], events: [], ...change });

test('Diagnose: engine stopped, the checks, the steps, the log, and the report', async () => {
  const events = [
    { time: '2026-03-02T08:59:00Z', level: 'error', id: 6003, text: 'The device identity could not be read.' },
    { time: '2026-03-02T08:58:00Z', level: 'info', id: 6000, text: 'engine started' },
  ];
  const p = await openSettings({ diagnose: [{ hold: true }, ok(diagnosis({ engine: null, service: 'stopped', events }))] });
  const { page, ipc } = p;
  await page.click('#settings-diagnose');
  await settle(page);
  assert.ok(await dialogOpen(page, 'diagnose-dialog'));
  assert.equal(await page.evaluate(() => document.activeElement.id), 'diagnose-close');
  assert.ok(await isShown(page, '#diagnose-checking'));
  assert.ok(await page.isDisabled('#diagnose-again'));
  assert.ok(await page.isDisabled('#diagnose-copy'));
  await ipc.release('diagnose', fail('timeout', 'The service took too long.'));
  await settle(page);
  assert.equal(await textOf(page, '#diagnose-verdict'), 'The service took too long.');
  assert.equal(await isShown(page, '#diagnose-result'), false);
  assert.equal(await page.isDisabled('#diagnose-again'), false);
  assert.ok(await page.isDisabled('#diagnose-copy'));

  await page.click('#diagnose-again');
  await settle(page);
  assert.equal(await textOf(page, '#diagnose-verdict'), '1 problem found.');
  const checks = await page.evaluate(() => [...document.querySelectorAll('#diagnose-checks li')].map((l) => l.textContent));
  assert.deepEqual(checks, ['×Velmir service' + T.SERVICE_TEXTS.stopped, '✓Program files' + T.ALL_THERE]);
  const steps = await page.evaluate(() => [...document.querySelectorAll('#diagnose-steps li')].map((l) => l.textContent));
  assert.deepEqual(steps, [T.STEP_RESTART, T.STEP_REPAIR]);
  assert.equal(await textOf(page, '#diagnose-log'), events.map((e) => `${new Date(e.time).toLocaleString('en-GB', { timeZone: 'UTC' })}  ${e.level.toUpperCase()}  ${e.id}  ${e.text}`).join('\n'));
  assert.equal(await isShown(page, '#diagnose-reset'), false);
  await page.click('#diagnose-copy');
  await settle(page);
  const report = (await clipboard(page)).split('\n');
  assert.deepEqual(report.slice(0, 1), ['Velmir Diagnose']);
  assert.ok(report.includes('Service: stopped'));
  assert.ok(report.includes(`[bad] Velmir service: ${T.SERVICE_TEXTS.stopped}`));
  assert.ok(report.includes('2026-03-02T08:59:00Z error 6003 The device identity could not be read.'));
  assert.equal(await textOf(page, '#toast'), 'Report copied');
  await page.keyboard.press('Escape');
  assert.equal(await dialogOpen(page, 'diagnose-dialog'), false);
  await p.assertClean();
});

test('Diagnose: a key sealed by a cleared TPM offers the reset, which opens the Reset dialog', async () => {
  const p = await openSettings({
    diagnose: ok(diagnosis({ engine: engine({ identity: 'cannot_unseal' }), state: 'degraded' })),
    session_info: ok(signedIn({ method: 'google', reauth_seconds_left: 120 })),
  });
  const { page } = p;
  await page.click('#settings-diagnose');
  await settle(page);
  const texts = await page.evaluate(() => [...document.querySelectorAll('#diagnose-checks .check-text')].map((l) => l.textContent));
  assert.equal(texts[3], T.KEY_CANNOT_UNSEAL + T.KEY_TPM_LOST);
  assert.ok(await isShown(page, '#diagnose-reset'));
  await screenshot(page, 'main-diagnose');
  await page.click('#diagnose-reset');
  assert.equal(await dialogOpen(page, 'diagnose-dialog'), false);
  assert.ok(await dialogOpen(page, 'reset-dialog'));
  // Signed in with Google less than 300 s ago: no password needed.
  assert.ok(await isShown(page, '#reset-social'));
  assert.equal(await textOf(page, '#reset-confirm-social'), 'Confirm with Google');
  assert.equal(await textOf(page, '#reset-password-label'), T.PASSWORD_IF_ANY);
  assert.ok(await isShown(page, '#reset-confirmed'));
  await page.check('#reset-understand');
  await page.fill('#reset-confirmation', 'RESET');
  assert.equal(await page.isDisabled('#reset-submit'), false);
  await p.assertClean();
});

test('Reset: the button rule, a failure inside the dialog, then success', async () => {
  const p = await openSettings({
    reset_identity: [fail('reset_failed', 'The device could not be reset.'), fail('cancelled', 'Cancelled.'), ok(null)],
  });
  const { page, ipc } = p;
  await page.click('#settings-reset');
  assert.ok(await dialogOpen(page, 'reset-dialog'));
  assert.equal(await page.evaluate(() => document.activeElement.id), 'reset-understand');
  assert.equal(await textOf(page, '#reset-password-label'), T.YOUR_PASSWORD);
  assert.equal(await isShown(page, '#reset-social'), false);
  const enabledAfter = async (ticked, confirmation, password) => {
    await page.setChecked('#reset-understand', ticked);
    await page.fill('#reset-confirmation', confirmation);
    await page.fill('#reset-password', password);
    return !(await page.isDisabled('#reset-submit'));
  };
  const rule = [
    [false, 'RESET', 'pw', false],
    [true, 'reset', 'pw', false],
    [true, 'RESET', '', false],
    [true, ' RESET ', 'pw', true],
  ];
  for (const [ticked, confirmation, password, want] of rule) {
    assert.equal(await enabledAfter(ticked, confirmation, password), want, JSON.stringify([ticked, confirmation, password]));
  }
  await page.click('#reset-submit');
  await settle(page);
  assert.deepEqual((await ipc.calls('reset_identity')).map((c) => c.args), [{ confirmation: 'RESET', password: 'pw' }]);
  assert.equal(await textOf(page, '#reset-error-text'), 'The device could not be reset.');
  assert.ok(await isShown(page, '#reset-error-diagnose'));
  assert.equal(await alertText(page), null, 'never in the page error bar');
  assert.equal(await page.inputValue('#reset-password'), '');
  assert.ok(await page.isDisabled('#reset-submit'));
  await screenshot(page, 'main-reset');

  await page.fill('#reset-password', 'pw');
  await page.click('#reset-submit');
  await settle(page);
  assert.equal(await isShown(page, '#reset-error'), false, 'a No in the confirmation shows nothing');
  assert.ok(await dialogOpen(page, 'reset-dialog'));

  await page.fill('#reset-password', 'pw');
  await ipc.set('session_info', ok({ signed_in: false }));
  await page.click('#reset-submit');
  await settle(page);
  assert.equal(await dialogOpen(page, 'reset-dialog'), false);
  assert.equal(await page.evaluate(() => localStorage.getItem('velmir.setupPending')), '1');
  assert.deepEqual(await visibleView(page), ['signin']);
  assert.equal(await textOf(page, '#signin-notice'), T.RESET_DONE);
  await p.assertClean();
});

test('Escape closes the Reset dialog first, then Diagnose; Cancel empties the password', async () => {
  const p = await openSettings({ diagnose: ok(diagnosis()) });
  const { page } = p;
  await page.click('#settings-diagnose');
  await settle(page);
  await page.evaluate(() => document.getElementById('reset-dialog').showModal());
  await page.keyboard.press('Escape');
  assert.equal(await dialogOpen(page, 'reset-dialog'), false);
  assert.ok(await dialogOpen(page, 'diagnose-dialog'));
  assert.equal(await textOf(page, '#diagnose-verdict'), T.NO_PROBLEMS);
  await page.keyboard.press('Escape');
  assert.equal(await dialogOpen(page, 'diagnose-dialog'), false);
  await page.click('#settings-reset');
  await page.fill('#reset-password', 'typed');
  await page.click('#reset-cancel');
  assert.equal(await dialogOpen(page, 'reset-dialog'), false);
  assert.equal(await page.inputValue('#reset-password'), '');
  await p.assertClean();
});

test('Diagnose from the service view; its reset while signed out asks to sign in first', async () => {
  const p = await openPage(env, 'index.html', {
    answers: mainAnswers({
      get_status: ok(status({ state: 'degraded' })),
      session_info: ok({ signed_in: false }),
      diagnose: ok(diagnosis({ engine: engine({ identity: 'damaged' }) })),
    }),
  });
  await settle(p.page);
  const { page } = p;
  await page.click('#degraded-why');
  await settle(page);
  const steps = await page.evaluate(() => [...document.querySelectorAll('#diagnose-steps li')].map((l) => l.textContent));
  assert.deepEqual(steps, [T.STEP_RESET_SIGNED_OUT]);
  await page.click('#diagnose-reset');
  assert.deepEqual(await visibleView(page), ['signin']);
  assert.equal(await textOf(page, '#signin-notice'), T.SIGN_IN_THEN_RESET);
  assert.equal(await dialogOpen(page, 'reset-dialog'), false);
  await p.assertClean();
});
