// The main job end to end on one machine, step by step:
//   node scripts/demo.mjs <build dir> [text]
// It starts the test gateway and an engine of its own, then speaks to the engine only through
// velmir-host, as a browser extension does: it registers the device, has the gateway approve it
// for a group, encrypts the text into a "VEL:" token and decrypts the token again. Whatever it
// started is stopped at the end, also on a failure or Ctrl+C.
import { randomUUID } from 'node:crypto';
import { join, resolve } from 'node:path';
import {
  b64url, engineCommand, fromB64url, hostRequest, makeStackFolder, startEngine, startGateway,
} from './velmir_stack.mjs';

const buildDir = resolve(process.argv[2] ?? join(import.meta.dirname, '..', 'build', 'release'));
const text = process.argv[3] ?? 'Hello from Velmir: this text travels as a token.';
const bearer = 'demo-bearer-token';
const userId = randomUUID();
const groupId = randomUUID();

const started = [];
let stopping = null;
const total = 8;
let number = 0;

function step(what) {
  number += 1;
  console.log(`\n[${number}/${total}] ${what}`);
}

function show(label, value) {
  console.log(`      ${label}: ${value}`);
}

// A request as the extension sends it, through a velmir-host process of its own.
let counter = 0;
async function viaHost(stack, op, args) {
  counter += 1;
  const id = `demo-${String(counter).padStart(4, '0')}`;
  const reply = await hostRequest(stack, { v: 1, id, op, args });
  if (reply.ok !== true) {
    const error = reply.error ?? {};
    throw new Error(`${op} was refused: ${error.code} (${error.message})`);
  }
  return reply.result;
}

async function stopAll() {
  stopping ??= (async () => {
    for (const stop of started.reverse()) {
      try {
        await stop();
      } catch {
        // Stopping goes on with the next piece.
      }
    }
  })();
  return stopping;
}

process.on('SIGINT', async () => {
  console.log('\nInterrupted: stopping everything that was started.');
  await stopAll();
  process.exit(130);
});

async function main() {
  step('Starting the test gateway (the organisation\'s server, on loopback)');
  const gateway = await startGateway(buildDir);
  started.push(() => gateway.stop());
  show('gateway', gateway.url);
  const group = await gateway.call({ op: 'group', groupId, projectId: 'demo-project' });
  show('group', `${groupId} (key version ${group.version})`);

  step('Creating a device identity for a new engine in a folder of its own');
  const stack = makeStackFolder(buildDir);
  started.push(async () => stack.remove());
  show('folder', stack.folder);
  const init = engineCommand(stack, ['init']);
  if (init.status !== 0) throw new Error(`velmir-engine init failed: ${init.stderr.trim()}`);
  for (const line of init.stdout.trim().split('\n')) show('init', line);

  step('Starting velmir-engine serve --dev');
  const engine = await startEngine(stack, gateway.url, (line) => show('engine', line));
  started.push(() => engine.stop());
  show('socket', stack.socket);

  step('Asking the engine for its status through velmir-host');
  const status = await viaHost(stack, 'get_status', {});
  show('status', JSON.stringify(status));

  step('Registering this device with the gateway through velmir-host');
  const registered = await viaHost(stack, 'register_device', { bearer, device_name: 'Velmir demo' });
  show('device', `${registered.device_id} (${registered.state})`);

  step('The group admin approves the device (the test gateway does it here)');
  await gateway.call({ op: 'approve', groupId, deviceId: registered.device_id });
  show('approved', `${registered.device_id} for ${groupId}`);

  step('Encrypting the text through velmir-host');
  show('text', JSON.stringify(text));
  const encrypted = await viaHost(stack, 'encrypt',
    { bearer, group_id: groupId, user_id: userId, plaintext: b64url(text) });
  show('token', encrypted.token);

  step('Decrypting the token through velmir-host');
  const decrypted = await viaHost(stack, 'decrypt', { bearer, token: encrypted.token });
  const back = fromB64url(decrypted.plaintext);
  show('text', JSON.stringify(back));
  if (back !== text) throw new Error('the decrypted text differs from the text that was encrypted');
  console.log('\nThe text went to a token and back through velmir-host and the engine.');
}

let failed = false;
try {
  await main();
} catch (error) {
  failed = true;
  console.error(`\nThe demo failed: ${error.message}`);
}
console.log('\nStopping everything that was started.');
await stopAll();
process.exit(failed ? 1 : 0);
