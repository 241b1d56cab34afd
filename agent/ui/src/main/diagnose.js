// The Diagnose dialog's reading of the agent's diagnose answer: the checks, the steps, whether a
// reset is offered, the verdict and the report text.
import T from './texts.js';
import { custodyWord } from './logic.js';

const MARK_WORDS = { ok: 'ok', warn: 'warn', bad: 'bad', info: 'info' };

// checks: [{mark, title, text}] in order; steps: texts, each at most once; resettable: bool.
export function diagnose(result, { signedIn }) {
  const checks = [];
  const steps = [];
  const check = (mark, title, text) => checks.push({ mark, title, text });
  const step = (text) => {
    if (!steps.includes(text)) steps.push(text);
  };
  const { engine, engine_error: engineError, service } = result;
  const development = service === 'development';

  if (engine) check('ok', T.CHECK_SERVICE, T.serviceRunning(engine.engine_version));
  else if (engineError === 'engine_outdated') {
    check('warn', T.CHECK_SERVICE, T.SERVICE_OUTDATED);
    step(T.STEP_INSTALL_LATEST);
  } else {
    let text;
    if (service === 'running') text = engineError === 'timeout' ? T.SERVICE_SLOW : T.SERVICE_SILENT;
    else text = Object.hasOwn(T.SERVICE_TEXTS, service ?? '') ? T.SERVICE_TEXTS[service] : T.SERVICE_TEXTS.unknown;
    check(service === 'starting' ? 'warn' : 'bad', T.CHECK_SERVICE, text);
    if (service === 'starting') step(T.STEP_WAIT_STARTING);
    else if (service === 'not_installed') step(T.STEP_INSTALL_AGAIN);
    else {
      step(T.STEP_RESTART);
      step(T.STEP_REPAIR);
    }
  }

  if (!development) {
    const missing = Array.isArray(result.missing_files) ? result.missing_files : [];
    if (missing.length > 0) {
      check('bad', T.CHECK_FILES, T.missingFiles(missing.join(', ')));
      step(T.STEP_REPAIR);
    } else check('ok', T.CHECK_FILES, T.ALL_THERE);
  }

  if (!engine) return { checks, steps, resettable: false };

  const folder = {
    ok: ['ok', T.FOLDER_OK],
    missing: ['info', T.FOLDER_MISSING],
    too_open: ['bad', T.FOLDER_TOO_OPEN],
    not_a_folder: ['bad', T.FOLDER_NOT_A_FOLDER],
    unreadable: ['bad', T.FOLDER_UNREADABLE],
  }[engine.storage];
  if (folder) {
    check(folder[0], T.CHECK_KEY_FOLDER, folder[1]);
    if (engine.storage === 'unreadable') step(T.STEP_REPAIR);
  }

  switch (engine.identity) {
    case 'ok':
      check('ok', T.CHECK_KEY, T.keyOpens(custodyWord(engine.identity_custody)));
      break;
    case 'none':
      check('info', T.CHECK_KEY, T.KEY_NONE);
      break;
    case 'damaged':
      check('bad', T.CHECK_KEY, T.KEY_DAMAGED);
      break;
    case 'cannot_unseal':
      check(
        'bad',
        T.CHECK_KEY,
        T.KEY_CANNOT_UNSEAL + (engine.identity_custody === 'tpm_sealed' ? T.KEY_TPM_LOST : T.KEY_STORE_LOST),
      );
      break;
    default:
      check('warn', T.CHECK_KEY, T.KEY_UNCHECKED);
      step(T.STEP_RESTART);
  }

  if (engine.sealing === 'ok') {
    const custody = custodyWord(engine.sealing_custody);
    if (engine.tpm === 'present' && engine.sealing_custody === 'os_store' && engine.custody_policy === 'auto') {
      check('warn', T.CHECK_SEALING, T.sealingFallback(custody));
    } else check('ok', T.CHECK_SEALING, T.sealingWorks(custody));
  } else {
    check('bad', T.CHECK_SEALING, engine.custody_policy === 'tpm' ? T.SEALING_TPM_ONLY : T.SEALING_NOTHING);
    step(T.STEP_RESTART);
    step(T.STEP_ASK_ADMIN_SEALING);
  }

  if (engine.locked_memory !== 'ok') {
    check('warn', T.CHECK_MEMORY, T.MEMORY_NOT_LOCKED);
    step(T.STEP_RESTART);
  }

  const keyBroken = engine.identity === 'damaged' || engine.identity === 'cannot_unseal';
  const resettable =
    engine.reset_possible === true && (keyBroken || engine.storage === 'too_open' || engine.storage === 'not_a_folder');
  if (resettable) step(signedIn ? T.STEP_RESET_SIGNED_IN : T.STEP_RESET_SIGNED_OUT);
  else if (engine.reset_possible === false && keyBroken) step(T.STEP_RESET_LATER);
  return { checks, steps, resettable };
}

export function verdict(checks) {
  const problems = checks.filter((c) => c.mark === 'bad' || c.mark === 'warn').length;
  if (problems === 0) return T.NO_PROBLEMS;
  if (problems === 1) return T.ONE_PROBLEM;
  return T.problemsFound(problems);
}

// One line of the shown service log: local time, level in upper case, id, text, two blanks apart.
export function eventLine(event, localTime) {
  return [localTime(event.time), String(event.level ?? '').toUpperCase(), event.id ?? '', event.text ?? ''].join('  ');
}

const present = (value) => value !== null && value !== undefined && value !== '';

// The text that "Copy report" puts on the clipboard.
export function reportText({ result, appInfo, now, checks, steps }) {
  const lines = [
    T.REPORT_HEAD,
    `Time: ${now.toISOString()}`,
    appInfo?.agent_version ? `App: ${appInfo.agent_version} (${appInfo.build})` : 'App: unknown',
    `Service: ${result.service}${present(result.engine_error) ? ` (${result.engine_error})` : ''}`,
    present(result.state) ? `Device state: ${result.state}` : 'Device state: unknown',
  ];
  const engine = result.engine;
  if (engine) {
    const custody = (value) => (present(value) ? ` (${value})` : '');
    lines.push(
      `Engine: ${engine.engine_version}`,
      `Storage: ${engine.storage}; identity: ${engine.identity}${custody(engine.identity_custody)}`,
      `Sealing: ${engine.sealing}${custody(engine.sealing_custody)}; TPM: ${engine.tpm}; custody setting: ${
        engine.custody_policy
      }; locked memory: ${engine.locked_memory}; reset possible: ${engine.reset_possible ? 'yes' : 'no'}`,
    );
  }
  if (Array.isArray(result.missing_files) && result.missing_files.length > 0) {
    lines.push(`Missing files: ${result.missing_files.join(', ')}`);
  }
  lines.push('', 'Checks:', ...checks.map((c) => `[${MARK_WORDS[c.mark]}] ${c.title}: ${c.text}`));
  if (steps.length > 0) lines.push('', 'What to do:', ...steps.map((s, i) => `${i + 1}. ${s}`));
  const events = Array.isArray(result.events) ? result.events : [];
  if (events.length > 0) {
    lines.push('', 'Service log:', ...events.map((e) => `${e.time ?? ''} ${e.level ?? ''} ${e.id ?? ''} ${e.text ?? ''}`));
  }
  return lines.join('\n');
}
