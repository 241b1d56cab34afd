// The main page's texts. Texts that name Windows facilities say what this Linux build uses.

// Product, top bar, alerts
export const PRODUCT = 'Velmir';
export const BADGE_BETA = 'BETA';
export const BADGE_TEST = 'TEST BUILD';
export const PILL_TOOLTIP = "This device's status";
export const PILL_CHECKING = 'Checking…';
export const ACCOUNT_BUTTON_LABEL = 'Account and settings';
export const DISMISS = '×';
export const DISMISS_LABEL = 'Dismiss';
export const CLOSE = '×';
export const CLOSE_LABEL = 'Close';
export const SOMETHING_WRONG = 'Something went wrong.';
export const waitSeconds = (n) => ` Wait ${n} s.`;
export const SETTINGS_MISTAKE = "The app's settings file has a mistake. Contact your administrator.";
export const CLIPBOARD_FAILED = 'The clipboard could not be used.';
export const copiedToast = (label) => `${label} copied`;
export const COPY = 'Copy';
export const LOADING_LABEL = 'Loading';
export const LOGO_ALT = 'Halbrenix';
export const ICON_ALT = '';

// Status pill
export const PILL_OFFLINE = 'Offline';
export const PILL_KEY_UNUSABLE = 'Key unusable';
export const PILL_NOT_SET_UP = 'Not set up';
export const PILL_REVOKED = 'Revoked';
export const PILL_PROTECTED = 'Protected';
export const PILL_WAITING = 'Waiting for approval';
export const PILL_NOT_LINKED = 'Not linked';
export const PILL_READY = 'Ready';

// Group status words
export const WORD_APPROVED = 'Approved';
export const WORD_PENDING = 'Waiting for approval';
export const WORD_REJECTED = 'Not approved';
export const WORD_REVOKED = 'Access removed';
export const WORD_OTHER_PICKER = 'Not approved here';
export const WORD_OTHER_SETTINGS = 'Not requested';

// Banner
export const bannerSessionEnds = (time) =>
  `Your session ends in ${time}. Sign in again to keep working; your text stays here.`;
export const BANNER_SIGN_IN_AGAIN = 'Sign in again';
export const BANNER_DEGRADED = "This device's key cannot be used. Reset this device in Settings.";
export const BANNER_REVOKED = "This device's access was removed. Reset it in Settings, then ask for approval again.";
export const BANNER_NOT_LINKED = 'This device is not linked to your account yet.';
export const BANNER_LINK_IT = 'Link it';
export const BANNER_WAITING =
  'Waiting for a group admin to approve this device. You can encrypt and decrypt once it is approved.';
export const TOAST_LINKED = 'Device linked to your account';

// Sign-in
export const SIGNIN_TITLE = 'Sign in to Velmir';
export const SIGNIN_LEAD = 'Use your Halbrenix account to protect and open text on this computer.';
export const EMAIL = 'Email';
export const EMAIL_PLACEHOLDER = 'name@company.com';
export const PASSWORD = 'Password';
export const SHOW = 'Show';
export const HIDE = 'Hide';
export const SHOW_PASSWORD_LABEL = 'Show the password';
export const HIDE_PASSWORD_LABEL = 'Hide the password';
export const SIGN_IN = 'Sign in';
export const ENTER_EMAIL_PASSWORD = 'Enter your email and password.';
export const NEW_TO_VELMIR = 'New to Velmir?';
export const CREATE_ACCOUNT = 'Create an account';
export const FORGOT_PASSWORD = 'Forgot password?';
export const TERMS = 'Terms of Service';
export const PRIVACY = 'Privacy Policy';
export const AGREE_BEFORE = 'By signing in you agree to the ';
export const AGREE_AND = ' and ';
export const AGREE_AFTER = '.';
export const CONTINUE_GOOGLE = 'Continue with Google';
export const CONTINUE_GITHUB = 'Continue with GitHub';
export const OR_WITH_EMAIL = 'or with email';
export const LINK_OPENED = 'The page opened in your browser. When you are done there, come back here and sign in.';

// Browser sign-in
export const BROWSER_BOLD = 'Choose where to sign in.';
export const BROWSER_AFTER_BOLD = ' Velmir opens again when you are done.';
export const BROWSER_HELP =
  "Open your default browser, or copy the link and paste it into another browser on this computer, for example one already signed in to Google or GitHub. Copy it with this button, not from the Google or GitHub page's address bar.";
