// The main page's rules as plain functions of what the page holds: the view choice, the status
// pill, the banner, the account initials, the picker and the Settings texts.
import T from './texts.js';
import { sessionTimeText } from '../shared/format.js';
import { groupViews } from '../features/groups.js';

export const SESSION_WARNING_SECONDS = 600;
export const APPROVED = 'APPROVED';

export const isApproved = (group) => group?.device_status === APPROVED;

const WORDS = {
  APPROVED: T.WORD_APPROVED,
  PENDING_APPROVAL: T.WORD_PENDING,
  REJECTED: T.WORD_REJECTED,
  REVOKED: T.WORD_REVOKED,
};

// The word for a group's device status; `where` is "picker" or "settings" for the other values.
export function statusWord(deviceStatus, where) {
  if (Object.hasOwn(WORDS, deviceStatus ?? '')) return WORDS[deviceStatus];
  return where === 'settings' ? T.WORD_OTHER_SETTINGS : T.WORD_OTHER_PICKER;
}

// The view that the view choice settles on, from the status and session it read.
export function chooseView({ status, session, currentView, setupPending }) {
  if (!status) return 'service';
  if (!session?.signed_in) {
    return status.state === 'degraded' && currentView !== 'degraded' && currentView !== 'signin'
      ? 'degraded'
      : 'signin';
  }
  if (status.state === 'no_identity' || (status.state === 'unregistered' && setupPending)) return 'setup';
  return currentView === 'pending' ? 'pending' : 'main';
}

const deviceRevoked = (status, workspace) => status?.state === 'revoked' || workspace?.device?.status === 'REVOKED';

export function statusPill({ status, workspace }) {
  if (!status) return { text: T.PILL_OFFLINE, tone: 'bad' };
  if (status.state === 'degraded') return { text: T.PILL_KEY_UNUSABLE, tone: 'bad' };
  if (status.state === 'no_identity') return { text: T.PILL_NOT_SET_UP, tone: 'warn' };
  if (deviceRevoked(status, workspace)) return { text: T.PILL_REVOKED, tone: 'bad' };
  const groups = groupViews(workspace).map((g) => g.group);
  if (groups.some(isApproved) || status.state === 'ready') return { text: T.PILL_PROTECTED, tone: 'ok' };
  if (groups.some((g) => g.device_status === 'PENDING_APPROVAL')) return { text: T.PILL_WAITING, tone: 'warn' };
  if (workspace && !workspace.device) return { text: T.PILL_NOT_LINKED, tone: 'warn' };
  return { text: T.PILL_READY, tone: 'ok' };
}

// The banner of view `main`, or null. `action` names the button: "signin" or "link".
export function banner({ view, session, status, workspace }) {
  if (view !== 'main') return null;
  if (session?.signed_in && typeof session.seconds_left === 'number' && session.seconds_left <= SESSION_WARNING_SECONDS) {
    return {
      text: T.bannerSessionEnds(sessionTimeText(session.seconds_left)),
      tone: 'warn',
      action: 'signin',
      button: T.BANNER_SIGN_IN_AGAIN,
    };
  }
  if (status?.state === 'degraded') return { text: T.BANNER_DEGRADED, tone: 'bad' };
  if (deviceRevoked(status, workspace)) return { text: T.BANNER_REVOKED, tone: 'bad' };
  if (workspace && !workspace.device && status?.device_id) {
    return { text: T.BANNER_NOT_LINKED, tone: 'info', action: 'link', button: T.BANNER_LINK_IT };
  }
  const groups = groupViews(workspace).map((g) => g.group);
  if (groups.length > 0 && !groups.some(isApproved)) return { text: T.BANNER_WAITING, tone: 'warn' };
  return null;
}

// Two letters for the account button: the workspace name, else the email, else "?".
export function initials({ workspace, session }) {
  const source = (workspace?.name || workspace?.email || session?.email || '?').trim() || '?';
  const parts = source.split(/[\s@._-]+/u).filter((p) => p.length > 0);
  const chars = (text) => Array.from(text);
  const letters =
    parts.length >= 2 ? chars(parts[0])[0] + chars(parts[1])[0] : chars(parts[0] ?? source).slice(0, 2).join('');
  return letters.toLocaleUpperCase();
}

