// Injected before any script of every page of the app's own scheme (top frame only). Gives the
// page window.__VELMIR_IPC__: invoke() hands a call to the isolation frame, which vets and seals
// it; the sealed call goes to the native side, whose answer settles the call's promise.
(function (config) {
  'use strict';
  const channel = window.webkit.messageHandlers[config.handler];
  const post = channel.postMessage.bind(channel);
  const send = window.fetch.bind(window);
  const readText = Response.prototype.text;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const encoder = new TextEncoder();
  // Sealed data from this size on goes as a request body: WebKit carries a posted text of a
  // megabyte in about 30 ms and the same bytes as a body in about 10, while the request and the
  // collect post after it cost about 4 ms more than one post whatever the size; they break even
  // near 200 kB.
  const kBodyFrom = 256 * 1024;
  const pending = new Map();
  const waiting = [];
  let frame = null;
  let ready = false;
  let nextId = 1;

  // A byte at a time, a megabyte of text took longer than its seal and the whole engine call.
  function base64url(bytes) {
    if (typeof bytes.toBase64 === 'function') {
      return bytes.toBase64({ alphabet: 'base64url', omitPadding: true });
    }
    const parts = [];
    for (let i = 0; i < bytes.length; i += 0x8000) {
      parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000)));
    }
    return btoa(parts.join('')).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  }

  function read(answer) {
    const reply = parse(answer);
    if (reply.ok) return reply.value;
    throw reply.error;
  }

  // The native side's answer comes as the text of the post's rejection, the one answer the web
  // engine carries without a script value of the native side's making. A post the engine settled
  // itself (its reply dropped unanswered) carries no answer: the call fails.
  function deliver(text) {
    return post(text).then(read, (carried) =>
      read(carried !== null && typeof carried === 'object' ? carried.message : undefined),
    );
  }

  // The head and the sealed data as one request body; its answer is a ticket the call's answer
  // is then collected with, through the post, which carries a long answer faster than a response.
  async function deliverAsBody(head, sealed) {
    const headBytes = encoder.encode(head + '\n');
    const body = new Uint8Array(headBytes.length + sealed.byteLength);
    body.set(headBytes);
    body.set(new Uint8Array(sealed), headBytes.length);
    const response = await send(config.callUrl, {
      method: 'POST',
      body,
      cache: 'no-store',
      credentials: 'omit',
      redirect: 'error',
      referrerPolicy: 'same-origin',
    });
    if (!response.ok) throw new Error('call refused');
    const ticket = await readText.call(response);
    return deliver(stringify({ kind: 'collect', ticket }));
  }

  function toFrame(call) {
    try {
      frame.contentWindow.postMessage(call, '*');
    } catch (_) {
      // Arguments that cannot be copied are no text: the frame would refuse them unanswered.
      pending.delete(call.callback);
    }
  }

  window.addEventListener('message', (event) => {
    if (frame === null || event.source !== frame.contentWindow) return;
    const data = event.data;
    if (data === 'ready') {
      if (ready) return;
      ready = true;
      for (const call of waiting.splice(0)) toFrame(call);
      return;
    }
    if (data === null || typeof data !== 'object' || data.kind !== 'sealed') return;
    const entry = pending.get(data.callback);
    if (entry === undefined) return;
    pending.delete(data.callback);
    const payload = data.payload;
    const head = stringify({
      kind: 'invoke',
      cmd: data.cmd,
      callback: data.callback,
      error: data.error,
      options: data.options,
      payload: { nonce: base64url(payload.nonce), contentType: payload.contentType },
    });
    // The sealed arguments, a megabyte for a long text, go after the head rather than inside
    // it, where stringifying would scan and copy them once more.
    const answer =
      payload.data.byteLength >= kBodyFrom
        ? deliverAsBody(head, payload.data)
        : deliver(head + '\n' + base64url(new Uint8Array(payload.data)));
    answer.then(entry.resolve, entry.reject);
  });

  function invoke(cmd, args, options) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      const call = { cmd, payload: args, callback: id, error: id, options };
      if (ready) toFrame(call);
      else waiting.push(call);
    });
  }

  // The page cannot read a dropped file's path; the native side pairs this post with the drop it
  // saw on the web view and adds the paths itself.
  function postFileDrop(message, files) {
    const names = [];
    for (const file of files || []) names.push(String(file && file.name));
    return deliver(stringify({ kind: 'drop', message: String(message), names }));
  }

  const api = { invoke };
  if (config.fileDrop) api.postFileDrop = postFileDrop;
  Object.defineProperty(window, '__VELMIR_IPC__', {
    value: Object.freeze(api),
    writable: false,
    configurable: false,
    enumerable: false,
  });

  // The frame sits outside <body>, where page code that rebuilds its body does not reach it.
  function placeFrame() {
    frame = document.createElement('iframe');
    frame.setAttribute('sandbox', 'allow-scripts');
    frame.setAttribute('aria-hidden', 'true');
    frame.hidden = true;
    frame.tabIndex = -1;
    frame.style.setProperty('display', 'none', 'important');
    frame.src = config.frameUrl;
    document.documentElement.appendChild(frame);
  }
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', placeFrame, { once: true });
  } else {
    placeFrame();
  }
})