export const OPEN_IN_BROWSER = 'Open in default browser';
export const COPY_SIGN_IN_LINK = 'Copy sign-in link';
export const CANCEL = 'Cancel';
export const LINK_NOT_READY = 'The sign-in link is not ready. Try again in a moment.';
export const LABEL_SIGN_IN_LINK = 'Sign-in link';

// Set-up
export const SETUP_TITLE = 'Set up this device';
export const SETUP_LEAD = 'This computer needs its own key before it can protect text for you.';
export const SETUP_POINT_ID = 'Creates a unique ID and a post-quantum key for this computer';
// Linux: the key store that stands in when there is no security chip is the OS key store.
export const SETUP_POINT_LOCK = "Locks the key in this computer's security chip (or the OS key store). It never leaves this computer";
export const setupPointLink = (email) => `Links this device to ${email}`;
export const YOUR_ACCOUNT = 'your account';
export const DEVICE_NAME = 'Device name';
export const DEVICE_NAME_HINT = 'Your group admins see this name when they approve the device.';
export const THIS_COMPUTER = 'This computer';
export const SETUP_BUTTON = 'Set up this device';
export const STEP_CREATING = "Creating this device's key";
export const STEP_LINKING = 'Linking it to your account';

// Pending
export const PENDING_TITLE = 'This device is set up';
export const PENDING_LEAD =
  'One more step: the admin of each group you use must approve this device. You can see where it is approved in Settings.';
export const FINGERPRINT_HEAD = 'Device fingerprint';
export const FINGERPRINT_HINT = 'If an admin asks, give them this fingerprint so they can check the device is really yours.';
export const CONTINUE = 'Continue';
export const LABEL_FINGERPRINT = 'Fingerprint';
export const COPY_FINGERPRINT_LABEL = 'Copy the device fingerprint';

// Service
export const SERVICE_TITLE = 'Velmir is not running on this computer';
export const SERVICE_LEAD = "The Velmir service keeps this device's key safe. The app cannot reach it right now.";
export const SERVICE_HINT_WAIT = 'Wait a few seconds and try again; it may still be starting.';
export const SERVICE_HINT_RESTART = 'Restart your computer.';
export const SERVICE_HINT_REINSTALL = 'If it keeps happening, reinstall Velmir or contact your administrator.';
export const TRY_AGAIN = 'Try again';
export const FIND_OUT_WHY = 'Find out why';

// Degraded
export const DEGRADED_TITLE = "This device's key cannot be used";
// Linux: a key is made for a computer and the service's user account, not a Windows account.
export const DEGRADED_LEAD =
  'The stored key is damaged, or was made for another computer or user account. Velmir will not use it.';
export const DEGRADED_NEXT = 'Sign in, then reset this device from Settings. It will need approval again.';

// Tabs
export const TAB_ENCRYPT = 'Encrypt';
export const TAB_DECRYPT = 'Decrypt';
export const TAB_SETTINGS = 'Settings';
export const TABS_LABEL = 'Velmir';

// Encrypt and Decrypt tabs
export const PROJECT = 'Project';
export const GROUP = 'Group';
export const CHOOSE = 'Choose…';
export const PROJECTS_FAILED = 'Your projects could not be loaded.';
export const PROJECTS_FAILED_HINT = 'Check your connection.';
export const NO_GROUP_YET = 'You are not in any group yet.';
export const NO_GROUP_HINT = 'Ask a project admin to invite you, then accept the invitation in the dashboard.';
export const CHECK_AGAIN = 'Check again';
export const PICKER_NONE_APPROVED =
  'This device is not approved for any group in this project yet. A group admin approves it in the dashboard.';
export const pickerAvailable = (approved, total) =>
  `Only members of the group, on approved devices, can open what you protect. ${approved} of ${total} groups are available on this device.`;
