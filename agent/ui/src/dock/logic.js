// When a press on the Dock becomes a drag: 4 px or more from where it started, on screen.
export const DRAG_THRESHOLD_PX = 4;
export const RETRY_MS = 2000;

export function isDrag(start, point) {
  return Math.hypot(point.x - start.x, point.y - start.y) >= DRAG_THRESHOLD_PX;
}

// What the Dock shows for a dock_wait answer.
export function dockLook(signedIn, texts) {
  return signedIn
    ? { seen: 'in', badge: false, label: texts.OPEN_VELMIR }
    : { seen: 'out', badge: true, label: texts.SIGNED_OUT };
}
