// The tools panel's rules: its picker (which accepts groups without a device status), the
// placement of its drop-down lists and its height report.
import T from './texts.js';

export const WORKSPACE_REUSE_MS = 60000;
export const HEIGHT_STEP = 2;

export const usable = (group) => !group?.device_status || group.device_status === 'APPROVED';

function note(deviceStatus) {
  return Object.hasOwn(T.NOTES, deviceStatus ?? '') ? T.NOTES[deviceStatus] : T.NOTE_OTHER;
}

// The picker drawn from the workspace: the project chosen before while it is listed, else the one
// of the last group used for encryption when that group is usable, else the first with a usable
// group; in it the group chosen before while it is usable there, else the last group used when
// usable there, else its first usable group. The picker is drawn again on each show and with each
// file that comes: a group the person chose stays chosen. `picked` is a group chosen outright (a
// file handed over for it), which goes before both.
export function toolsPicker({ workspace, project, group, picked, lastGroup }) {
  const projects = (workspace?.projects ?? []).filter((p) => (p.groups ?? []).length > 0);
  if (projects.length === 0) return { mode: 'none', hint: T.NO_PROJECT };
  const lastProject = projects.find((p) => p.groups.some((g) => g.id === lastGroup && usable(g)));
  const chosen =
    projects.find((p) => p.id === project) ?? lastProject ?? projects.find((p) => p.groups.some(usable)) ?? projects[0];
  const usableHere = (id) => chosen.groups.some((g) => g.id === id && usable(g));
  const chosenGroup = [picked, group, lastGroup].find((id) => id && usableHere(id)) ?? chosen.groups.find(usable)?.id ?? null;
  return {
    mode: 'picker',
    projects: projects.map((p) => ({ value: p.id, name: p.name, choosable: true })),
    project: chosen.id,
    groups: chosen.groups.map((g) => ({
      value: g.id,
      name: g.name,
      text: usable(g) ? g.name : T.groupWithNote(g.name, note(g.device_status)),
      choosable: usable(g),
    })),
    group: chosenGroup,
    hint: chosen.groups.some(usable) ? '' : T.NOT_APPROVED_IN_PROJECT,
  };
}

// Where an open list goes: at least 200 px wide, kept 8 px inside the window, upwards when less
// than 120 px are free below and more above, 6 px from its button, at most 220 px high.
export function placeList({ button, windowWidth, windowHeight }) {
  const gap = 6;
  const width = Math.max(button.width, 200);
  const left = Math.max(8, Math.min(button.left, windowWidth - width - 8));
  const below = windowHeight - button.bottom - gap;
  const above = button.top - gap;
  const up = below < 120 && above > below;
  const maxHeight = Math.min(220, Math.max(96, up ? above : below));
  return up
    ? { left, width, maxHeight, up, bottom: windowHeight - button.top + gap }
    : { left, width, maxHeight, up, top: button.bottom + gap };
}

export function panelHeight(headerHeight, contentHeight) {
  return Math.ceil(headerHeight + contentHeight + 2);
}

export function shouldReportHeight(height, lastSent) {
  return lastSent === null || Math.abs(height - lastSent) >= HEIGHT_STEP;
}

export function workspaceStale(loadedAt, now) {
  return loadedAt === null || now - loadedAt >= WORKSPACE_REUSE_MS;
}