export const TEXT_TO_PROTECT = 'Text';
export const TEXT_PLACEHOLDER = 'Type or paste the text to protect';
export const textCounter = (n) => `${n} bytes of 1 MiB`;
export const ENCRYPT = 'Encrypt';
export const DECRYPT = 'Decrypt';
export const CLEAR = 'Clear';
export const CHOOSE_APPROVED_GROUP = 'Choose a group this device is approved for.';
export const ENTER_TEXT = 'Enter the text to protect.';
export const TOO_MUCH_TEXT = 'That is more than 1 MiB of text.';
export const PASTE_FIRST = 'Paste the protected text first.';
export const PROTECTED_TEXT = 'Protected text';
export const PROTECTED_PLACEHOLDER = 'Paste the text that starts with VEL:';
export const PROTECTED_HINT = 'Paste all of it, from VEL: to the end.';
export const encryptHint = (group, project) =>
  `Only members of ${group} (${project}) can open this, on an approved device.`;
export const RESULT_TEXT = 'Text';
export const decryptedFor = (group, project) => `Protected for ${group} (${project}).`;
export const DECRYPTED_FOR_MEMBER = 'Protected for a group you are a member of.';
export const LABEL_PROTECTED_TEXT = 'Protected text';
export const LABEL_TEXT = 'Text';

// File panel
export const FILE_ENCRYPT_HEAD = 'Encrypt a file';
export const FILE_ENCRYPT_BEFORE = 'Drag a file here, or browse. It is protected for the group above, up to 2 GiB, and saved next to it as a ';
export const FILE_ENCRYPT_BOLD = '.velmir';
export const FILE_ENCRYPT_AFTER = ' file.';
export const FILE_DECRYPT_HEAD = 'Decrypt a file';
export const FILE_DECRYPT_TEXT = 'Drag a .velmir file here, or browse. The original is saved next to it.';
export const BROWSE = 'Browse…';
export const fileTooLarge = (size) => `${size}. That is more than 2 GiB, the most Velmir protects in one file.`;
export const fileToDecrypt = (size) => `${size} · protected with Velmir`;
export const fileToEncrypt = (size, group) => `${size} · for ${group}`;
export const GROUP_ON_ENCRYPT_TAB = 'the group you choose on the Encrypt tab';
export const THE_CHOSEN_GROUP = 'the chosen group';
export const groupInProject = (group, project) => `${group} (${project})`;
export const DECRYPT_FILE = 'Decrypt file';
export const ENCRYPT_FILE = 'Encrypt file';
export const SHOW_IN_FOLDER = 'Show in folder';
export const CHOOSE_ANOTHER = 'Choose another file';
export const REMOVE = 'Remove';
export const savedDecrypted = (name, group) => `✓ Saved as ${name}, in the same folder. It was protected for ${group}.`;
export const savedEncrypted = (name, group) =>
  `✓ Saved as ${name}, in the same folder. Only members of ${group} can open it, on an approved device.`;
export const testBuildTiming = (timing) => ` Test build: ${timing}.`;
export const SIGN_IN_FIRST = 'Sign in first, then choose the file again.';
export const FILE_BUSY = 'A file is already being processed.';
export const FILES_OFF = 'File encryption is turned off on this computer. Ask your administrator to turn it on.';
export const DROP_TITLE = 'Drop the file to open it here';
export const DROP_TEXT =
  'A file is encrypted for the group you choose; a .velmir file is decrypted. One file at a time, up to 2 GiB.';
export const ONE_FILE = 'Drop one file at a time. Folders cannot be protected; zip them first.';
// Linux: the pages run in WebKitGTK, not WebView2.
export const NO_DROP_HANDOVER = "This computer's web view (WebKitGTK) cannot hand over dropped files. Update WebKitGTK, or use Browse.";
export const DROP_LOST = 'The dropped file did not reach Velmir. Use Browse… to choose it instead.';
export const CHOOSE_GROUP_ON_ENCRYPT = 'Choose a group this device is approved for, on the Encrypt tab.';
export const STARTING = 'Starting…';
export const progressText = (percent, done, total) => `${percent}% · ${done} of ${total}`;
export const CANCELLED_NOTHING_SAVED = 'Cancelled. Nothing was saved.';
export const NOTHING_SAVED = 'Nothing was saved.';
export const FILE_PROGRESS_LABEL = 'File progress';

// Settings: account
export const CARD_ACCOUNT = 'Account';
export const sessionEndsIn = (time) => `Session ends in ${time}`;
export const SIGN_OUT = 'Sign out';

