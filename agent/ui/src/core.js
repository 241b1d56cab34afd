// The one place where a page reaches the agent. The shell injects the bridge into every page of
// the app's own origin; it routes each call through the isolation frame and answers with the
// command's result, or rejects with its error (a CommandError, or a text when the framework
// refused the call).

export function call(cmd, args = {}, options = undefined) {
  return window.__VELMIR_IPC__.invoke(cmd, args, options);
}

// Whether dropped files can be handed to the agent in this web view.
export function canPostFileDrop() {
  return typeof window.__VELMIR_IPC__?.postFileDrop === 'function';
}

// Hands dropped files to the agent with the drop message; the agent answers with the DOM event
// "velmir-file-drop".
export function postFileDrop(files) {
  window.__VELMIR_IPC__.postFileDrop('velmir-file-drop', [...files]);
}
