// Choosing the file for a run, as both pages do it: the system's file dialog, the file that the
// agent announced with "velmir-file-drop", and a drop on the window handed over to the agent.
import { canPostFileDrop, postFileDrop } from '../core.js';
import T from './texts.js';

// page: mayTake() → whether a file may be taken now (it says why not itself); ask(cmd, args) →
// {ok, value} or {ok: false, error}, through the page's showing wrapper; take(info).
export function createFileChoice(page) {
  async function takeFrom(cmd, args, ask = page.ask) {
    if (!(await page.mayTake())) return null;
    const answer = await ask(cmd, args);
    if (!answer.ok || !answer.value) return null;
    page.take(answer.value);
    return answer.value;
  }

  return {
    // The file dialog in `mode` ("encrypt" or "decrypt"); null when nothing was taken.
    browse: (mode) => takeFrom('file_browse', { mode }),
    // The file the agent holds after a drop or a command line; null when nothing was taken.
    // `ask` stands for the page's wrapper where the page tells a refusal its own way.
    takeDropped: (ask) => takeFrom('file_dropped', {}, ask),
  };
}

// Hands one dropped file to the agent. The text to show when it cannot (several files, or a
// window without the hand-over, which `noHandover` names), else null. A drop that reached the page
// without its files goes over too: the agent takes them from the drop it saw.
export function handOverDrop(files, noHandover) {
  if (files.length > 1) return T.ONE_FILE;
  if (!canPostFileDrop()) return noHandover;
  postFileDrop(files);
  return null;
}
