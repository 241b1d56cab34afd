// The tests' isolation hook: commands "echo" (argument "text") and "later"; anything else, or a
// value that is not text, is refused.
window.__VELMIR_ISOLATION_HOOK__ = function (call) {
  const allowed = { echo: ['text'], later: ['id'], answer: ['id'], missing: [], guarded: [] };
  if (!Object.prototype.hasOwnProperty.call(allowed, call.cmd)) throw new Error('command not allowed');
  const args = call.payload ? call.payload : {};
  for (const key of Object.keys(args)) {
    if (!allowed[call.cmd].includes(key) || typeof args[key] !== 'string') {
      throw new Error('argument not allowed');
    }
  }
  return call;
};
