// Text encrypted and decrypted through the agent's own commands ("encrypt_text", "decrypt_text"),
// called by the main page as a person's click calls them (the isolation frame, the permission
// table, the dispatcher, the session mutex, the engine client), against an engine (serve --dev)
// and the test gateway on loopback; then bench/host_round_trip.mjs in the same run, on the same
// texts, for the browser's road beside it:
//   node bench/agent_text_round_trip.mjs <build dir> [runs]
// Prints p50 and p95 of each, twice: as the driver sees the call (the text carried to the agent's
// page and the answer carried back through the driver, costs no person's click has), and as the
// page sees it (from its call to its answer, timed in the page), the agent's own share. The
// engine admits 60 requests a minute from one caller, so the
// runs are spaced 1.3 s apart, room left for what the agent asks of the engine by itself (the
// spacing is not timed).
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
  console.log(`${name.padEnd(34)} p50 ${percentile(times, 50).toFixed(2).padStart(8)} ms   ` +
    `p95 ${percentile(times, 95).toFixed(2).padStart(8)} ms`);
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
    const { token } = await driver.value('encrypt_text', { text, groupId });
    await measure(`encrypt_text ${size} bytes`, () => driver.value('encrypt_text', { text, groupId }));
    await measure(`decrypt_text ${size} bytes`, () => driver.value('decrypt_text', { token }));
    // The same calls made by the page itself, on the same text made in the page.
    await driver.script('main', `window.benchText = 't'.repeat(${size}); return true;`);
    await measure(`  in the page: encrypt ${size}`, () => driver.script('main', `
      const start = performance.now();
      const { token } = await window.__VELMIR_IPC__.invoke('encrypt_text',
        { text: window.benchText, groupId: '${groupId}' });
      const took = performance.now() - start;
      window.benchToken = token;
      return took;`));
    await measure(`  in the page: decrypt ${size}`, () => driver.script('main', `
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
