// Text encrypted and decrypted through the agent's own commands ("encrypt_text", "decrypt_text"),
// against an engine (serve --dev) and the test gateway on loopback; then bench/host_round_trip.mjs
// in the same run, on the same texts, for the browser's road beside it:
//   node bench/agent_text_round_trip.mjs <build dir> [runs]
// Prints p50 and p95 of three rows for each command and size:
//   "commands via driver": the driver's call op, timed here: the call handed to the agent's
//     command path as the page's sealed call is (the permission table by the window's label and
//     page, the dispatcher, the job pool, the session, the engine client), carried to the agent
//     and back over the driver's pipes, without the page;
//   "page via driver": the driver's run op, timed here: the same call made by the main page as a
//     person's click makes it (the isolation frame too), plus the driver carrying the text into
//     the page and the answer out of it, costs no person's click has;
//   "in the page": the page's own call, timed in the page from its call to its answer.
// The engine admits 60 requests a minute from one caller, so the runs are spaced 1.3 s apart,
// room left for what the agent asks of the engine by itself (the spacing is not timed).
import { spawnSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { loadavg } from 'node:os';
import { performance } from 'node:perf_hooks';
import { pace, percentile } from './round_trip_timing.mjs';
import { join, resolve } from 'node:path';
import { startAgentDriver } from '../scripts/agent_driver.mjs';
import { sourceDir, startGateway } from '../scripts/velmir_stack.mjs';

const buildDir = resolve(process.argv[2] ?? 'build/release');
const runs = Number(process.argv[3] ?? 40);
const groupId = randomUUID();
const kSpacingMs = 1300;

// `once` may give its own time in milliseconds (a time taken in the page); else it is timed here.
async function measure(name, once) {
  await pace(kSpacingMs);
  await once();  // warm-up
  const times = [];
  for (let i = 0; i < runs; i += 1) {
    await pace(kSpacingMs);
    const start = performance.now();
    const own = await once();
    times.push(typeof own === 'number' ? own : performance.now() - start);
  }
  times.sort((a, b) => a - b);
  console.log(`${name.padEnd(40)} p50 ${percentile(times, 50).toFixed(2).padStart(8)} ms   ` +
    `p95 ${percentile(times, 95).toFixed(2).padStart(8)} ms`);
}

// The value of an answer {ok, value}; a failed call ends the run.
async function ok(answer) {
  const settled = await answer;
  if (settled.ok !== true) throw new Error(`the call failed: ${JSON.stringify(settled)}`);
  return settled.value;
}

const gateway = await startGateway(buildDir);
let driver;
try {
  await gateway.call({ op: 'group', groupId, projectId: 'bench' });
  await gateway.call({ op: 'account', email: 'bench@example.org', password: 'bench-pw' });
  driver = await startAgentDriver(buildDir, gateway);
  await driver.signIn('bench@example.org', 'bench-pw');
  const registered = await driver.request(
    { op: 'engine', engine_op: 'register_device', args: { device_name: 'bench' }, bearer: true });
  if (registered.ok !== true) throw new Error(`register_device: ${JSON.stringify(registered)}`);
  await gateway.call({ op: 'approve', groupId, deviceId: registered.value.device_id });

  // A loaded machine stretches every row; the load beside them says how much.
  console.log(`load average ${loadavg().map((load) => load.toFixed(2)).join(' ')}`);
  console.log(`agent commands: ${runs} runs each, after one warm-up run`);
  for (const size of [1024, 768000]) {
    const text = 't'.repeat(size);
    await pace(kSpacingMs);
    const { token } = await ok(driver.call('encrypt_text', { text, groupId }));
    await measure(`encrypt ${size}, commands via driver`,
      () => ok(driver.call('encrypt_text', { text, groupId })));
    await measure(`decrypt ${size}, commands via driver`, async () => {
      const value = await ok(driver.call('decrypt_text', { token }));
      if (value.text !== text) throw new Error('the text came back changed');
    });
    await measure(`encrypt ${size}, page via driver`,
      () => ok(driver.run('encrypt_text', { text, groupId })));
    await measure(`decrypt ${size}, page via driver`, async () => {
      const value = await ok(driver.run('decrypt_text', { token }));
      if (value.text !== text) throw new Error('the text came back changed');
    });
    // The same calls made by the page itself, on the same text made in the page.
    await driver.script('main', `window.benchText = 't'.repeat(${size}); return true;`);
    await measure(`encrypt ${size}, in the page`, () => driver.script('main', `
      const start = performance.now();
      const { token } = await window.__VELMIR_IPC__.invoke('encrypt_text',
        { text: window.benchText, groupId: '${groupId}' });
      const took = performance.now() - start;
      window.benchToken = token;
      return took;`));
    await measure(`decrypt ${size}, in the page`, () => driver.script('main', `
      const start = performance.now();
      const { text } = await window.__VELMIR_IPC__.invoke('decrypt_text',
        { token: window.benchToken });
      const took = performance.now() - start;
      if (text !== window.benchText) throw new Error('the text came back changed');
      return took;`));
  }
} finally {
  await driver?.stop();
  await gateway.stop();
}

console.log(`load average ${loadavg().map((load) => load.toFixed(2)).join(' ')}`);
console.log('\nthe host, same texts:');
const host = spawnSync(process.execPath, [join(sourceDir, 'bench/host_round_trip.mjs'), buildDir, String(runs)],
  { stdio: 'inherit' });
process.exitCode = host.status ?? 1;
