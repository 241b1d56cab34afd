// The agent's isolation hook. Every command call of every page passes here before it is sealed:
// only the agent's commands, each with only the argument names it takes, and every value text or
// null. A call that fails is refused by throwing, and the frame drops it unanswered.
(function () {
  'use strict';
  const allowList = new Map([
    ['login', ['email', 'password']],
    ['social_login', ['provider']],
    ['social_cancel', []],
    ['social_link', []],
    ['social_open', []],
    ['logout', []],
    ['session_info', []],
    ['get_status', []],
    ['register_device', ['name']],
    ['workspace', []],
    ['encrypt_text', ['text', 'groupId']],
    ['decrypt_text', ['token']],
    ['reset_identity', ['confirmation', 'password']],
    ['create_identity', []],
    ['open_link', ['link']],
    ['app_info', []],
    ['diagnose', []],
    // No command takes a file path from a page: the agent keeps dropped paths itself.
    ['file_dropped', []],
    ['file_browse', ['mode']],
    ['file_run', ['groupId']],
    ['file_progress', []],
    ['file_cancel', []],
    ['file_reveal', []],
    ['assist_wait', ['seq']],
    ['assist_action', ['action', 'value']],
    ['assist_prefs', []],
    ['assist_set', ['enabled', 'copyFallback', 'dock']],
    ['assist_unblock', ['app']],
    ['dock_wait', ['seen']],
    ['dock_action', ['action']],
    ['tools_action', ['action', 'value']],
  ]);

  function isolationHook(call) {
    const cmd = call ? call.cmd : undefined;
    // A Map holds only its own entries: inherited names such as "constructor" are not commands.
    if (typeof cmd !== 'string' || !allowList.has(cmd)) throw new Error('command not allowed');
    const names = allowList.get(cmd);
    const args = call.payload ? call.payload : {};
    if (typeof args !== 'object' || Array.isArray(args)) throw new Error('arguments not allowed');
    for (const key of Object.keys(args)) {
      const value = args[key];
      if (!names.includes(key) || (value !== null && typeof value !== 'string')) {
        throw new Error('argument not allowed');
      }
    }
    return call;
  }

  window.__VELMIR_ISOLATION_HOOK__ = isolationHook;
})();
