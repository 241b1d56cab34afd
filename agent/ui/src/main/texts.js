// The main page's texts: those it shares with the tools panel, and its own.
import FEATURE_TEXTS from '../features/texts.js';

// The engine's key folder, and the folder of its data that holds it.
const KEY_FOLDER = '/var/lib/velmir/identity';
const KEY_FOLDER_PARENT = '/var/lib/velmir';
// The command that starts a development engine; the pages keep it on one line.
const DEV_ENGINE = 'velmir-engine serve --dev';

const T = Object.freeze({
  ...FEATURE_TEXTS,

  // Product, top bar, alerts
  BADGE_BETA: 'BETA',
  BADGE_TEST: 'TEST BUILD',
  PILL_TOOLTIP: "This device's status",
  PILL_CHECKING: 'Checking…',
  ACCOUNT_BUTTON_LABEL: 'Account and settings',
  DISMISS: '×',
  DISMISS_LABEL: 'Dismiss',
  SETTINGS_MISTAKE: "The app's settings file has a mistake. Contact your administrator.",
  copiedToast: (label) => `${label} copied`,
  LOADING_LABEL: 'Loading',
  LOGO_ALT: 'Halbrenix',
  ICON_ALT: '',

  // Status pill
  PILL_OFFLINE: 'Offline',
  PILL_KEY_UNUSABLE: 'Key unusable',
  PILL_NOT_SET_UP: 'Not set up',
  PILL_REVOKED: 'Revoked',
  PILL_PROTECTED: 'Protected',
  PILL_WAITING: 'Waiting for approval',
  PILL_NOT_LINKED: 'Not linked',
  PILL_READY: 'Ready',

  // Group status words
  WORD_APPROVED: 'Approved',
  WORD_PENDING: 'Waiting for approval',
  WORD_REJECTED: 'Not approved',
  WORD_REVOKED: 'Access removed',
  WORD_OTHER_PICKER: 'Not approved here',
  WORD_OTHER_SETTINGS: 'Not requested',

  // Banner
  bannerSessionEnds: (time) =>
    `Your session ends in ${time}. Sign in again to keep working; your text stays here.`,
  BANNER_SIGN_IN_AGAIN: 'Sign in again',
  BANNER_DEGRADED: "This device's key cannot be used. Reset this device in Settings.",
  BANNER_REVOKED: "This device's access was removed. Reset it in Settings, then ask for approval again.",
  BANNER_NOT_LINKED: 'This device is not linked to your account yet.',
  BANNER_LINK_IT: 'Link it',
  BANNER_WAITING: 'Waiting for a group admin to approve this device. You can encrypt and decrypt once it is approved.',
  TOAST_LINKED: 'Device linked to your account',

  // Sign-in
  SIGNIN_TITLE: 'Sign in to Velmir',
  SIGNIN_LEAD: 'Use your Halbrenix account to protect and open text on this computer.',
  EMAIL: 'Email',
  EMAIL_PLACEHOLDER: 'name@company.com',
  PASSWORD: 'Password',
  SHOW: 'Show',
  HIDE: 'Hide',
  SHOW_PASSWORD_LABEL: 'Show the password',
  HIDE_PASSWORD_LABEL: 'Hide the password',
  SIGN_IN: 'Sign in',
  ENTER_EMAIL_PASSWORD: 'Enter your email and password.',
  NEW_TO_VELMIR: 'New to Velmir?',
  CREATE_ACCOUNT: 'Create an account',
  FORGOT_PASSWORD: 'Forgot password?',
  TERMS: 'Terms of Service',
  PRIVACY: 'Privacy Policy',
  AGREE_BEFORE: 'By signing in you agree to the ',
  AGREE_AND: ' and ',
  AGREE_AFTER: '.',
  CONTINUE_GOOGLE: 'Continue with Google',
  CONTINUE_GITHUB: 'Continue with GitHub',
  OR_WITH_EMAIL: 'or with email',
  LINK_OPENED: 'The page opened in your browser. When you are done there, come back here and sign in.',

  // Browser sign-in
  BROWSER_BOLD: 'Choose where to sign in.',
  BROWSER_AFTER_BOLD: ' Velmir opens again when you are done.',
  BROWSER_HELP: "Open your default browser, or copy the link and paste it into another browser on this computer, for example one already signed in to Google or GitHub. Copy it with this button, not from the Google or GitHub page's address bar.",
  OPEN_IN_BROWSER: 'Open in default browser',
  COPY_SIGN_IN_LINK: 'Copy sign-in link',
  LINK_NOT_READY: 'The sign-in link is not ready. Try again in a moment.',
  LABEL_SIGN_IN_LINK: 'Sign-in link',

  // Set-up
  SETUP_TITLE: 'Set up this device',
  SETUP_LEAD: 'This computer needs its own key before it can protect text for you.',
  SETUP_POINT_ID: 'Creates a unique ID and a post-quantum key for this computer',
  // Without a security chip the key is sealed by the OS key store of the service's account.
  SETUP_POINT_LOCK: "Locks the key in this computer's security chip (or the OS key store). It never leaves this computer",
  setupPointLink: (email) => `Links this device to ${email}`,
  YOUR_ACCOUNT: 'your account',
  DEVICE_NAME: 'Device name',
  DEVICE_NAME_HINT: 'Your group admins see this name when they approve the device.',
  THIS_COMPUTER: 'This computer',
  SETUP_BUTTON: 'Set up this device',
  STEP_CREATING: "Creating this device's key",
  STEP_LINKING: 'Linking it to your account',

  // Pending
  PENDING_TITLE: 'This device is set up',
  PENDING_LEAD: 'One more step: the admin of each group you use must approve this device. You can see where it is approved in Settings.',
  FINGERPRINT_HEAD: 'Device fingerprint',
  FINGERPRINT_HINT: 'If an admin asks, give them this fingerprint so they can check the device is really yours.',
  CONTINUE: 'Continue',
  LABEL_FINGERPRINT: 'Fingerprint',
  COPY_FINGERPRINT_LABEL: 'Copy the device fingerprint',

  // Service
  SERVICE_TITLE: 'Velmir is not running on this computer',
  SERVICE_LEAD: "The Velmir service keeps this device's key safe. The app cannot reach it right now.",
  SERVICE_HINT_WAIT: 'Wait a few seconds and try again; it may still be starting.',
  SERVICE_HINT_RESTART: 'Restart your computer.',
  SERVICE_HINT_REINSTALL: 'If it keeps happening, reinstall Velmir or contact your administrator.',
  TRY_AGAIN: 'Try again',
  FIND_OUT_WHY: 'Find out why',

  // Degraded
  DEGRADED_TITLE: "This device's key cannot be used",
  // A key is sealed for one computer and the user account the service runs as.
  DEGRADED_LEAD: 'The stored key is damaged, or was made for another computer or user account. Velmir will not use it.',
  DEGRADED_NEXT: 'Sign in, then reset this device from Settings. It will need approval again.',

  // Tabs
  TAB_SETTINGS: 'Settings',
  TABS_LABEL: 'Velmir',

  // Encrypt and Decrypt tabs
  PROJECTS_FAILED: 'Your projects could not be loaded.',
  PROJECTS_FAILED_HINT: 'Check your connection.',
  NO_GROUP_YET: 'You are not in any group yet.',
  NO_GROUP_HINT: 'Ask a project admin to invite you, then accept the invitation in the dashboard.',
  CHECK_AGAIN: 'Check again',
  PICKER_NONE_APPROVED: 'This device is not approved for any group in this project yet. A group admin approves it in the dashboard.',
  pickerAvailable: (approved, total) =>
    `Only members of the group, on approved devices, can open what you protect. ${approved} of ${total} groups are available on this device.`,
  textCounter: (n) => `${n} bytes of 1 MiB`,
  PROTECTED_HINT: 'Paste all of it, from VEL: to the end.',
  LABEL_PROTECTED_TEXT: 'Protected text',
  LABEL_TEXT: 'Text',

  // File panel
  FILE_ENCRYPT_HEAD: 'Encrypt a file',
  FILE_ENCRYPT_BEFORE: 'Drag a file here, or browse. It is protected for the group above, up to 2 GiB, and saved next to it as a ',
  FILE_ENCRYPT_BOLD: '.velmir',
  FILE_ENCRYPT_AFTER: ' file.',
  FILE_DECRYPT_HEAD: 'Decrypt a file',
  FILE_DECRYPT_TEXT: 'Drag a .velmir file here, or browse. The original is saved next to it.',
  BROWSE: 'Browse…',
  fileToEncrypt: (size, group) => `${size} · for ${group}`,
  GROUP_ON_ENCRYPT_TAB: 'the group you choose on the Encrypt tab',
  CHOOSE_ANOTHER: 'Choose another file',
  REMOVE: 'Remove',
  savedEncrypted: (name, group) =>
    `✓ Saved as ${name}, in the same folder. Only members of ${group} can open it, on an approved device.`,
  FILES_OFF: 'File encryption is turned off on this computer. Ask your administrator to turn it on.',
  DROP_TITLE: 'Drop the file to open it here',
  DROP_TEXT: 'A file is encrypted for the group you choose; a .velmir file is decrypted. One file at a time, up to 2 GiB.',
  // The hand-over is the agent's own page bridge: there is nothing on the computer to update.
  NO_DROP_HANDOVER: 'This window cannot take dropped files. Use Browse… to choose the file instead.',
  DROP_LOST: 'The dropped file did not reach Velmir. Use Browse… to choose it instead.',
  // A name whose bytes were not UTF-8 reaches the agent from some file managers (Dolphin among
  // them) with replacement characters in their place, under which no file is found: the agent's
  // code for it ("bad_input") tells a person nothing of that.
  nameNotPassed: (name) =>
    `${name ? `“${name}”: the` : 'The'} file manager could not pass on this file's name, which is not in UTF-8. Use Browse… to choose it instead, or rename it.`,
  CHOOSE_GROUP_ON_ENCRYPT: 'Choose a group this device is approved for, on the Encrypt tab.',

  // Settings: account
  CARD_ACCOUNT: 'Account',
  sessionEndsIn: (time) => `Session ends in ${time}`,
  SIGN_OUT: 'Sign out',

  // Settings: this device
  CARD_DEVICE: 'This device',
  deviceSummaryHead: (device) => `${device}. `,
  DEVICE_NO_SERVICE: 'The Velmir service cannot be reached.',
  DEVICE_NOT_SET_UP: 'Not set up yet.',
  DEVICE_DEGRADED: 'Its key cannot be used. Reset this device below.',
  DEVICE_NOT_LINKED: 'Not linked to your account yet.',
  DEVICE_NO_GROUP: 'You are not in any group yet.',
  deviceApprovedFor: (approved, total) => `Approved for ${approved} of your ${total} groups.`,
  groupLine: (project, group) => `${project} / ${group}`,
  TECHNICAL_DETAILS: 'Technical details',
  DEVICE_ID: 'Device ID',
  FINGERPRINT: 'Fingerprint',
  KEY: 'Key',
  keySuite: (suite) => `${suite} (post-quantum)`,
  KEY_KEPT_IN: 'Key kept in',
  CERTIFICATE_UNTIL: 'Certificate valid until',
  COPY_FINGERPRINT: 'Copy fingerprint',
  LINK_DEVICE: 'Link this device to my account',
  REFRESH: 'Refresh',
  CUSTODY_TPM: 'Security chip (TPM)',
  // The engine's custody word "os_store": the key store of the service's account.
  CUSTODY_OS_STORE: 'OS key store',

  // Settings: Desktop Assist and Dock
  CARD_ASSIST: 'Desktop Assist',
  ASSIST_LEAD: 'Encrypt and decrypt in other apps — LibreOffice, Thunderbird, chat apps, text editors, browsers. Select text and a Velmir button appears next to it.',
  ON: 'On',
  OFF: 'Off',
  ASSIST_CHIP_UNAVAILABLE: 'Unavailable',
  ASSIST_SWITCH: 'Show Velmir next to selected text',
  ASSIST_SWITCH_HINT: 'Velmir reads only where your selection is and its first few characters, until you click it or press a shortcut. Never password fields, never apps you block. Nothing is saved.',
  FALLBACK_SWITCH: 'Copy fallback for the shortcuts',
  // Clipboard history is kept by the desktop's clipboard manager, when one runs.
  FALLBACK_HINT: "In apps that don't share their text (Slack, VS Code, Google Docs), the shortcut has the app copy your selection. Your desktop's clipboard manager may then keep that text in its history. Off is safer.",
  SHORTCUTS: 'Shortcuts',
  SHORTCUT_ENCRYPT: 'Encrypt',
  SHORTCUT_DECRYPT: 'Decrypt',
  SHORTCUT_ENCRYPT_KEYS: 'Ctrl+Alt+E',
  SHORTCUT_DECRYPT_KEYS: 'Ctrl+Alt+D',
  // Desktop Assist reads selections and sends keys through X11, which a Wayland session withholds.
  ASSIST_UNSUPPORTED: 'Desktop Assist works only in an X11 session; this desktop runs Wayland.',
  // Desktop Assist finds the selected text through the AT-SPI accessibility service.
  ASSIST_NOT_RUNNING: "Desktop Assist couldn't start on this computer (the AT-SPI accessibility service is unavailable).",
  ASSIST_NO_SHORTCUTS: 'Another program already uses Ctrl+Alt+E or Ctrl+Alt+D, so the shortcuts are off. The button next to selected text still works.',
  NOT_SHOWN_IN: 'Not shown in',
  SHOW_AGAIN: 'Show again',
  showAgainLabel: (app) => `Show again in ${app}`,
  TOAST_ASSIST_ON: 'Desktop Assist is on. Select text in any app.',
  TOAST_ASSIST_OFF: 'Desktop Assist is off.',
  PAGE_RELOADED: 'Velmir had to reload this window. Anything you were typing in it is gone.',
  CARD_DOCK: 'Floating Dock',
  DOCK_LEAD: 'A small Velmir icon that stays on top of your windows. Drag it anywhere; click it to open Velmir; right-click for more. An amber dot means you are signed out.',
  DOCK_SWITCH: 'Show the floating Dock',
  DOCK_SWITCH_HINT: 'The Dock reads nothing from your other apps.',

  // Settings: notices, diagnose, reset, about
  CARD_NOTICES: 'Notifications',
  CARD_DIAGNOSE: 'Diagnose',
  DIAGNOSE_LEAD: "Something not working? Velmir checks its service, its files, where this device's key is kept and whether it can be opened, and tells you what to do.",
  RUN_DIAGNOSE: 'Run Diagnose',
  CARD_RESET: 'Reset this device',
  RESET_LEAD: "Only if this device's key is damaged, or you are handing the computer to someone else. This permanently replaces the device's identity, signs you out, and every group admin must approve the device again.",
  RESET_OPEN: 'Reset this device…',
  CARD_ABOUT: 'About',
  ABOUT_APP: 'Velmir app',
  ABOUT_SERVICE: 'Velmir service',
  NOT_REACHABLE: 'not reachable',
  BUILD_SUFFIX: Object.freeze({ test: ' (test build)', debug: ' (debug build)', beta: ' (beta)' }),
  COPY_DIAGNOSTICS: 'Copy diagnostics',
  DIAGNOSTICS_NOTE: "For support: versions and this device's public details. Never your password, your text or any key.",
  LABEL_DIAGNOSTICS: 'Diagnostics',
  DIAGNOSTICS_HEAD: 'Velmir diagnostics',
  SETTINGS_FILE_MISTAKE: 'settings file has a mistake',
  YES: 'yes',
  NO: 'no',
  UNKNOWN: 'unknown',

  // Diagnose dialog
  DIAGNOSE_TITLE: 'Diagnose',
  CHECKING: 'Checking Velmir on this computer…',
  COPY_REPORT: 'Copy report',
  LABEL_REPORT: 'Report',
  WHAT_TO_DO: 'What to do',
  RECENT_LOG: 'Recent service log',
  NO_PROBLEMS: 'No problems found.',
  ONE_PROBLEM: '1 problem found.',
  problemsFound: (n) => `${n} problems found.`,
  MARKS: Object.freeze({ ok: '✓', warn: '!', bad: '×', info: 'i' }),
  KEY_FOLDER,
  KEY_FOLDER_PARENT,
  // Commands in the texts, each kept on one line.
  COMMANDS: Object.freeze([DEV_ENGINE]),
  STEP_RESTART: 'Restart the computer, then run Diagnose again.',
  // Velmir's files come from its package: reinstalling the package puts them back.
  STEP_REPAIR: "Repair Velmir: reinstall the Velmir package with your system's package manager. You need to be an administrator.",
  CHECK_SERVICE: 'Velmir service',
  serviceRunning: (version) => `Running and answering (version ${version}).`,
  SERVICE_OUTDATED: 'Running, but older than this app, so it cannot check itself. Install the latest Velmir.',
  STEP_INSTALL_LATEST: 'Install the latest version of Velmir.',
  SERVICE_TEXTS: Object.freeze({
    not_installed: 'Not installed on this computer.',
    stopped: 'Installed, but stopped. The service log below may say why.',
    starting: 'Still starting.',
    stopping: 'Stopping.',
    development: `The development engine is not running (${DEV_ENGINE}).`,
    unknown: 'It cannot be reached.',
  }),
  SERVICE_SLOW: 'Running, but it took too long to answer.',
  SERVICE_SILENT: 'Running, but it does not answer this app.',
  STEP_WAIT_STARTING: 'Wait a few seconds, then choose Check again.',
  STEP_INSTALL_AGAIN: 'Install Velmir again from the official download page.',
  CHECK_FILES: 'Program files',
  missingFiles: (names) => `Missing: ${names}.`,
  ALL_THERE: 'All there.',
  CHECK_KEY_FOLDER: 'Key folder',
  FOLDER_OK: 'Private to the Velmir service.',
  FOLDER_MISSING: 'Not made yet. It is made when you set up this device.',
  FOLDER_TOO_OPEN: `Other accounts can use the folder that holds this device's key (${KEY_FOLDER}), so Velmir will not write to it. A reset moves it aside, untouched, and makes a new private one.`,
  FOLDER_NOT_A_FOLDER: `Something else is in the place of the key folder (${KEY_FOLDER}). A reset moves it aside and makes the folder again.`,
  FOLDER_UNREADABLE: `The service cannot read its key folder (${KEY_FOLDER}). An administrator should check the permissions of ${KEY_FOLDER_PARENT}.`,
  CHECK_KEY: "This device's key",
  keyOpens: (custody) => `Opens. Kept in: ${custody}.`,
  KEY_NONE: 'None yet. Sign in and set up this device.',
  KEY_DAMAGED: 'The key file is damaged or was changed, so it cannot be used.',
  KEY_CANNOT_UNSEAL: 'The key file is intact but cannot be unlocked. ',
  // A reinstall of the system, like a firmware update, may clear the TPM.
  KEY_TPM_LOST: "It was locked with this computer's security chip (TPM), which no longer opens it. The TPM was probably cleared or reset (a BIOS or firmware update, or a reinstall of the system, can do this), or the file came from another computer.",
  KEY_STORE_LOST: "It was locked with the OS key store of the Velmir service's account, which no longer opens it. That account's key store was probably removed or rebuilt, or the file came from another computer.",
  KEY_UNCHECKED: 'Could not be checked just now.',
  CHECK_SEALING: 'Protection for a new key',
  sealingFallback: (custody) =>
    `Works. The security chip (TPM) is there but did not work, so a new key would be kept in: ${custody}.`,
  sealingWorks: (custody) => `Works. A new key would be kept in: ${custody}.`,
  // The engine reaches the TPM through its resource manager's device node.
  SEALING_TPM_ONLY: "This computer is set to keep keys only in the security chip (TPM), and the TPM does not work, so a reset would fail. Check that the TPM is turned on in the firmware settings and that /dev/tpmrm0 exists, or ask an administrator to change VELMIR_CUSTODY in the service's settings.",
  SEALING_NOTHING: 'Neither the security chip (TPM) nor the OS key store could protect a test key, so a reset would fail.',
  STEP_ASK_ADMIN_SEALING: "If it still fails, ask your administrator: the Velmir service's account cannot use the OS key store or the TPM.",
  CHECK_MEMORY: 'Memory for keys',
  MEMORY_NOT_LOCKED: 'The system did not give Velmir locked memory just now.',
  STEP_RESET_SIGNED_IN: 'Reset this device (the button below). Then set it up again; your group admins approve it again.',
  STEP_RESET_SIGNED_OUT: 'Sign in, then reset this device (the button below). Then set it up again; your group admins approve it again.',
  STEP_RESET_LATER: 'A reset of this device will work once the problems above are fixed.',
  SIGN_IN_THEN_RESET: 'Sign in, then reset this device from Settings.',
  REPORT_HEAD: 'Velmir Diagnose',

  // Reset dialog
  RESET_TITLE: 'Reset this device?',
  RESET_POINTS: Object.freeze([
    ['Permanent.', " This device's ID and its key are deleted and replaced. This cannot be undone."],
    ['Approval again.', ' The admin of every group you use must approve this device again before it can encrypt or decrypt.'],
    ['Sign in again.', ' You are signed out and must sign in to set the device up again.'],
    ['Text you protected before', ' stays readable once the device is approved again.'],
  ]),
  RESET_UNDERSTAND: 'I understand, and I am resetting this device on purpose.',
  RESET_TYPE: 'Type RESET to confirm',
  RESET_WORD: 'RESET',
  RESET_NO_PASSWORD: 'No password? Confirm it is you with the account you signed in with.',
  CONFIRM_GOOGLE: 'Confirm with Google',
  CONFIRM_GITHUB: 'Confirm with GitHub',
  PASSWORD_IF_ANY: 'Your password, if your account has one',
  YOUR_PASSWORD: 'Your password',
  CONFIRMED: 'Confirmed',
  // The agent's own confirmation box asks once more before the reset.
  RESET_PASSWORD_HINT: 'To prove it is you. Velmir asks you to confirm once more.',
  RESET_BUTTON: 'Reset this device',
  RESET_DONE: 'This device was reset. Sign in again to set it up; your group admins will need to approve it again.',
});

export default T;
