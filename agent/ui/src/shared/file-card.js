// What the file cards of the main window and of the Dock's tools draw alike: the file's icon and
// names, the progress bar and the status line of a run, and the progress shown in place.
import { el } from './dom.js';
import { sizeText } from './format.js';

// The card's top row: the icon (locked for a file to decrypt), the name and `line` under it.
export function fileCardTop(info, line) {
  return el('div', { className: 'file-top' }, [
    el('span', { className: `file-icon ${info.decrypt ? 'locked' : ''}`, attrs: { 'aria-hidden': 'true' } }),
    el('div', { className: 'file-names' }, [
      el('p', { className: 'file-name', text: info.name }),
      el('p', { className: 'file-line', text: line }),
    ]),
  ]);
}

// The progress bar while the run goes on and the status line when there is one.
export function fileRunLines(file, progressLabel) {
  const lines = [];
  if (file.run === 'running') {
    const bar = el('progress', { className: 'file-progress', attrs: { 'aria-label': progressLabel } });
    bar.max = Math.max(file.progress?.total ?? 0, 1);
    bar.value = file.progress?.done ?? 0;
    lines.push(bar);
  }
  if (file.statusText) {
    lines.push(el('p', { className: `file-status ${file.statusTone}`, text: file.statusText, attrs: { role: 'status' } }));
  }
  return lines;
}

// Takes the agent's progress answer into `file` and updates the bar and the status line under
// `scope` (a selector) in place, so that a focused "Cancel" keeps the focus. False when there is
// no bar or line yet: the caller draws the card again.
export function showFileProgress(file, progress, texts, scope) {
  const done = Number(progress.done) || 0;
  const total = Number(progress.total) || 0;
  file.progress = { done, total };
  file.statusText =
    total === 0 ? texts.STARTING : texts.progressText(Math.floor((done / total) * 100), sizeText(done), sizeText(total));
  const bar = document.querySelector(`${scope} .file-progress`);
  const line = document.querySelector(`${scope} .file-status`);
  if (!bar || !line) return false;
  bar.max = Math.max(total, 1);
  bar.value = done;
  line.textContent = file.statusText;
  return true;
}
