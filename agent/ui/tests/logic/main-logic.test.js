import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  chooseView,
  statusPill,
  banner,
  initials,
  mainPicker,
  statusWord,
  deviceSummary,
  diagnosticsText,
  resetAllowed,
  recentBrowserSignIn,
  appVersionText,
  badgeText,
} from '../../src/main/logic.js';
import { groupName } from '../../src/features/groups.js';
import T from '../../src/main/texts.js';

const IN = { signed_in: true, email: 'ana@example.com', seconds_left: 86000 };
const OUT = { signed_in: false };
const group = (id, name, deviceStatus) => ({ id, name, role: 'member', device_status: deviceStatus });
const ws = (projects, device = { id: 'dvc_1', name: 'Laptop', status: 'ACTIVE' }) => ({
  name: 'Ana Lima',
  email: 'ana@example.com',
  projects,
  device,
  notices: [],
});

test('view choice', () => {
  const cases = [
    // status, session, current view, setup pending → view
    [null, IN, 'main', false, 'service'],
    [null, null, 'loading', false, 'service'],
    [{ state: 'ready' }, OUT, 'loading', false, 'signin'],
    [{ state: 'ready' }, null, 'main', false, 'signin'],
    [{ state: 'degraded' }, OUT, 'loading', false, 'degraded'],
    [{ state: 'degraded' }, OUT, 'main', false, 'degraded'],
    [{ state: 'degraded' }, OUT, 'degraded', false, 'signin'],
    [{ state: 'degraded' }, OUT, 'signin', false, 'signin'],
    [{ state: 'no_identity' }, IN, 'loading', false, 'setup'],
    [{ state: 'unregistered' }, IN, 'loading', true, 'setup'],
    [{ state: 'unregistered' }, IN, 'loading', false, 'main'],
    [{ state: 'ready' }, IN, 'pending', false, 'pending'],
    [{ state: 'no_identity' }, IN, 'pending', false, 'setup'],
    [{ state: 'registered_pending' }, IN, 'signin', false, 'main'],
    [{ state: 'degraded' }, IN, 'loading', false, 'main'],
  ];
  for (const [status, session, currentView, setupPending, want] of cases) {
    assert.equal(chooseView({ status, session, currentView, setupPending }), want, JSON.stringify([status, session, currentView, setupPending]));
  }
});

test('status pill: the first rule that holds', () => {
  const approved = ws([{ id: 'p', name: 'P', groups: [group('g1', 'G1', 'APPROVED')] }]);
  const pending = ws([{ id: 'p', name: 'P', groups: [group('g1', 'G1', 'PENDING_APPROVAL')] }]);
  const rejected = ws([{ id: 'p', name: 'P', groups: [group('g1', 'G1', 'REJECTED')] }]);
  const unlinked = ws([], null);
  const revokedDevice = ws([{ id: 'p', name: 'P', groups: [group('g1', 'G1', 'APPROVED')] }], { status: 'REVOKED' });
  const cases = [
    [null, approved, 'Offline', 'bad'],
    [{ state: 'degraded' }, approved, 'Key unusable', 'bad'],
    [{ state: 'no_identity' }, approved, 'Not set up', 'warn'],
    [{ state: 'revoked' }, approved, 'Revoked', 'bad'],
    [{ state: 'ready' }, revokedDevice, 'Revoked', 'bad'],
    [{ state: 'registered_pending' }, approved, 'Protected', 'ok'],
    [{ state: 'ready' }, undefined, 'Protected', 'ok'],
    [{ state: 'registered_pending' }, pending, 'Waiting for approval', 'warn'],
    [{ state: 'unregistered' }, unlinked, 'Not linked', 'warn'],
    [{ state: 'registered_pending' }, rejected, 'Ready', 'ok'],
    [{ state: 'unregistered' }, undefined, 'Ready', 'ok'],
  ];
  for (const [status, workspace, text, tone] of cases) {
    assert.deepEqual(statusPill({ status, workspace }), { text, tone }, JSON.stringify([status, workspace?.projects]));
  }
});