// Settings: this device
export const CARD_DEVICE = 'This device';
export const deviceSummaryHead = (device) => `${device}. `;
export const DEVICE_NO_SERVICE = 'The Velmir service cannot be reached.';
export const DEVICE_NOT_SET_UP = 'Not set up yet.';
export const DEVICE_DEGRADED = 'Its key cannot be used. Reset this device below.';
export const DEVICE_NOT_LINKED = 'Not linked to your account yet.';
export const DEVICE_NO_GROUP = 'You are not in any group yet.';
export const deviceApprovedFor = (approved, total) => `Approved for ${approved} of your ${total} groups.`;
export const groupLine = (project, group) => `${project} / ${group}`;
export const TECHNICAL_DETAILS = 'Technical details';
export const DEVICE_ID = 'Device ID';
export const FINGERPRINT = 'Fingerprint';
export const KEY = 'Key';
export const keySuite = (suite) => `${suite} (post-quantum)`;
export const KEY_KEPT_IN = 'Key kept in';
export const CERTIFICATE_UNTIL = 'Certificate valid until';
export const COPY_FINGERPRINT = 'Copy fingerprint';
export const LINK_DEVICE = 'Link this device to my account';
export const REFRESH = 'Refresh';
export const CUSTODY_TPM = 'Security chip (TPM)';
// Linux: without a TPM the key is sealed by the OS key store, not Windows data protection.
export const CUSTODY_OS_STORE = 'OS key store';

// Settings: Desktop Assist and Dock
export const CARD_ASSIST = 'Desktop Assist';
// Linux: the apps named are ones people use on a Linux desktop.
export const ASSIST_LEAD =
  'Encrypt and decrypt in other apps — LibreOffice, Thunderbird, chat apps, text editors, browsers. Select text and a Velmir button appears next to it.';
export const ON = 'On';
export const OFF = 'Off';
export const ASSIST_SWITCH = 'Show Velmir next to selected text';
export const ASSIST_SWITCH_HINT =
  'Velmir reads only where your selection is and its first few characters, until you click it or press a shortcut. Never password fields, never apps you block. Nothing is saved.';
export const FALLBACK_SWITCH = 'Copy fallback for the shortcuts';
// Linux: clipboard history is kept by the desktop's clipboard manager, not Win+V.
export const FALLBACK_HINT =
  "In apps that don't share their text (Slack, VS Code, Google Docs), the shortcut has the app copy your selection. Your desktop's clipboard manager may then keep that text in its history. Off is safer.";
export const SHORTCUTS = 'Shortcuts';
export const SHORTCUT_ENCRYPT = 'Encrypt';
export const SHORTCUT_DECRYPT = 'Decrypt';
export const SHORTCUT_ENCRYPT_KEYS = 'Ctrl+Alt+E';
export const SHORTCUT_DECRYPT_KEYS = 'Ctrl+Alt+D';
// Linux: Desktop Assist needs an X11 desktop.
export const ASSIST_UNSUPPORTED = 'Desktop Assist works on X11 desktops only.';
// Linux: the accessibility service is AT-SPI, not Windows UI Automation.
export const ASSIST_NOT_RUNNING = "Desktop Assist couldn't start on this computer (the AT-SPI accessibility service is unavailable).";
export const ASSIST_NO_SHORTCUTS =
  'Another program already uses Ctrl+Alt+E or Ctrl+Alt+D, so the shortcuts are off. The button next to selected text still works.';
export const NOT_SHOWN_IN = 'Not shown in';
export const SHOW_AGAIN = 'Show again';
export const showAgainLabel = (app) => `Show again in ${app}`;
export const TOAST_ASSIST_ON = 'Desktop Assist is on. Select text in any app.';
export const TOAST_ASSIST_OFF = 'Desktop Assist is off.';
export const CARD_DOCK = 'Floating Dock';
export const DOCK_LEAD =
  'A small Velmir icon that stays on top of your windows. Drag it anywhere; click it to open Velmir; right-click for more. An amber dot means you are signed out.';
export const DOCK_SWITCH = 'Show the floating Dock';
export const DOCK_SWITCH_HINT = 'The Dock reads nothing from your other apps.';

