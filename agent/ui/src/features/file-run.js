// One file run at a time, as both pages drive it: the chosen file, the run with its progress,
// cancel, and the status line of its outcome. The page draws the card from `file` and decides
// what a failure means beyond the status line.
import { sizeText } from '../shared/format.js';
import { errorCode } from '../shared/errors.js';
import { writeStored, LAST_GROUP_KEY } from '../shared/storage.js';
import { showFileProgress } from '../shared/file-card.js';
import { fileOverLimit } from './limits.js';
import { groupName } from './groups.js';
import T from './texts.js';

export const PROGRESS_POLL_MS = 250;

// page: ask(cmd, args) → {ok, value} or {ok: false, error}, quietly; poll(cmd) → the answer or
// undefined, silently; draw(); scope, a selector under which the card is drawn; showKind(kind),
// "encrypt" or "decrypt", for a file just taken; workspace(); clearError(), showError(text);
// savedEncrypted(name, group), the page's words for a finished encryption; noGroupText, its
// words for a file to encrypt without a group; onSuccess(); onFailure(code, error) for failures
// other than a cancel, which shows why.
export function createFileRun(page) {
  const file = {
    chosen: null, // DroppedFileInfo
    run: 'ready', // ready, running, done
    result: null,
    runGroup: null,
    statusText: '',
    statusTone: '',
    progress: null, // {done, total} while running
  };
  let pollTimer;

  const isRunning = () => file.run === 'running';

  // Forgets the chosen file unless a run is going on (Remove, Clear, sign-out, reset).
  function forget() {
    if (isRunning()) return;
    file.chosen = null;
    file.result = null;
    file.statusText = '';
    file.run = 'ready';
    page.draw();
  }

  function take(info) {
    file.chosen = info;
    file.run = 'ready';
    file.result = null;
    file.statusText = '';
    page.showKind(info.decrypt ? 'decrypt' : 'encrypt');
    page.draw();
  }

  // The line under the file's name; `encryptLine(size)` is the page's for a file to encrypt.
  function cardLine(info, encryptLine) {
    const size = sizeText(info.size);
    if (info.decrypt) return T.fileToDecrypt(size);
    if (fileOverLimit(info.size)) return T.fileTooLarge(size);
    return encryptLine(size);
  }

  const cannotStart = (info, groupId) => !info.decrypt && (fileOverLimit(info.size) || !groupId);

  function showProgress(progress) {
    if (!showFileProgress(file, progress, T, page.scope)) page.draw();
  }

  // A progress answer while a run is shown: the bar, or the run's end when the agent has its
  // outcome for this page (the run's own answer may never come to a page loaded anew).
  function takeProgress(progress) {
    if (!progress || !isRunning()) return;
    const outcome = progress.run?.outcome;
    if (outcome) finish(outcome);
    else if (progress.running) showProgress(progress);
  }

  async function poll() {
    takeProgress(await page.poll('file_progress'));
  }

  function savedText(result) {
    const group = (id) => groupName(page.workspace(), id, T.THE_CHOSEN_GROUP);
    const saved = result.decrypted
      ? T.savedDecrypted(result.name, group(result.group_id))
      : page.savedEncrypted(result.name, group(file.runGroup));
    return saved + (result.timing !== null && result.timing !== undefined ? T.testBuildTiming(result.timing) : '');
  }

  // Runs the chosen file; `chosenGroup` is the group picked for encryption, if any.
  async function run(chosenGroup) {
    const info = file.chosen;
    if (!info || isRunning()) return;
    page.clearError();
    const groupId = info.decrypt ? null : chosenGroup;
    if (!info.decrypt && !groupId) {
      page.showError(page.noGroupText);
      return;
    }
    showRunning(groupId, { done: 0, total: 0 });
    const answer = await page.ask('file_run', { groupId });
    // A progress answer may have brought the outcome first.
    if (!isRunning() || file.chosen !== info) return;
    // The agent keeps how the run went for a page loaded anew, which would take it as news and
    // show it again: this page has it, so the agent's note is taken now.
    page.poll('file_progress');
    await finish(answer);
  }

  function showRunning(groupId, progress) {
    file.run = 'running';
    file.runGroup = groupId;
    file.progress = { done: 0, total: 0 };
    file.statusText = T.STARTING;
    file.statusTone = '';
    page.draw();
    if (progress.total > 0) showProgress(progress);
    clearInterval(pollTimer);
    pollTimer = setInterval(poll, PROGRESS_POLL_MS);
  }

  // The run's end, from its answer or from the outcome a progress answer carried.
  async function finish(answer) {
    const info = file.chosen;
    clearInterval(pollTimer);
    file.progress = null;
    if (answer.ok) {
      file.result = answer.value;
      file.run = 'done';
      file.statusTone = 'success';
      file.statusText = savedText(answer.value);
      if (!info.decrypt && file.runGroup) writeStored(LAST_GROUP_KEY, file.runGroup);
      page.draw();
      await page.onSuccess?.();
      return;
    }
    file.run = 'ready';
    const code = errorCode(answer.error);
    file.statusTone = 'failed';
    // The card is ready again with its start button: the page's alert says why the run failed.
    file.statusText = code === 'cancelled' ? T.CANCELLED_NOTHING_SAVED : T.NOTHING_SAVED;
    page.draw();
    if (code !== 'cancelled') await page.onFailure(code, answer.error);
  }

  // A page loaded anew (its web process ended while a run went on) asks the agent for the run
  // its old page started: the card comes back running, or with how the run went meanwhile.
  async function resume() {
    const progress = await page.poll('file_progress');
    const run = progress?.run;
    if (!run || isRunning() || file.chosen) return;
    file.chosen = { name: String(run.name), size: Number(run.size) || 0, decrypt: run.decrypt === true };
    file.result = null;
    if (run.outcome) {
      file.run = 'running';
      file.runGroup = run.group_id ?? null;
      await finish(run.outcome);
    } else if (progress.running) showRunning(run.group_id ?? null, progress);
    else file.chosen = null;
  }

  return { file, isRunning, forget, take, cardLine, cannotStart, run, showProgress, takeProgress, resume };
}