test('banner: only in main, the first rule that holds', () => {
  const pending = ws([{ id: 'p', name: 'P', groups: [group('g1', 'G1', 'PENDING_APPROVAL')] }]);
  const approved = ws([{ id: 'p', name: 'P', groups: [group('g1', 'G1', 'APPROVED')] }]);
  const unlinked = { ...pending, device: null };
  const ready = { state: 'ready', device_id: 'dvc_x' };
  const cases = [
    ['signin', { ...IN, seconds_left: 30 }, ready, approved, null],
    ['main', { ...IN, seconds_left: 600 }, { state: 'degraded' }, approved, 'Your session ends in 10 min. Sign in again to keep working; your text stays here.'],
    ['main', { ...IN, seconds_left: 601 }, ready, approved, null],
    ['main', IN, { state: 'degraded' }, approved, T.BANNER_DEGRADED],
    ['main', IN, { state: 'revoked' }, approved, T.BANNER_REVOKED],
    ['main', IN, ready, { ...approved, device: { status: 'REVOKED' } }, T.BANNER_REVOKED],
    ['main', IN, ready, unlinked, T.BANNER_NOT_LINKED],
    ['main', IN, { state: 'ready' }, unlinked, T.BANNER_WAITING],
    ['main', IN, ready, pending, T.BANNER_WAITING],
    ['main', IN, ready, ws([]), null],
    ['main', IN, ready, undefined, null],
  ];
  for (const [view, session, status, workspace, want] of cases) {
    assert.equal(banner({ view, session, status, workspace })?.text ?? null, want, JSON.stringify([view, session, status]));
  }
  assert.equal(banner({ view: 'main', session: { ...IN, seconds_left: 30 }, status: ready }).action, 'signin');
  assert.equal(banner({ view: 'main', session: IN, status: ready, workspace: unlinked }).action, 'link');
});

test('account initials', () => {
  const cases = [
    [{ name: 'Ana Lima' }, null, 'AL'],
    [{ name: '  ana  ' }, null, 'AN'],
    [{ name: '' , email: 'ana.lima@example.com' }, null, 'AL'],
    [undefined, { email: 'bo@x.io' }, 'BX'],
    [undefined, { email: 'solo' }, 'SO'],
    [undefined, null, '?'],
    [{ name: 'élodie_durand' }, null, 'ÉD'],
    [{ name: 'x' }, null, 'X'],
    [{ name: '---' }, null, '--'],
  ];
  for (const [workspace, session, want] of cases) assert.equal(initials({ workspace, session }), want, JSON.stringify([workspace, session]));
});

test('status words in the picker and in Settings', () => {
  const cases = [
    ['APPROVED', 'Approved', 'Approved'],
    ['PENDING_APPROVAL', 'Waiting for approval', 'Waiting for approval'],
    ['REJECTED', 'Not approved', 'Not approved'],
    ['REVOKED', 'Access removed', 'Access removed'],
    [null, 'Not approved here', 'Not requested'],
    ['toString', 'Not approved here', 'Not requested'],
  ];
  for (const [status, picker, settings] of cases) {
    assert.equal(statusWord(status, 'picker'), picker);
    assert.equal(statusWord(status, 'settings'), settings);
  }
});

const pickerWs = ws([
  { id: 'p0', name: 'Empty', groups: [] },
  { id: 'p1', name: 'Alpha', groups: [group('a1', 'A one', 'PENDING_APPROVAL'), group('a2', 'A two', 'APPROVED'), group('a3', 'A three', 'APPROVED')] },
  { id: 'p2', name: 'Beta', groups: [group('b1', 'B one', 'REJECTED'), group('b2', 'B two', null)] },
]);

