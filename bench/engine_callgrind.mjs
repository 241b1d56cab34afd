// Instructions the engine program spends per request, counted by callgrind (steady on a noisy
// machine where times are not): get_status, a 1 KiB encryption, a 1 MiB encryption and its
// decryption, each sent by the agent's engine client (the agent driver, as the agent: its text
// limit is 1 MiB) to an engine (serve --dev) that runs under callgrind, against the test gateway
// on loopback:
//   node bench/engine_callgrind.mjs <build dir> [runs] [output folder]
// The counters are zeroed before each kind of request and dumped after its runs, so each dump
// holds `runs` requests of one kind and nothing else. For the 1 MiB requests it also prints the
// anchor counted in the same dump: what one AES-256-GCM pass and one base64url pass over the
// text cost inside the engine (the inclusive counts of the seal or open and of the base64url
// coding), and the gateway exchange (a new TLS client and its request for the key), which is
// left out of the figure set beside the anchor.
import { spawnSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { chmodSync, copyFileSync, mkdirSync, readdirSync, unlinkSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pace } from './round_trip_timing.mjs';
import { startAgentDriver } from '../scripts/agent_driver.mjs';
import { b64url, startEngine, startGateway } from '../scripts/velmir_stack.mjs';

const buildDir = resolve(process.argv[2] ?? 'build/release');
const runs = Number(process.argv[3] ?? 5);
const outDir = resolve(process.argv[4] ?? join(buildDir, 'callgrind'));
const groupId = randomUUID();
let driver;

// One engine request as the agent sends it, with the signed-in account's bearer where it takes one.
async function ok(op, args = {}) {
  const bearer = op !== 'get_status';
  const reply = await driver.request({ op: 'engine', engine_op: op, args, bearer });
  if (reply.ok !== true) throw new Error(`${op}: ${JSON.stringify(reply)}`);
  return reply.value;
}

function control(pid, ...args) {
  const run = spawnSync('callgrind_control', [...args, String(pid)], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`callgrind_control ${args.join(' ')}: ${run.stderr}`);
}

// Inclusive instruction counts of the functions whose names match, from one dump.
function inclusive(file, pattern) {
  const run = spawnSync('callgrind_annotate', ['--inclusive=yes', '--threshold=100', file],
    { encoding: 'utf8', maxBuffer: 64 << 20 });
  let total = 0;
  for (const line of run.stdout.split('\n')) {
    const match = /^\s*([\d,]+)\s+\(\s*[\d.]+%\)\s+(.*)$/.exec(line);
    if (match && pattern.test(match[2])) total = Math.max(total, Number(match[1].replaceAll(',', '')));
  }
  return total;
}

function totalOf(file) {
  const run = spawnSync('callgrind_annotate', [file], { encoding: 'utf8', maxBuffer: 64 << 20 });
  const match = /^\s*([\d,]+)\s+\(100.0%\)\s+PROGRAM TOTALS/m.exec(run.stdout);
  return match ? Number(match[1].replaceAll(',', '')) : NaN;
}

mkdirSync(outDir, { recursive: true });
for (const name of readdirSync(outDir)) if (name.startsWith('callgrind.out')) unlinkSync(join(outDir, name));
const gateway = await startGateway(buildDir);
let engine;
try {
  await gateway.call({ op: 'group', groupId, projectId: 'bench' });
  await gateway.call({ op: 'account', email: 'bench@example.org', password: 'bench-pw' });
  driver = await startAgentDriver(buildDir, gateway, { engine: false });
  const { stack } = driver;
  // The engine program started under callgrind in its own folder (it finds its socket there).
  copyFileSync(stack.engine, `${stack.engine}-program`);
  writeFileSync(stack.engine, `#!/bin/sh\nexec valgrind --tool=callgrind --quiet --separate-threads=no ` +
    `--callgrind-out-file=${outDir}/callgrind.out.%p "${stack.engine}-program" "$@"\n`);
  chmodSync(stack.engine, 0o755);
  engine = await startEngine(stack, gateway.url);
  const userId = await driver.signIn('bench@example.org', 'bench-pw');
  const { device_id: deviceId } = await ok('register_device', { device_name: 'bench' });
  await gateway.call({ op: 'approve', groupId, deviceId });
  const small = b64url('t'.repeat(1024));
  const large = b64url('t'.repeat(1 << 20));
  const encrypt = (plaintext) => ['encrypt', { group_id: groupId, user_id: userId, plaintext }];
  const { token } = await ok(...encrypt(large));
  await ok(...encrypt(small));
  await ok('decrypt', { token });
  await ok('get_status');

  const kinds = [
    ['get_status', () => ['get_status', {}]],
    ['encrypt-1KiB', () => encrypt(small)],
    ['encrypt-1MiB', () => encrypt(large)],
    ['decrypt-1MiB', () => ['decrypt', { token }]],
  ];
  const rows = [];
  for (const [name, make] of kinds) {
    await pace();
    control(engine.pid, '--zero');
    for (let i = 0; i < runs; i += 1) {
      await pace();
      await ok(...make());
    }
    control(engine.pid, `--dump=${name}`);
    const file = readdirSync(outDir).filter((f) => f.startsWith('callgrind.out')).map((f) => join(outDir, f))
      .sort().at(-1);
    const renamed = join(outDir, `${name}.callgrind`);
    copyFileSync(file, renamed);
    unlinkSync(file);
    rows.push({ name, file: renamed });
  }
  console.log(`engine instructions per request (callgrind, ${runs} requests each)`);
  for (const { name, file } of rows) {
    const total = totalOf(file) / runs;
    let line = `${name.padEnd(14)} ${(total / 1e6).toFixed(2).padStart(9)} M`;
    if (name.endsWith('1MiB')) {
      // A new TLS client and one request to the gateway for the key, which every request makes.
      const gatewayPart = (inclusive(file, /build_gateway_client\(/) + inclusive(file, /ask_gateway\(/)) / runs;
      const crypt = inclusive(file, name.startsWith('encrypt') ? /aes_gcm_seal(_into)?\b/ : /aes_gcm_open\b/) / runs;
      const coding = inclusive(file, name.startsWith('encrypt') ? /base64url_encode/ : /base64url_decode/) / runs;
      const anchor = crypt + coding;
      line += `   gateway exchange ${(gatewayPart / 1e6).toFixed(2)} M   anchor (AES-GCM ${(crypt / 1e6).toFixed(2)} M` +
        ` + base64url ${(coding / 1e6).toFixed(2)} M)   ` +
        `rest / anchor ${((total - gatewayPart) / anchor).toFixed(2)}x`;
    }
    console.log(line);
  }
} finally {
  await engine?.stop();
  await driver?.stop();
  await gateway.stop();
}
