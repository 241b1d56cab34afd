// The agent's side of the pages, scripted: a stand-in for the bridge the shell injects, installed
// before any page script runs. It applies the isolation frame's allow-list (a refused call gets
// no answer at all), records every call with its arguments, and answers from a table the test
// sets: {result}, {error}, either with {delay} in milliseconds of the page's clock, or {hold}
// until the test releases it. A list of answers is used one by one, the last one repeating.
// Unscripted calls stay unanswered and are recorded.

export const ALLOW_LIST = {
  login: ['email', 'password'],
  social_login: ['provider'],
  social_cancel: [],
  social_link: [],
  social_open: [],
  logout: [],
  session_info: [],
  get_status: [],
  register_device: ['name'],
  workspace: [],
  encrypt_text: ['text', 'groupId'],
  decrypt_text: ['token'],
  reset_identity: ['confirmation', 'password'],
  create_identity: [],
  open_link: ['link'],
  app_info: [],
  diagnose: [],
  file_dropped: [],
  file_intake: [],
  file_browse: ['mode'],
  file_run: ['groupId'],
  file_progress: [],
  file_cancel: [],
  file_reveal: [],
  assist_wait: ['seq'],
  assist_action: ['action', 'value'],
  assist_prefs: [],
  assist_set: ['enabled', 'copyFallback', 'dock'],
  assist_unblock: ['app'],
  dock_wait: ['seen'],
  dock_action: ['action'],
  tools_action: ['action', 'value'],
};

// Runs in the page. `config`: {answers, allow, fileDrop}.
export function installFakeIpc(config) {
  // The framework freezes the object prototype in every page.
  Object.freeze(Object.prototype);
  const answers = new Map(Object.entries(config.answers ?? {}));
  const allow = config.allow;
  const record = { calls: [], refused: [], unscripted: [], drops: [], csp: [], errors: [] };
  const held = new Map();

  document.addEventListener('securitypolicyviolation', (e) => {
    record.csp.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
  window.addEventListener('error', (e) => record.errors.push(String(e.message)));
  window.addEventListener('unhandledrejection', (e) => record.errors.push(String(e.reason?.stack ?? e.reason)));

  const passesFrame = (cmd, args) => {
    if (typeof cmd !== 'string' || !Object.hasOwn(allow, cmd)) return false;
    const payload = args || {};
    if (typeof payload !== 'object' || Array.isArray(payload)) return false;
    return Object.keys(payload).every(
      (key) => allow[cmd].includes(key) && (payload[key] === null || typeof payload[key] === 'string'),
    );
  };

  const nextAnswer = (cmd) => {
    const spec = answers.get(cmd);
    if (Array.isArray(spec)) return spec.length > 1 ? spec.shift() : spec[0];
    return spec;
  };

  const settle = (spec, resolve, reject) => {
    if (Object.hasOwn(spec, 'error')) reject(spec.error);
    else resolve(spec.result === undefined ? null : structuredClone(spec.result));
  };

  function invoke(cmd, args, options) {
    if (!passesFrame(cmd, args)) {
      record.refused.push({ cmd, args });
      return new Promise(() => {});
    }
    record.calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})), options: options ?? null });
    const spec = nextAnswer(cmd);
    if (!spec) {
      record.unscripted.push(cmd);
      return new Promise(() => {});
    }
    return new Promise((resolve, reject) => {
      if (spec.hold) {
        if (!held.has(cmd)) held.set(cmd, []);
        held.get(cmd).push({ resolve, reject });
      } else if (spec.delay) setTimeout(() => settle(spec, resolve, reject), spec.delay);
      else settle(spec, resolve, reject);
    });
  }

  window.__ipc = {
    record,
    set(cmd, spec) {
      answers.set(cmd, spec);
    },
    // Answers the oldest held call of `cmd`; false when none waits.
    release(cmd, spec) {
      const waiting = held.get(cmd);
      if (!waiting || waiting.length === 0) return false;
      const { resolve, reject } = waiting.shift();
      settle(spec, resolve, reject);
      return true;
    },
    heldCount: (cmd) => held.get(cmd)?.length ?? 0,
  };
  const bridge = { invoke };
  if (config.fileDrop) {
    bridge.postFileDrop = (message, files) => {
      record.drops.push({ message, names: [...files].map((f) => f.name) });
    };
  }
  Object.defineProperty(window, '__VELMIR_IPC__', { value: Object.freeze(bridge) });
}
