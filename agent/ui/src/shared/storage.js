// The page's local storage: the group last used for encryption and, on the main page, the mark
// of a reset whose set-up is still to come. A storage that fails reads as absent.

export const LAST_GROUP_KEY = 'velmir.lastGroup';
export const SETUP_PENDING_KEY = 'velmir.setupPending';

export function readStored(key) {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key, value) {
  try {
    if (value === null) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, value);
  } catch {
    // ignored: the value is only a convenience
  }
}
