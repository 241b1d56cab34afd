// The one place where a page reaches the agent. The shell injects the bridge into every page of
// the app's own origin; it routes the call through the isolation frame and answers with the
// command's result or rejects with its error.
export function call(cmd, args = {}, options = undefined) {
  return window.__VELMIR_IPC__.invoke(cmd, args, options);
}
