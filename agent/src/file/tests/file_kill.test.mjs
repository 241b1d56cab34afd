// Runs of the agent's file code (one program per run, copied beside a real engine as
// velmir-agent) killed with SIGKILL at random moments: a target name exists only when its file is
// whole (the gateway's decoder opens it), at most one ".part" is left per run, and later runs
// choose names around what was left.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes, randomUUID } from 'node:crypto';
import { copyFileSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import {
  agentCall, b64url, engineCommand, makeStackFolder, startEngine, startGateway,
} from '../../../../scripts/velmir_stack.mjs';

const buildDir = process.env.VELMIR_BINARY_DIR;
const bearer = 'kill-test-bearer';
const userId = randomUUID();
const groupId = randomUUID();
const RUNS = 50;
let gateway;
let stack;
let engine;

// The engine ends the sessions of a killed run only once they idle out; a fresh engine starts
// each run with none open.
async function freshEngine() {
  await engine?.stop();
  engine = await startEngine(stack, gateway.url);
}

function runTool(path, args) {
  const child = spawn(stack.agent, [path, bearer, userId, ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (chunk) => { out += chunk; });
  const ended = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal, out })));
  return { child, ended };
}

before(async () => {
  gateway = await startGateway(buildDir);
  // The device registered through the engine client probe, then the run program in its place.
  stack = makeStackFolder(buildDir, { withAgentProbe: true });
  const init = engineCommand(stack, ['init']);
  assert.equal(init.status, 0, init.stderr);
  await freshEngine();
  const registered = await agentCall(stack, 'register_device', { bearer });
  assert.equal(registered.ok, true, JSON.stringify(registered));
  copyFileSync(join(buildDir, 'agent/src/file/tests/velmir_agent_file_tool'), stack.agent);
  await gateway.call({ op: 'group', groupId, projectId: 'kill-tests' });
  await gateway.call({ op: 'approve', groupId, deviceId: registered.result.device_id });
});

after(async () => {
  await engine?.stop();
  await gateway?.stop();
  stack?.remove();
});

test('a run killed at any moment never leaves a partial target', async () => {
  const files = join(stack.folder, 'files');
  mkdirSync(files);
  const plaintext = randomBytes(4 * 524288 + 1000);
  const input = join(files, 'input.bin');
  writeFileSync(input, plaintext);

  // One whole run for its length, and to see the decoder open the agent's file.
  const started = Date.now();
  const whole = await runTool(input, [groupId]).ended;
  const length = Date.now() - started;
  assert.equal(whole.code, 0, whole.out);
  assert.equal(JSON.parse(whole.out).name, 'input.bin.velmir');
  rmSync(join(files, 'input.bin.velmir'));

  let parts = 0;
  for (let run = 0; run < RUNS; run += 1) {
    const before = new Set(readdirSync(files));
    const { child, ended } = runTool(input, [groupId]);
    await new Promise((resolve) => setTimeout(resolve, Math.random() * length * 1.2));
    child.kill('SIGKILL');
    const outcome = await ended;
    const added = readdirSync(files).filter((name) => !before.has(name));
    assert.ok(added.length <= 1, `run ${run} left ${added.join(', ')}`);
    for (const name of added) {
      if (name.endsWith('.part')) {
        parts += 1;
        continue;
      }
      // A target under its name is whole.
      const opened = await gateway.call({ op: 'open_file', file: b64url(readFileSync(join(files, name))) });
      assert.ok(Buffer.from(opened.plaintext, 'base64url').equals(plaintext), `run ${run}: ${name}`);
      rmSync(join(files, name));
    }
    if (outcome.signal === 'SIGKILL') await freshEngine();
  }

  // The names left by ".part" files stay taken: the next run goes round them.
  const next = await runTool(input, [groupId]).ended;
  assert.equal(next.code, 0, next.out);
  const name = JSON.parse(next.out).name;
  assert.equal(name, parts === 0 ? 'input.bin.velmir' : `input.bin (${parts + 1}).velmir`);
  assert.ok(!readdirSync(files).includes(`${name}.part`));
});
