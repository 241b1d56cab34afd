// What the main window and the tools panel say alike: their common words, the project and group
// choosers, text encryption and decryption, and the file card. Each page's texts start from these
// and add their own.

const FEATURE_TEXTS = Object.freeze({
  PRODUCT: 'Velmir',
  CLOSE: '×',
  CLOSE_LABEL: 'Close',
  COPY: 'Copy',
  CANCEL: 'Cancel',
  SOMETHING_WRONG: 'Something went wrong.',
  waitSeconds: (n) => ` Wait ${n} s.`,
  CLIPBOARD_FAILED: 'The clipboard could not be used.',

  // Tabs and the project and group choosers
  TAB_ENCRYPT: 'Encrypt',
  TAB_DECRYPT: 'Decrypt',
  PROJECT: 'Project',
  GROUP: 'Group',
  CHOOSE: 'Choose…',

  // Text
  TEXT_TO_PROTECT: 'Text',
  TEXT_PLACEHOLDER: 'Type or paste the text to protect',
  PROTECTED_TEXT: 'Protected text',
  PROTECTED_PLACEHOLDER: 'Paste the text that starts with VEL:',
  RESULT_TEXT: 'Text',
  ENCRYPT: 'Encrypt',
  DECRYPT: 'Decrypt',
  CLEAR: 'Clear',
  CHOOSE_APPROVED_GROUP: 'Choose a group this device is approved for.',
  ENTER_TEXT: 'Enter the text to protect.',
  TOO_MUCH_TEXT: 'That is more than 1 MiB of text.',
  PASTE_FIRST: 'Paste the protected text first.',
  encryptHint: (group, project) => `Only members of ${group} (${project}) can open this, on an approved device.`,
  decryptedFor: (group, project) => `Protected for ${group} (${project}).`,
  DECRYPTED_FOR_MEMBER: 'Protected for a group you are a member of.',

  // Files
  fileTooLarge: (size) => `${size}. That is more than 2 GiB, the most Velmir protects in one file.`,
  fileToDecrypt: (size) => `${size} · protected with Velmir`,
  DECRYPT_FILE: 'Decrypt file',
  ENCRYPT_FILE: 'Encrypt file',
  SHOW_IN_FOLDER: 'Show in folder',
  THE_CHOSEN_GROUP: 'the chosen group',
  groupInProject: (group, project) => `${group} (${project})`,
  savedDecrypted: (name, group) => `✓ Saved as ${name}, in the same folder. It was protected for ${group}.`,
  testBuildTiming: (timing) => ` Test build: ${timing}.`,
  SIGN_IN_FIRST: 'Sign in first, then choose the file again.',
  FILE_BUSY: 'A file is already being processed.',
  ONE_FILE: 'Drop one file at a time. Folders cannot be protected; zip them first.',
  STARTING: 'Starting…',
  progressText: (percent, done, total) => `${percent}% · ${done} of ${total}`,
  CANCELLED_NOTHING_SAVED: 'Cancelled. Nothing was saved.',
  NOTHING_SAVED: 'Nothing was saved.',
  FILE_PROGRESS_LABEL: 'File progress',
});

export default FEATURE_TEXTS;