test('main picker: projects with groups, preselection, hint', () => {
  const cases = [
    // project, group, lastGroup → project, group, hint
    [null, null, null, 'p1', 'a2', T.pickerAvailable(2, 3)],
    [null, null, 'a3', 'p1', 'a3', T.pickerAvailable(2, 3)],
    [null, null, 'a1', 'p1', 'a2', T.pickerAvailable(2, 3)],
    [null, null, 'b1', 'p2', null, T.PICKER_NONE_APPROVED],
    ['p2', null, 'a3', 'p2', null, T.PICKER_NONE_APPROVED],
    ['p1', 'a3', 'a2', 'p1', 'a3', T.pickerAvailable(2, 3)],
    ['p1', 'a1', 'a3', 'p1', 'a3', T.pickerAvailable(2, 3)],
    ['p0', null, null, 'p1', 'a2', T.pickerAvailable(2, 3)],
    ['gone', 'gone', 'gone', 'p1', 'a2', T.pickerAvailable(2, 3)],
  ];
  for (const [project, grp, lastGroup, wantProject, wantGroup, wantHint] of cases) {
    const p = mainPicker({ workspace: pickerWs, failed: false, project, group: grp, lastGroup });
    assert.equal(p.mode, 'picker');
    assert.deepEqual(p.projects.map((x) => x.value), ['p1', 'p2']);
    assert.equal(p.project, wantProject, JSON.stringify([project, grp, lastGroup]));
    assert.equal(p.group, wantGroup, JSON.stringify([project, grp, lastGroup]));
    assert.equal(p.hint, wantHint);
    assert.equal(p.hintWarn, wantHint === T.PICKER_NONE_APPROVED);
  }
  const beta = mainPicker({ workspace: pickerWs, project: 'p2' });
  assert.deepEqual(
    beta.groups.map((g) => [g.text, g.choosable]),
    [
      ['B one (not approved)', false],
      ['B two (not approved here)', false],
    ],
  );
});

test('the picker hint and the device summary count the groups in one form, one group too', () => {
  const lead = 'Only members of the group, on approved devices, can open what you protect. ';
  const statuses = (approved, pending) => [
    ...Array.from({ length: approved }, (_, i) => group(`ok${i}`, `Ok ${i}`, 'APPROVED')),
    ...Array.from({ length: pending }, (_, i) => group(`wait${i}`, `Wait ${i}`, 'PENDING_APPROVAL')),
  ];
  const cases = [
    // approved, waiting → picker hint, Settings summary
    [1, 0, '1 of 1 groups are available on this device.', 'Approved for 1 of your 1 groups.'],
    [0, 1, null, 'Approved for 0 of your 1 groups.'],
    [1, 2, '1 of 3 groups are available on this device.', 'Approved for 1 of your 3 groups.'],
    [2, 1, '2 of 3 groups are available on this device.', 'Approved for 2 of your 3 groups.'],
    [2, 0, '2 of 2 groups are available on this device.', 'Approved for 2 of your 2 groups.'],
  ];
  for (const [approved, pending, hint, summary] of cases) {
    const workspace = ws([{ id: 'p', name: 'P', groups: statuses(approved, pending) }]);
    const picker = mainPicker({ workspace, failed: false });
    assert.equal(picker.hint, hint === null ? T.PICKER_NONE_APPROVED : lead + hint, `${approved} of ${approved + pending}`);
    assert.equal(deviceSummary({ status: { state: 'ready' }, workspace, appInfo: {} }), `Laptop. ${summary}`);
  }
});

test('main picker: failed, empty and not yet loaded', () => {
  assert.equal(mainPicker({ workspace: undefined, failed: true }).mode, 'failed');
  assert.equal(mainPicker({ workspace: undefined, failed: false }).mode, 'none');
  assert.equal(mainPicker({ workspace: ws([{ id: 'p', name: 'P', groups: [] }]), failed: true }).mode, 'empty');
  assert.equal(mainPicker({ workspace: pickerWs, failed: true }).mode, 'picker');
});

test('group names and the texts that name a device', () => {
  assert.equal(groupName(pickerWs, 'a2', 'x'), 'A two (Alpha)');
  assert.equal(groupName(pickerWs, 'zz', 'the chosen group'), 'the chosen group');
  assert.equal(groupName(undefined, 'a2', 'fallback'), 'fallback');
  const cases = [
    [null, pickerWs, 'Laptop. The Velmir service cannot be reached.'],
    [{ state: 'no_identity' }, pickerWs, 'Laptop. Not set up yet.'],
    [{ state: 'degraded' }, pickerWs, 'Laptop. Its key cannot be used. Reset this device below.'],
    [{ state: 'ready' }, { ...pickerWs, device: null }, 'host-7. Not linked to your account yet.'],
    [{ state: 'ready' }, ws([]), 'Laptop. You are not in any group yet.'],
    [{ state: 'ready' }, undefined, 'host-7. You are not in any group yet.'],
    [{ state: 'ready' }, pickerWs, 'Laptop. Approved for 2 of your 5 groups.'],
  ];
  for (const [status, workspace, want] of cases) {
    assert.equal(deviceSummary({ status, workspace, appInfo: { computer_name: 'host-7' } }), want);
  }
  assert.equal(deviceSummary({ status: null, workspace: undefined, appInfo: undefined }), 'This computer. The Velmir service cannot be reached.');
});

