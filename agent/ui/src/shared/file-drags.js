// Drags of files over a window: entries are counted so that leaving a child element does not
// count as leaving the window; drags that carry no files are left to the page. A file manager's
// drag may reach the page as its addresses only ("text/uri-list", no files): the agent reads the
// files from the drop itself.

const carriesFiles = (event) => {
  const types = [...(event.dataTransfer?.types ?? [])];
  return types.includes('Files') || types.includes('text/uri-list');
};

// handlers: enter(event), over(event) → the drop effect, leave(), drop(files, event).
export function watchFileDrags({ enter, over, leave, drop }) {
  let depth = 0;
  window.addEventListener('dragenter', (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    depth += 1;
    enter(event);
  });
  window.addEventListener('dragover', (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = over(event);
  });
  window.addEventListener('dragleave', (event) => {
    if (!carriesFiles(event)) return;
    depth = Math.max(0, depth - 1);
    if (depth === 0) leave();
  });
  window.addEventListener('drop', (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    depth = 0;
    leave();
    drop(event.dataTransfer.files, event);
  });
}