// Settings: notices, diagnose, reset, about
export const CARD_NOTICES = 'Notifications';
export const CARD_DIAGNOSE = 'Diagnose';
export const DIAGNOSE_LEAD =
  "Something not working? Velmir checks its service, its files, where this device's key is kept and whether it can be opened, and tells you what to do.";
export const RUN_DIAGNOSE = 'Run Diagnose';
export const CARD_RESET = 'Reset this device';
export const RESET_LEAD =
  "Only if this device's key is damaged, or you are handing the computer to someone else. This permanently replaces the device's identity, signs you out, and every group admin must approve the device again.";
export const RESET_OPEN = 'Reset this device…';
export const CARD_ABOUT = 'About';
export const ABOUT_APP = 'Velmir app';
export const ABOUT_SERVICE = 'Velmir service';
export const NOT_REACHABLE = 'not reachable';
export const BUILD_SUFFIX = Object.freeze({ test: ' (test build)', debug: ' (debug build)', beta: ' (beta)' });
export const COPY_DIAGNOSTICS = 'Copy diagnostics';
export const DIAGNOSTICS_NOTE = "For support: versions and this device's public details. Never your password, your text or any key.";
export const LABEL_DIAGNOSTICS = 'Diagnostics';
export const DIAGNOSTICS_HEAD = 'Velmir diagnostics';
export const SETTINGS_FILE_MISTAKE = 'settings file has a mistake';
export const YES = 'yes';
export const NO = 'no';
export const UNKNOWN = 'unknown';

// Diagnose dialog
export const DIAGNOSE_TITLE = 'Diagnose';
export const CHECKING = 'Checking Velmir on this computer…';
export const COPY_REPORT = 'Copy report';
export const LABEL_REPORT = 'Report';
export const WHAT_TO_DO = 'What to do';
export const RECENT_LOG = 'Recent service log';
export const NO_PROBLEMS = 'No problems found.';
export const ONE_PROBLEM = '1 problem found.';
export const problemsFound = (n) => `${n} problems found.`;
export const MARKS = Object.freeze({ ok: '✓', warn: '!', bad: '×', info: 'i' });
// Linux: the key folder of the engine's account.
export const KEY_FOLDER = '/var/lib/velmir/identity';
export const KEY_FOLDER_PARENT = '/var/lib/velmir';
export const STEP_RESTART = 'Restart the computer, then run Diagnose again.';
// Linux: Velmir is repaired by reinstalling its package, not by a Windows installer.
export const STEP_REPAIR =
  "Repair Velmir: reinstall the Velmir package with your system's package manager. You need to be an administrator.";
export const CHECK_SERVICE = 'Velmir service';
export const serviceRunning = (version) => `Running and answering (version ${version}).`;
export const SERVICE_OUTDATED = 'Running, but older than this app, so it cannot check itself. Install the latest Velmir.';
export const STEP_INSTALL_LATEST = 'Install the latest version of Velmir.';
export const SERVICE_TEXTS = Object.freeze({
  not_installed: 'Not installed on this computer.',
  stopped: 'Installed, but stopped. The service log below may say why.',
  starting: 'Still starting.',
  stopping: 'Stopping.',
  development: 'The development engine is not running (velmir-engine serve --dev).',
  unknown: 'It cannot be reached.',
});
export const SERVICE_SLOW = 'Running, but it took too long to answer.';
export const SERVICE_SILENT = 'Running, but it does not answer this app.';
export const STEP_WAIT_STARTING = 'Wait a few seconds, then choose Check again.';
export const STEP_INSTALL_AGAIN = 'Install Velmir again from the official download page.';
export const CHECK_FILES = 'Program files';
export const missingFiles = (names) => `Missing: ${names}.`;
export const ALL_THERE = 'All there.';
export const CHECK_KEY_FOLDER = 'Key folder';
export const FOLDER_OK = 'Private to the Velmir service.';
export const FOLDER_MISSING = 'Not made yet. It is made when you set up this device.';
export const FOLDER_TOO_OPEN = `Other accounts can use the folder that holds this device's key (${KEY_FOLDER}), so Velmir will not write to it. A reset moves it aside, untouched, and makes a new private one.`;
export const FOLDER_NOT_A_FOLDER = `Something else is in the place of the key folder (${KEY_FOLDER}). A reset moves it aside and makes the folder again.`;
export const FOLDER_UNREADABLE = `The service cannot read its key folder (${KEY_FOLDER}). An administrator should check the permissions of ${KEY_FOLDER_PARENT}.`;
export const CHECK_KEY = "This device's key";
export const keyOpens = (custody) => `Opens. Kept in: ${custody}.`;
export const KEY_NONE = 'None yet. Sign in and set up this device.';
export const KEY_DAMAGED = 'The key file is damaged or was changed, so it cannot be used.';
export const KEY_CANNOT_UNSEAL = 'The key file is intact but cannot be unlocked. ';
// Linux: a system reinstall, not a Windows reset, clears the TPM's keys with it.
export const KEY_TPM_LOST =
  "It was locked with this computer's security chip (TPM), which no longer opens it. The TPM was probably cleared or reset (a BIOS or firmware update, or a reinstall of the system, can do this), or the file came from another computer.";
