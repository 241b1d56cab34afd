// Runs of the agent's file code (one program per run, copied beside a real engine as
// velmir-agent) killed with SIGKILL at random moments: a target name exists only when its file is
// whole (the gateway's decoder opens it), and nothing else is ever left, since the output has no
// name until it is whole, so later runs take the first name again. And runs that fail while two
// batches are in flight: each ends with its own error and leaves the folder as it found it.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes, randomUUID } from 'node:crypto';
import {
  copyFileSync, mkdirSync, readdirSync, readFileSync, readlinkSync, realpathSync, rmSync, truncateSync, writeFileSync,
} from 'node:fs';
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

  for (let run = 0; run < RUNS; run += 1) {
    const before = new Set(readdirSync(files));
    const { child, ended } = runTool(input, [groupId]);
    await new Promise((resolve) => setTimeout(resolve, Math.random() * length * 1.2));
    child.kill('SIGKILL');
    const outcome = await ended;
    const added = readdirSync(files).filter((name) => !before.has(name));
    assert.ok(added.length <= 1, `run ${run} left ${added.join(', ')}`);
    for (const name of added) {
      assert.ok(!name.endsWith('.part'), `run ${run} left ${name}`);
      // A target under its name is whole.
      const opened = await gateway.call({ op: 'open_file', file: b64url(readFileSync(join(files, name))) });
      assert.ok(Buffer.from(opened.plaintext, 'base64url').equals(plaintext), `run ${run}: ${name}`);
      rmSync(join(files, name));
    }
    if (outcome.signal === 'SIGKILL') await freshEngine();
  }

  // No name was left taken: the next run takes the first one.
  const next = await runTool(input, [groupId]).ended;
  assert.equal(next.code, 0, next.out);
  assert.equal(JSON.parse(next.out).name, 'input.bin.velmir');
  assert.deepEqual(readdirSync(files).sort(), ['input.bin', 'input.bin.velmir']);
});

// The run holds its unnamed output open: the kernel names it "<folder>/#<inode> (deleted)".
function holdsOutput(folder, pid) {
  const real = realpathSync(folder);
  try {
    return readdirSync(`/proc/${pid}/fd`).some((fd) => {
      try {
        const target = readlinkSync(`/proc/${pid}/fd/${fd}`);
        return target.startsWith(`${real}/#`) && target.endsWith(' (deleted)');
      } catch {
        return false;
      }
    });
  } catch {
    return false;
  }
}

// Until the run's output is made (its chunks are about to go) or the run has ended.
async function outputMade(folder, child, ended) {
  let over = false;
  ended.then(() => { over = true; });
  while (!over && !holdsOutput(folder, child.pid)) {
    await new Promise((resolve) => setTimeout(resolve, 2));
  }
}

test('a run that fails with batches in flight ends with its error and leaves nothing', async () => {
  const files = join(stack.folder, 'failing');
  mkdirSync(files);
  // 12 chunks: a batch of 8, then one of 4 that holds the damaged chunk (index 9).
  const chunk = 524288;
  const plaintext = randomBytes(12 * chunk - 5);
  writeFileSync(join(files, 'twelve.bin'), plaintext);
  await freshEngine();
  const made = await runTool(join(files, 'twelve.bin'), [groupId]).ended;
  assert.equal(made.code, 0, made.out);
  const sealed = readFileSync(join(files, 'twelve.bin.velmir'));
  sealed[88 + 9 * (chunk + 28) + 100] ^= 0x40;
  writeFileSync(join(files, 'damaged.bin.velmir'), sealed);
  // Long enough to be caught mid-way; sparse, so it costs no memory.
  const large = join(files, 'large.bin');
  writeFileSync(large, '');
  truncateSync(large, 512 * chunk);

  const cases = [
    { what: 'the second batch refused while the first is answered', input: 'damaged.bin.velmir',
      args: [], code: 'file_damaged' },
    { what: 'the engine gone mid-run', input: 'large.bin', args: [groupId],
      code: 'engine_unavailable', during: () => process.kill(engine.pid, 'SIGKILL') },
    { what: 'cancelled mid-run', input: 'large.bin', args: [groupId], code: 'cancelled',
      during: (child) => child.kill('SIGUSR1') },
  ];
  for (const c of cases) {
    await freshEngine();
    const before = readdirSync(files).sort();
    const { child, ended } = runTool(join(files, c.input), c.args);
    if (c.during) {
      await outputMade(files, child, ended);
      // A moment for the first batches to be sent.
      await new Promise((resolve) => setTimeout(resolve, 30));
      c.during(child);
    }
    const outcome = await ended;
    assert.equal(outcome.out.trim(), c.code, c.what);
    assert.equal(outcome.code, 1, c.what);
    assert.deepEqual(readdirSync(files).sort(), before, c.what);
  }

  // The file the damaged one was made from opens: the damage alone failed that run.
  await freshEngine();
  const opened = await runTool(join(files, 'twelve.bin.velmir'), []).ended;
  assert.equal(opened.code, 0, opened.out);
  assert.ok(readFileSync(join(files, JSON.parse(opened.out).name)).equals(plaintext));
});
