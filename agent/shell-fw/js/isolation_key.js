// Injected before any script of the isolation frame's pages only: the run's sealing key, held as
// a key that cannot be exported, and the origin of the pages whose calls the frame may take.
(function (config) {
  'use strict';
  const raw = new Uint8Array(config.key);
  const key = crypto.subtle.importKey('raw', raw, { name: 'AES-GCM' }, false, ['encrypt']);
  raw.fill(0);
  Object.defineProperty(window, '__VELMIR_ISOLATION__', {
    value: Object.freeze({ origin: config.origin, keyText: config.keyText, key }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})
