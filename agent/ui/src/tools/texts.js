// The tools panel's texts: those it shares with the main window, and its own.
import FEATURE_TEXTS from '../features/texts.js';

// At most three names, the rest counted: "“a”", "“a” and “b”", "“a”, “b”, “c” and 2 more".
function listed(names, more) {
  const shown = names.slice(0, 3).map((name) => `“${name}”`);
  const rest = names.length - shown.length + more;
  if (rest > 0) return { text: `${shown.join(', ')} and ${rest} more`, one: false };
  if (shown.length > 1) return { text: `${shown.slice(0, -1).join(', ')} and ${shown.at(-1)}`, one: false };
  return { text: shown.join(''), one: true };
}

const T = Object.freeze({
  ...FEATURE_TEXTS,

  LOADING: 'Loading…',
  SIGNED_OUT_TITLE: 'Sign in to encrypt and decrypt.',
  SIGNED_OUT_TEXT: 'Your session has ended, or you have not signed in yet.',
  OPEN_TO_SIGN_IN: 'Open Velmir to sign in',
  TABS_LABEL: 'Encrypt or decrypt',
  NO_PROJECT: 'You are not in any group yet. Ask a project admin to invite you.',
  NOT_APPROVED_IN_PROJECT: 'This device is not approved for any group in this project yet.',
  NOTES: Object.freeze({
    PENDING_APPROVAL: 'waiting for approval',
    REJECTED: 'not approved',
    REVOKED: 'access removed',
  }),
  NOTE_OTHER: 'not available',
  groupWithNote: (name, note) => `${name} (${note})`,
  COPIED: 'Copied',
  PAGE_RELOADED: 'Velmir had to reload this panel. Anything you were typing in it is gone.',
  COPY_TOKEN_LABEL: 'Copy the protected text',
  COPY_TEXT_LABEL: 'Copy the text',
  DROP_LINE: 'Drop a file on the Dock, or choose one. Up to 2 GiB.',
  CHOOSE_FILE: 'Choose a file…',

  // File card
  fileToEncrypt: (size) => `${size} · for the group chosen above`,
  REMOVE: '×',
  REMOVE_LABEL: 'Remove the file',
  savedEncrypted: (name, group) => `✓ Saved as ${name}, in the same folder. Only members of ${group} can open it.`,
  USE_CHOOSE: 'Use Choose a file… instead.',
  CANNOT_ENCRYPT_FOR_GROUP: 'This device cannot encrypt for that group now. Choose a group above.',
  // Files that came to the panel while it was busy with another, or after the first of a
  // selection: named, at most three, the rest counted.
  notTaken: (names, more) => {
    const { text, one } = listed(names, more);
    return one
      ? `${text} was not taken: Velmir protects one file at a time. Choose it again when the current file is done.`
      : `${text} were not taken: Velmir protects one file at a time. Choose each again when the current file is done.`;
  },
  // Files that cannot be taken at all, with the agent's message of the reason (or the panel's own,
  // below), the names beyond three counted with `more`.
  refused: (names, message, more = 0) => {
    const { text, one } = listed(names, more);
    return `${text} ${one ? 'was' : 'were'} not taken: ${message}`;
  },
  // A name whose bytes were not UTF-8 reaches the agent from some file managers (Dolphin among
  // them) with replacement characters in their place, under which no file is found: the agent's
  // code for it ("bad_input") tells a person nothing of that.
  NAME_NOT_PASSED:
    'The file manager could not pass on its name, which is not in UTF-8. Choose it with Choose a file… instead, or rename it.',
  moreNotTaken: (n) => (n === 1 ? '1 more file was not taken.' : `${n} more files were not taken.`),
});

export default T;