// The Encrypt tab's picker. `failed` tells that the last workspace call failed.
export function mainPicker({ workspace, failed, project, group, lastGroup }) {
  if (!workspace) return { mode: failed ? 'failed' : 'none' };
  const projects = (workspace.projects ?? []).filter((p) => (p.groups ?? []).length > 0);
  if (projects.length === 0) return { mode: 'empty' };
  const lastProject = projects.find((p) => p.groups.some((g) => g.id === lastGroup));
  const chosenProject = projects.find((p) => p.id === project) ?? lastProject ?? projects[0];
  const groups = chosenProject.groups.map((g) => ({
    value: g.id,
    name: g.name,
    text: isApproved(g) ? g.name : `${g.name} (${statusWord(g.device_status, 'picker').toLocaleLowerCase()})`,
    choosable: isApproved(g),
  }));
  const approvedHere = (id) => chosenProject.groups.some((g) => g.id === id && isApproved(g));
  const chosenGroup = [group, lastGroup].find((id) => id && approvedHere(id)) ?? chosenProject.groups.find(isApproved)?.id ?? null;
  const approved = chosenProject.groups.filter(isApproved).length;
  const total = chosenProject.groups.length;
  let hint = '';
  let hintWarn = false;
  if (total > 0 && approved === 0) {
    hint = T.PICKER_NONE_APPROVED;
    hintWarn = true;
  } else if (total > 0) hint = T.pickerAvailable(approved, total);
  return {
    mode: 'picker',
    projects: projects.map((p) => ({ value: p.id, name: p.name, choosable: true })),
    project: chosenProject.id,
    groups,
    group: chosenGroup,
    hint,
    hintWarn,
  };
}

export function custodyWord(custody) {
  if (custody === 'tpm_sealed') return T.CUSTODY_TPM;
  if (custody === 'os_store') return T.CUSTODY_OS_STORE;
  return String(custody);
}

// The summary line of the "This device" card.
export function deviceSummary({ status, workspace, appInfo }) {
  const device = workspace?.device?.name || appInfo?.computer_name || T.THIS_COMPUTER;
  const groups = groupViews(workspace).map((g) => g.group);
  let rest;
  if (!status) rest = T.DEVICE_NO_SERVICE;
  else if (status.state === 'no_identity') rest = T.DEVICE_NOT_SET_UP;
  else if (status.state === 'degraded') rest = T.DEVICE_DEGRADED;
  else if (workspace && !workspace.device) rest = T.DEVICE_NOT_LINKED;
  else if (groups.length === 0) rest = T.DEVICE_NO_GROUP;
  else rest = T.deviceApprovedFor(groups.filter(isApproved).length, groups.length);
  return T.deviceSummaryHead(device) + rest;
}

export function appVersionText(appInfo) {
  if (!appInfo?.agent_version) return null;
  return appInfo.agent_version + (Object.hasOwn(T.BUILD_SUFFIX, appInfo.build ?? '') ? T.BUILD_SUFFIX[appInfo.build] : '');
}

export function badgeText(build) {
  if (build === 'beta') return T.BADGE_BETA;
  if (build === 'test') return T.BADGE_TEST;
  return null;
}

const present = (value) => value !== null && value !== undefined && value !== '';

// The text that "Copy diagnostics" puts on the clipboard.
export function diagnosticsText({ now, appInfo, status, session, workspace }) {
  const groups = groupViews(workspace).map((g) => g.group);
  const certificate = status?.certificate_not_after;
  const rows = [
    ['Time', now.toISOString()],
    ['App', appInfo?.agent_version ? `${appInfo.agent_version} (${appInfo.build})` : null],
    ['Service', status?.engine_version || T.NOT_REACHABLE],
    ['Protocol', Array.isArray(status?.protocol_versions) ? status.protocol_versions.join(', ') : null],
    ['Engine mode', appInfo?.engine],
    ['Device state', status?.state],
    ['Device ID', status?.device_id],
    ['Fingerprint', status?.key_fingerprint],
    ['Key', status?.suite],
    ['Custody', status?.custody],
    ['Certificate until', typeof certificate === 'number' ? new Date(certificate * 1000).toISOString() : null],
    ['Settings', appInfo && appInfo.settings_ok === false ? T.SETTINGS_FILE_MISTAKE : null],
    ['Signed in', session?.signed_in ? T.YES : T.NO],
    ['Linked to account', workspace ? (workspace.device ? T.YES : T.NO) : T.UNKNOWN],
    ['Groups approved', workspace ? `${groups.filter(isApproved).length} of ${groups.length}` : T.UNKNOWN],
    ['Computer', appInfo?.computer_name],
  ];
  return [T.DIAGNOSTICS_HEAD, ...rows.filter(([, v]) => present(v)).map(([label, v]) => `${label}: ${v}`)].join('\n');
}

// Whether "Reset this device" may be pressed.
export function resetAllowed({ ticked, confirmation, password, recentBrowserSignIn }) {
  return Boolean(ticked) && confirmation.trim() === T.RESET_WORD && (password !== '' || Boolean(recentBrowserSignIn));
}

// The browser sign-in method of the session ("google" or "github"), else null.
export function sessionMethod(session) {
  return session?.method === 'google' || session?.method === 'github' ? session.method : null;
}

export function recentBrowserSignIn(session) {
  return sessionMethod(session) !== null && typeof session.reauth_seconds_left === 'number' && session.reauth_seconds_left > 0;
}
