// The tools panel's texts.

export const PRODUCT = 'Velmir';
export const CLOSE = '×';
export const CLOSE_LABEL = 'Close';
export const LOADING = 'Loading…';
export const SIGNED_OUT_TITLE = 'Sign in to encrypt and decrypt.';
export const SIGNED_OUT_TEXT = 'Your session has ended, or you have not signed in yet.';
export const OPEN_TO_SIGN_IN = 'Open Velmir to sign in';
export const TAB_ENCRYPT = 'Encrypt';
export const TAB_DECRYPT = 'Decrypt';
export const TABS_LABEL = 'Encrypt or decrypt';
export const PROJECT = 'Project';
export const GROUP = 'Group';
export const CHOOSE = 'Choose…';
export const NO_PROJECT = 'You are not in any group yet. Ask a project admin to invite you.';
export const NOT_APPROVED_IN_PROJECT = 'This device is not approved for any group in this project yet.';
export const NOTES = Object.freeze({
  PENDING_APPROVAL: 'waiting for approval',
  REJECTED: 'not approved',
  REVOKED: 'access removed',
});
export const NOTE_OTHER = 'not available';
export const groupWithNote = (name, note) => `${name} (${note})`;
export const TEXT = 'Text';
export const PROTECTED_TEXT = 'Protected text';
export const TEXT_PLACEHOLDER = 'Type or paste the text to protect';
export const PROTECTED_PLACEHOLDER = 'Paste the text that starts with VEL:';
export const ENCRYPT = 'Encrypt';
export const DECRYPT = 'Decrypt';
export const CLEAR = 'Clear';
export const COPY = 'Copy';
export const COPIED = 'Copied';
export const COPY_TOKEN_LABEL = 'Copy the protected text';
export const COPY_TEXT_LABEL = 'Copy the text';
export const RESULT_PROTECTED = 'Protected text';
export const RESULT_TEXT = 'Text';
export const CHOOSE_APPROVED_GROUP = 'Choose a group this device is approved for.';
export const ENTER_TEXT = 'Enter the text to protect.';
export const TOO_MUCH_TEXT = 'That is more than 1 MiB of text.';
export const PASTE_FIRST = 'Paste the protected text first.';
export const encryptHint = (group, project) =>
  `Only members of ${group} (${project}) can open this, on an approved device.`;
export const decryptedFor = (group, project) => `Protected for ${group} (${project}).`;
export const DECRYPTED_FOR_MEMBER = 'Protected for a group you are a member of.';
export const CLIPBOARD_FAILED = 'The clipboard could not be used.';
export const SOMETHING_WRONG = 'Something went wrong.';
export const waitSeconds = (n) => ` Wait ${n} s.`;
export const DROP_LINE = 'Drop a file on the Dock, or choose one. Up to 2 GiB.';
export const CHOOSE_FILE = 'Choose a file…';

// File card
export const fileTooLarge = (size) => `${size}. That is more than 2 GiB, the most Velmir protects in one file.`;
export const fileToDecrypt = (size) => `${size} · protected with Velmir`;
export const fileToEncrypt = (size) => `${size} · for the group chosen above`;
export const DECRYPT_FILE = 'Decrypt file';
export const ENCRYPT_FILE = 'Encrypt file';
export const CANCEL = 'Cancel';
export const SHOW_IN_FOLDER = 'Show in folder';
export const REMOVE = '×';
export const REMOVE_LABEL = 'Remove the file';
export const THE_CHOSEN_GROUP = 'the chosen group';
export const groupInProject = (group, project) => `${group} (${project})`;
export const savedDecrypted = (name, group) => `✓ Saved as ${name}, in the same folder. It was protected for ${group}.`;
export const savedEncrypted = (name, group) => `✓ Saved as ${name}, in the same folder. Only members of ${group} can open it.`;
export const testBuildTiming = (timing) => ` Test build: ${timing}.`;
export const SIGN_IN_FIRST = 'Sign in first, then choose the file again.';
export const FILE_BUSY = 'A file is already being processed.';
export const ONE_FILE = 'Drop one file at a time. Folders cannot be protected; zip them first.';
export const USE_CHOOSE = 'Use Choose a file… instead.';
export const CANNOT_ENCRYPT_FOR_GROUP = 'This device cannot encrypt for that group now. Choose a group above.';
export const STARTING = 'Starting…';
export const progressText = (percent, done, total) => `${percent}% · ${done} of ${total}`;
export const CANCELLED_NOTHING_SAVED = 'Cancelled. Nothing was saved.';
export const NOTHING_SAVED = 'Nothing was saved.';
export const FILE_PROGRESS_LABEL = 'File progress';
