// The floating Dock: one button that opens the tools panel, is dragged to move the Dock, shows an
// amber dot while signed out, and takes files dropped on it.
import { call, canPostFileDrop, postFileDrop } from '../core.js';
import { $, applyTexts } from '../shared/dom.js';
import { watchFileDrags } from '../shared/file-drags.js';
import T from './texts.js';
import { isDrag, dockLook, RETRY_MS } from './logic.js';

const dock = $('#dock');
const ignore = () => {};
const action = (name) => call('dock_action', { action: name }).catch(ignore);
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function draw(signedIn) {
  const look = dockLook(signedIn, T);
  $('#badge').hidden = !look.badge;
  dock.setAttribute('aria-label', look.label);
  dock.title = look.label;
  return look.seen;
}

// The long poll: the agent answers at once when the state differs from `seen`, else after a while.
async function watchSession() {
  let seen = null;
  for (;;) {
    try {
      const answer = await call('dock_wait', seen ? { seen } : {});
      seen = draw(Boolean(answer?.signed_in));
    } catch {
      await pause(RETRY_MS);
    }
  }
}

let press = null;
dock.addEventListener('pointerdown', (event) => {
  if (event.button !== 0) return;
  press = { x: event.screenX, y: event.screenY, dragging: false };
  // Moves are followed outside the small button too.
  dock.setPointerCapture?.(event.pointerId);
});
dock.addEventListener('pointermove', (event) => {
  if (!press || press.dragging) return;
  if (isDrag(press, { x: event.screenX, y: event.screenY })) {
    press.dragging = true;
    action('drag');
  }
});
dock.addEventListener('pointerup', (event) => {
  if (event.button !== 0 || !press) return;
  if (!press.dragging) action('open');
  press = null;
});
// Keyboard users open the panel with Enter or Space.
dock.addEventListener('keydown', (event) => {
  if (event.key === 'Enter' || event.key === ' ') {
    event.preventDefault();
    action('open');
  }
});
window.addEventListener('contextmenu', (event) => {
  event.preventDefault();
  action('menu');
});

watchFileDrags({
  enter: () => dock.classList.add('drop-target'),
  over: () => 'copy',
  leave: () => dock.classList.remove('drop-target'),
  drop: (files) => {
    if (canPostFileDrop()) postFileDrop(files);
  },
});

applyTexts(T);
watchSession();
