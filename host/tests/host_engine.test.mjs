// velmir-host against a real engine (serve --dev, in a folder of its own) and the test gateway:
// every operation the host forwards reaches the engine and its answer reaches the browser; the
// agent's own operations never leave the host; a text goes to a token and back.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { after, before, test } from 'node:test';
import {
  b64url, engineCommand, fromB64url, hostRequest, makeStackFolder, runHost, startEngine,
  startGateway,
} from '../../scripts/velmir_stack.mjs';

const buildDir = process.env.VELMIR_BINARY_DIR;
const bearer = 'host-test-bearer';
const groupId = randomUUID();
const userId = randomUUID();
let gateway;
let stack;
let engine;
let deviceId;
let counter = 0;

function request(op, args) {
  counter += 1;
  return { v: 1, id: `host-${String(counter).padStart(6, '0')}`, op, args };
}

// The device id that `velmir-engine status` shows for the engine's folder.
function localDeviceId() {
  const status = engineCommand(stack, ['status']);
  assert.equal(status.status, 0, status.stderr);
  return /^device id:\s+(\S+)$/m.exec(status.stdout)[1];
}

before(async () => {
  gateway = await startGateway(buildDir);
  await gateway.call({ op: 'group', groupId, projectId: 'host-tests' });
  stack = makeStackFolder(buildDir);
  const init = engineCommand(stack, ['init']);
  assert.equal(init.status, 0, init.stderr);
  engine = await startEngine(stack, gateway.url);
});

after(async () => {
  await engine?.stop();
  await gateway?.stop();
  stack?.remove();
});

// The engine lets in only signed programs of its own folder, so the host's reply is checked
// against the engine's own view: an answer only the engine can give, with the request's id.
test('the engine\'s answer reaches the browser', async () => {
  const body = request('get_status', {});
  const run = await runHost(stack, [body]);
  assert.equal(run.status, 0);
  assert.equal(run.stderr, '');
  assert.equal(run.replies.length, 1);
  const status = JSON.parse(run.replies[0].toString('utf8'));
  assert.equal(status.ok, true, JSON.stringify(status));
  assert.equal(status.id, body.id);
  assert.equal(status.result.device_id, localDeviceId());
  assert.equal(status.result.state, 'unregistered');
});

test('a text goes to a token and back through the host', async () => {
  const registered = await hostRequest(stack,
    request('register_device', { bearer, device_name: 'Host test' }));
  assert.equal(registered.ok, true, JSON.stringify(registered));
  deviceId = registered.result.device_id;
  // Not approved yet: the engine's own refusal comes back through the host.
  const refused = await hostRequest(stack, request('encrypt',
    { bearer, group_id: groupId, user_id: userId, plaintext: b64url('early') }));
  assert.equal(refused.ok, false);
  assert.equal(refused.error.code, 'denied');
  await gateway.call({ op: 'approve', groupId, deviceId });

  for (const text of ['hello through the host', 'ü'.repeat(700), 'x'.repeat(768000)]) {
    const encrypted = await hostRequest(stack, request('encrypt',
      { bearer, group_id: groupId, user_id: userId, plaintext: b64url(text) }));
    assert.equal(encrypted.ok, true, JSON.stringify(encrypted).slice(0, 300));
    assert.match(encrypted.result.token, /^VEL:1:/);
    const opened = await gateway.call({ op: 'open_token', token: encrypted.result.token });
    assert.equal(fromB64url(opened.plaintext), text);
    const decrypted = await hostRequest(stack, request('decrypt',
      { bearer, token: encrypted.result.token }));
    assert.equal(decrypted.ok, true, JSON.stringify(decrypted).slice(0, 300));
    assert.equal(fromB64url(decrypted.result.plaintext), text);
    assert.equal(decrypted.result.group_id, groupId);
    assert.equal(decrypted.result.user_id, userId);
  }
});

test('every operation the host forwards is answered by the engine', async () => {
  const encrypt = request('encrypt',
    { bearer, group_id: groupId, user_id: userId, plaintext: b64url('status') });
  const encrypted = await hostRequest(stack, encrypt);
  assert.equal(encrypted.ok, true);
  const size = 1000;
  const begin = await hostRequest(stack, request('file_encrypt_begin',
    { bearer, group_id: groupId, user_id: userId, size }));
  assert.equal(begin.ok, true, JSON.stringify(begin));
  const chunk = await hostRequest(stack, request('file_chunk',
    { session: begin.result.session, index: 0, data: b64url('y'.repeat(size)) }));
  assert.equal(chunk.ok, true, JSON.stringify(chunk));
  assert.equal(chunk.result.last, true);
  const header = begin.result.header;
  const decryptBegin = await hostRequest(stack, request('file_decrypt_begin', { bearer, header }));
  assert.equal(decryptBegin.ok, true, JSON.stringify(decryptBegin));
  const closed = await hostRequest(stack, request('file_close',
    { session: decryptBegin.result.session }));
  assert.equal(closed.ok, true, JSON.stringify(closed));
  const status = await hostRequest(stack, request('get_operation_status',
    { request_id: encrypt.id }));
  assert.equal(status.ok, true, JSON.stringify(status));
  // The engine's refusal of a chunk for a session it never opened reaches the browser.
  const unknown = await hostRequest(stack, request('file_chunk',
    { session: 'A'.repeat(22), index: 0, data: b64url('z') }));
  assert.equal(unknown.ok, false);
  assert.equal(unknown.error.code, 'bad_request');
});

test('the agent\'s own operations never leave the host', async () => {
  const identity = async () => {
    const { result } = await hostRequest(stack, request('get_status', {}));
    return { device_id: result.device_id, state: result.state, key: result.key_fingerprint };
  };
  const before = await identity();
  for (const [op, args] of [['reset_identity', { confirm: true }], ['create_identity', {}],
    ['diagnose', {}]]) {
    const body = request(op, args);
    const reply = await hostRequest(stack, body);
    assert.deepEqual(reply, { v: 1, id: body.id, ok: false,
      error: { code: 'unauthorized_caller', message: 'the caller is not allowed to use the engine' } });
  }
  assert.deepEqual(await identity(), before);
});