// Linux: the OS key store of the service's account stands in for Windows data protection.
export const KEY_STORE_LOST =
  "It was locked with the OS key store of the Velmir service's account, which no longer opens it. That account's key store was probably removed or rebuilt, or the file came from another computer.";
export const KEY_UNCHECKED = 'Could not be checked just now.';
export const CHECK_SEALING = 'Protection for a new key';
export const sealingFallback = (custody) =>
  `Works. The security chip (TPM) is there but did not work, so a new key would be kept in: ${custody}.`;
export const sealingWorks = (custody) => `Works. A new key would be kept in: ${custody}.`;
// Linux: the TPM is checked through its device node, not tpm.msc.
export const SEALING_TPM_ONLY =
  'This computer is set to keep keys only in the security chip (TPM), and the TPM does not work, so a reset would fail. Check the TPM (is /dev/tpmrm0 there?) or the BIOS, or ask an administrator to change VELMIR_CUSTODY in the service\'s settings.';
export const SEALING_NOTHING = 'Neither the security chip (TPM) nor the OS key store could protect a test key, so a reset would fail.';
export const STEP_ASK_ADMIN_SEALING =
  "If it still fails, ask your administrator: the Velmir service's account cannot use the OS key store or the TPM.";
export const CHECK_MEMORY = 'Memory for keys';
export const MEMORY_NOT_LOCKED = 'The system did not give Velmir locked memory just now.';
export const STEP_RESET_SIGNED_IN =
  'Reset this device (the button below). Then set it up again; your group admins approve it again.';
export const STEP_RESET_SIGNED_OUT =
  'Sign in, then reset this device (the button below). Then set it up again; your group admins approve it again.';
export const STEP_RESET_LATER = 'A reset of this device will work once the problems above are fixed.';
export const SIGN_IN_THEN_RESET = 'Sign in, then reset this device from Settings.';
export const REPORT_HEAD = 'Velmir Diagnose';

// Reset dialog
export const RESET_TITLE = 'Reset this device?';
export const RESET_POINTS = Object.freeze([
  ['Permanent.', " This device's ID and its key are deleted and replaced. This cannot be undone."],
  ['Approval again.', ' The admin of every group you use must approve this device again before it can encrypt or decrypt.'],
  ['Sign in again.', ' You are signed out and must sign in to set the device up again.'],
  ['Text you protected before', ' stays readable once the device is approved again.'],
]);
export const RESET_UNDERSTAND = 'I understand, and I am resetting this device on purpose.';
export const RESET_TYPE = 'Type RESET to confirm';
export const RESET_WORD = 'RESET';
export const RESET_NO_PASSWORD = 'No password? Confirm it is you with the account you signed in with.';
export const CONFIRM_GOOGLE = 'Confirm with Google';
export const CONFIRM_GITHUB = 'Confirm with GitHub';
export const PASSWORD_IF_ANY = 'Your password, if your account has one';
export const YOUR_PASSWORD = 'Your password';
export const CONFIRMED = 'Confirmed';
// Linux: the agent's own confirmation box asks once more, not Windows.
export const RESET_PASSWORD_HINT = 'To prove it is you. Velmir asks you to confirm once more.';
export const RESET_BUTTON = 'Reset this device';
export const RESET_DONE =
  'This device was reset. Sign in again to set it up; your group admins will need to approve it again.';
