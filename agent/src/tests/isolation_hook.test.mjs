// The agent's isolation hook (agent/isolation/index.js.in, with the command table written in at
// build time) run in a context of its own, as the frame runs it: a table of calls it must let
// through unchanged and calls it must refuse, with the refusal's text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import vm from 'node:vm';

// The hook as the build wrote it, with the command table's names in its allow-list.
const source = readFileSync(join(process.env.VELMIR_BINARY_DIR ?? 'build/dev', 'agent/src/isolation/index.js'), 'utf8');

function loadHook() {
  const window = {};
  const context = vm.createContext({ window });
  vm.runInContext('Object.freeze(Object.prototype);', context);
  vm.runInContext(source, context);
  return { hook: window.__VELMIR_ISOLATION_HOOK__, context };
}

const call = (cmd, payload) => ({ cmd, payload, callback: 7, error: 7, options: undefined });

test('calls with listed commands and text or null arguments pass unchanged', () => {
  const { hook } = loadHook();
  const cases = [
    call('login', { email: 'a@b.c', password: 'pw' }),
    call('login', { email: 'a@b.c' }),
    call('encrypt_text', { text: 'hi', groupId: null }),
    call('get_status'),
    call('get_status', {}),
    call('get_status', null),
    call('get_status', 0),
    call('get_status', ''),
    call('get_status', false),
    call('assist_set', { enabled: 'true', copyFallback: 'false', dock: 'true' }),
    call('assist_wait', { seq: '12' }),
    call('dock_wait', { seen: 'in' }),
    call('tools_action', { action: 'resize', value: '300' }),
    call('file_run', { groupId: null }),
    call('register_device', { name: null }),
    call('reset_identity', { confirmation: 'RESET', password: '' }),
  ];
  for (const c of cases) assert.equal(hook(c), c, JSON.stringify(c));
});

test('calls outside the allow-list are refused with the hook texts', () => {
  const { hook } = loadHook();
  const cases = [
    [call('constructor'), 'command not allowed'],
    [call('toString'), 'command not allowed'],
    [call('__proto__'), 'command not allowed'],
    [call('hasOwnProperty'), 'command not allowed'],
    [call('plugin:window|close'), 'command not allowed'],
    [call('Login', {}), 'command not allowed'],
    [call(5, {}), 'command not allowed'],
    [call(undefined), 'command not allowed'],
    [null, 'command not allowed'],
    [call('decrypt_text', ['VEL:1']), 'arguments not allowed'],
    [call('decrypt_text', 'VEL:1'), 'arguments not allowed'],
    [call('decrypt_text', 5), 'arguments not allowed'],
    [call('decrypt_text', true), 'arguments not allowed'],
    [call('login', { email: 'a', password: 'b', remember: 'x' }), 'argument not allowed'],
    [call('assist_set', { enabled: true }), 'argument not allowed'],
    [call('assist_wait', { seq: 3 }), 'argument not allowed'],
    [call('encrypt_text', { text: {}, groupId: null }), 'argument not allowed'],
    [call('encrypt_text', { text: ['a'] }), 'argument not allowed'],
    [call('encrypt_text', { text: undefined }), 'argument not allowed'],
    [call('file_dropped', { path: '/etc/passwd' }), 'argument not allowed'],
    [call('get_status', { constructor: 'x' }), 'argument not allowed'],
  ];
  for (const [c, message] of cases) {
    assert.throws(() => hook(c), (error) => error.message === message, JSON.stringify(c));
  }
});

test('the allow-list holds exactly the 32 commands with their argument names', () => {
  const { hook } = loadHook();
  const expected = {
    login: ['email', 'password'], social_login: ['provider'], social_cancel: [], social_link: [],
    social_open: [], logout: [], session_info: [], get_status: [], register_device: ['name'],
    workspace: [], encrypt_text: ['text', 'groupId'], decrypt_text: ['token'],
    reset_identity: ['confirmation', 'password'], create_identity: [], open_link: ['link'],
    app_info: [], diagnose: [], file_dropped: [], file_intake: [], file_browse: ['mode'], file_run: ['groupId'],
    file_progress: [], file_cancel: [], file_reveal: [], assist_wait: ['seq'],
    assist_action: ['action', 'value'], assist_prefs: [], assist_set: ['enabled', 'copyFallback', 'dock'],
    assist_unblock: ['app'], dock_wait: ['seen'], dock_action: ['action'], tools_action: ['action', 'value'],
  };
  assert.equal(Object.keys(expected).length, 32);
  for (const [cmd, names] of Object.entries(expected)) {
    const all = Object.fromEntries(names.map((name) => [name, 'x']));
    assert.doesNotThrow(() => hook(call(cmd, all)), cmd);
    assert.throws(() => hook(call(cmd, { ...all, extra: 'x' })), /argument not allowed/, cmd);
  }
});
