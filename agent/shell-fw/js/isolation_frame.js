// The framework's script of the isolation frame page, inlined first into the frame's head at build
// time. It takes calls from the hosting page only, passes each through the app's hook in
// window.__VELMIR_ISOLATION_HOOK__, seals the arguments of every call the hook lets through with
// AES-256-GCM under the run's key (the command name bound as additional data) and hands the
// sealed call back to the page for delivery, its sealed bytes moved rather than copied. A call the
// hook refuses goes no further.
(function () {
  'use strict';
  const settings = window.__VELMIR_ISOLATION__;
  if (settings === undefined) return;
  const encoder = new TextEncoder();
  // Nonces: this load's own 8 random bytes, then a counter, so the native side can refuse a seal
  // posted twice while remembering little.
  const nonceBase = crypto.getRandomValues(new Uint8Array(8));
  let sealCount = 0;

  function nextNonce() {
    if (sealCount >= 0xffffffff) throw new Error('frame used up its nonces');
    sealCount += 1;
    const nonce = new Uint8Array(12);
    nonce.set(nonceBase);
    new DataView(nonce.buffer).setUint32(8, sealCount);
    return nonce;
  }

  function isCall(data) {
    return (
      data !== null &&
      typeof data === 'object' &&
      'cmd' in data &&
      typeof data.callback === 'number' &&
      typeof data.error === 'number'
    );
  }

  async function seal(call) {
    const key = await settings.key;
    const nonce = nextNonce();
    const args = call.payload ? call.payload : {};
    const plaintext = encoder.encode(JSON.stringify(args));
    const additionalData = encoder.encode(settings.keyText + '\u0000' + call.cmd);
    const sealed = await crypto.subtle.encrypt(
      { name: 'AES-GCM', iv: nonce, additionalData },
      key,
      plaintext,
    );
    return { nonce, data: sealed, contentType: 'application/json' };
  }

  window.addEventListener('message', async (event) => {
    if (event.source !== window.parent || event.origin !== settings.origin) return;
    const data = event.data;
    if (!isCall(data)) return;
    let call;
    try {
      const hook = window.__VELMIR_ISOLATION_HOOK__;
      call = typeof hook === 'function' ? await hook(data) : data;
      if (typeof call.cmd !== 'string') return;
    } catch (_) {
      return;
    }
    let payload;
    try {
      payload = await seal(call);
    } catch (_) {
      return;
    }
    window.parent.postMessage(
      {
        kind: 'sealed',
        cmd: call.cmd,
        callback: call.callback,
        error: call.error,
        options: call.options,
        payload,
      },
      settings.origin,
      // A megabyte posted as text cost more than its seal; a moved buffer costs nothing.
      [payload.data],
    );
  });

  const timer = setInterval(() => {
    const hook = window.__VELMIR_ISOLATION_HOOK__;
    if (typeof hook !== 'function' && hook !== null) return;
    clearInterval(timer);
    window.parent.postMessage('ready', settings.origin);
  }, 50);
})();
