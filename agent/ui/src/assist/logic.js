// The popup's group picker and keyboard moves as plain functions.
import T from './texts.js';

export const RETRY_MS = 1000;

// Where the picker starts: the group step when there is one project, or the project that holds
// the usable last group; the project step otherwise.
export function pickerStart(view) {
  const projects = Array.isArray(view.projects) ? view.projects : [];
  if (projects.length === 1) return { step: 'groups', project: 0 };
  const index = projects.findIndex((p) => (p.groups ?? []).some((g) => g.id === view.last && g.usable));
  return index >= 0 ? { step: 'groups', project: index } : { step: 'projects', project: -1 };
}

export function projectEntries(view) {
  return (view.projects ?? []).map((p) => {
    const groups = p.groups ?? [];
    const choosable = groups.some((g) => g.usable);
    return {
      name: p.name,
      line: T.groupCount(groups.length),
      choosable,
      chips: [
        ...(choosable ? [] : [{ text: T.NOT_APPROVED, tone: 'warn' }]),
        ...(groups.some((g) => g.id === view.last) ? [{ text: T.LAST_USED, tone: 'info' }] : []),
      ],
    };
  });
}

export function groupEntries(view, projectIndex) {
  const groups = view.projects?.[projectIndex]?.groups ?? [];
  return groups.map((g) => ({
    id: g.id,
    name: g.name,
    line: g.status === 'APPROVED' ? T.DEVICE_APPROVED : '',
    choosable: Boolean(g.usable),
    chips: [
      ...(Object.hasOwn(T.CHIPS, g.status ?? '') ? [{ text: T.CHIPS[g.status], tone: 'warn' }] : []),
      ...(g.id === view.last ? [{ text: T.LAST_USED, tone: 'info' }] : []),
    ],
  }));
}

// The entry highlighted when a step opens.
export function startHighlight(entries, lastId) {
  const last = entries.findIndex((e) => e.choosable && e.id !== undefined && e.id === lastId);
  return last >= 0 ? last : entries.findIndex((e) => e.choosable);
}

// Down (+1) or Up (−1) to the next choosable entry, wrapping; Home and End.
export function moveHighlight(entries, from, key) {
  const choosable = entries.map((e, i) => (e.choosable ? i : -1)).filter((i) => i >= 0);
  if (choosable.length === 0) return -1;
  if (key === 'Home') return choosable[0];
  if (key === 'End') return choosable[choosable.length - 1];
  const step = key === 'ArrowDown' ? 1 : -1;
  const count = entries.length;
  for (let i = 1; i <= count; i += 1) {
    const index = (((from + step * i) % count) + count) % count;
    if (entries[index].choosable) return index;
  }
  return from;
}
