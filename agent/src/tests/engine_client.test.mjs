// The agent's engine client (call_engine, in the probe program copied in as velmir-agent) against
// a real engine (serve --dev, in a folder of its own) and the test gateway.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { after, before, test } from 'node:test';
import {
  agentCall, agentConnect, b64url, engineCommand, fromB64url, makeStackFolder, startEngine,
  startGateway,
} from '../../../scripts/velmir_stack.mjs';

const buildDir = process.env.VELMIR_BINARY_DIR;
const bearer = 'client-test-bearer';
const userId = randomUUID();
let gateway;
let stack;
let engine;
let deviceId;

const call = (op, args, options) => agentCall(stack, op, args, options);

async function approvedGroup() {
  const groupId = randomUUID();
  await gateway.call({ op: 'group', groupId, projectId: 'client-tests' });
  await gateway.call({ op: 'approve', groupId, deviceId });
  return groupId;
}

before(async () => {
  gateway = await startGateway(buildDir);
  stack = makeStackFolder(buildDir, { withAgentProbe: true });
  const init = engineCommand(stack, ['init']);
  assert.equal(init.status, 0, init.stderr);
  engine = await startEngine(stack, gateway.url);
  const registered = await call('register_device', { bearer, device_name: 'Client test' });
  assert.equal(registered.ok, true, JSON.stringify(registered));
  deviceId = registered.result.device_id;
});

after(async () => {
  await engine?.stop();
  await gateway?.stop();
  stack?.remove();
});

test('the agent reaches the engine, also for the operations only the agent may call', async () => {
  const status = await call('get_status', {});
  assert.equal(status.ok, true, JSON.stringify(status));
  assert.equal(status.result.device_id, deviceId);
  const diagnosis = await call('diagnose', {});
  assert.equal(diagnosis.ok, true, JSON.stringify(diagnosis));
  // The engine's refusal comes back as the agent's own error record.
  const refused = await call('reset_identity', { confirm: false });
  assert.equal(refused.ok, false);
  assert.equal(refused.error.code, 'bad_request');
});

test('a text goes to a token and back through the agent\'s client', async () => {
  const groupId = await approvedGroup();
  for (const text of ['plain', 'Grüße, 日本語 and 🙂', 'x'.repeat(768000)]) {
    const encrypted = await call('encrypt',
      { bearer, group_id: groupId, user_id: userId, plaintext: b64url(text) });
    assert.equal(encrypted.ok, true, JSON.stringify(encrypted).slice(0, 300));
    const opened = await gateway.call({ op: 'open_token', token: encrypted.result.token });
    assert.equal(fromB64url(opened.plaintext), text);
    const decrypted = await call('decrypt', { bearer, token: encrypted.result.token });
    assert.equal(decrypted.ok, true, JSON.stringify(decrypted).slice(0, 300));
    assert.equal(fromB64url(decrypted.result.plaintext), text);
  }
});

test('an engine slower than the I/O time-out is a timeout, and the next call is answered', async () => {
  const groupId = await approvedGroup();
  const args = { bearer, group_id: groupId, user_id: userId, plaintext: b64url('slow') };
  // The gateway holds back its next answer well past the client's 300 ms.
  await gateway.call({ op: 'script', responses: [{ route: true, delayMs: 3000 }] });
  const late = await call('encrypt', args, { ioTimeoutMs: 300 });
  assert.equal(late.ok, false);
  assert.equal(late.error.code, 'timeout');
  const next = await call('encrypt', args);
  assert.equal(next.ok, true, JSON.stringify(next));
});

test('without an engine the client answers at once with engine_unavailable', async () => {
  const empty = makeStackFolder(buildDir, { withAgentProbe: true });
  try {
    assert.equal(await agentConnect(empty), 'not_found');
    const reply = await agentCall(empty, 'get_status', {});
    assert.equal(reply.ok, false);
    assert.equal(reply.error.code, 'engine_unavailable');
  } finally {
    empty.remove();
  }
});

test('a client of another account refuses this engine as not its owner',
  { skip: process.getuid() !== 0 && 'needs root to run the client as another account' },
  async () => {
    assert.equal(await agentConnect(stack), 'open');
    assert.equal(await agentConnect(stack, { uid: 65534 }), 'owner_mismatch');
    const reply = await call('get_status', {}, { uid: 65534 });
    assert.equal(reply.ok, false);
    assert.equal(reply.error.code, 'engine_unavailable');
  });