test('app version, badge and the diagnostics text', () => {
  assert.equal(appVersionText({ agent_version: '0.3.2-beta.3', build: 'beta' }), '0.3.2-beta.3 (beta)');
  assert.equal(appVersionText({ agent_version: '1.0', build: 'test' }), '1.0 (test build)');
  assert.equal(appVersionText({ agent_version: '1.0', build: 'debug' }), '1.0 (debug build)');
  assert.equal(appVersionText({ agent_version: '1.0', build: 'release' }), '1.0');
  assert.equal(appVersionText(undefined), null);
  assert.deepEqual(['beta', 'test', 'release', undefined].map(badgeText), ['BETA', 'TEST BUILD', null, null]);

  const now = new Date('2026-05-06T07:08:09.000Z');
  const full = diagnosticsText({
    now,
    appInfo: { agent_version: '0.3.2-beta.3', build: 'beta', engine: 'service', settings_ok: false, computer_name: 'host-7' },
    status: {
      state: 'ready',
      device_id: 'dvc_abc',
      key_fingerprint: 'AB:CD',
      suite: 'ML-KEM-1024',
      custody: 'os_store',
      certificate_not_after: 1800000000,
      engine_version: '0.9.1',
      protocol_versions: [1, 2],
    },
    session: IN,
    workspace: pickerWs,
  });
  assert.equal(
    full,
    [
      'Velmir diagnostics',
      'Time: 2026-05-06T07:08:09.000Z',
      'App: 0.3.2-beta.3 (beta)',
      'Service: 0.9.1',
      'Protocol: 1, 2',
      'Engine mode: service',
      'Device state: ready',
      'Device ID: dvc_abc',
      'Fingerprint: AB:CD',
      'Key: ML-KEM-1024',
      'Custody: os_store',
      'Certificate until: 2027-01-15T08:00:00.000Z',
      'Settings: settings file has a mistake',
      'Signed in: yes',
      'Linked to account: yes',
      'Groups approved: 2 of 5',
      'Computer: host-7',
    ].join('\n'),
  );
  const bare = diagnosticsText({ now, appInfo: undefined, status: undefined, session: undefined, workspace: undefined });
  assert.equal(
    bare,
    ['Velmir diagnostics', 'Time: 2026-05-06T07:08:09.000Z', 'Service: not reachable', 'Signed in: no', 'Linked to account: unknown', 'Groups approved: unknown'].join('\n'),
  );
});

test('reset rule: box ticked, RESET typed, and a password or a recent browser sign-in', () => {
  const cases = [
    [true, 'RESET', 'pw', false, true],
    [true, '  RESET ', 'pw', false, true],
    [false, 'RESET', 'pw', false, false],
    [true, 'reset', 'pw', false, false],
    [true, 'RESETS', 'pw', false, false],
    [true, 'RESET', '', false, false],
    [true, 'RESET', '', true, true],
    [true, '', '', true, false],
  ];
  for (const [ticked, confirmation, password, recent, want] of cases) {
    assert.equal(resetAllowed({ ticked, confirmation, password, recentBrowserSignIn: recent }), want, JSON.stringify([ticked, confirmation, password, recent]));
  }
  assert.equal(recentBrowserSignIn({ method: 'google', reauth_seconds_left: 120 }), true);
  assert.equal(recentBrowserSignIn({ method: 'github', reauth_seconds_left: 0 }), false);
  assert.equal(recentBrowserSignIn({ method: 'password', reauth_seconds_left: 120 }), false);
  assert.equal(recentBrowserSignIn(undefined), false);
});
