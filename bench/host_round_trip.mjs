// Text encryption and decryption through velmir-host, a new host process per message as a browser
// starts it, against an engine (serve --dev) and the test gateway on loopback:
//   node bench/host_round_trip.mjs <build dir> [runs]
// Prints p50 and p95 of each round trip and of the stages it is made of, measured apart:
//   /bin/true         the floor of any program started this way: a process that does nothing
//   host start        a host process that answers a refused message itself (no engine at all)
//   host + get_status the same plus the pipe, the engine's caller check and an answer made
//                     without the gateway (it opens the identity and the client certificate)
// An encrypt or decrypt less the get_status row is the gateway round trip and the crypto, which
// velmir_tls_request_bench and velmir_crypto_bench measure inside one process.
// The 1 KiB rows stand beside their floor, measured in the same rounds: a host that reaches the
// engine for an answer from memory (the host start and the pipe with its caller check), one
// unseal of the identity and one of the client certificate, a gateway client built with the
// client certificate and one key envelope request over a new client-authenticated hybrid TLS
// connection to the same gateway, answered with a real envelope for a device of its own that the
// bench's group approved, and the engine's crypto on the text (velmir-text-floor-parts); the
// ratios are of p50 to p50 and p95 to p95. Beside them, for comparison only, the same request for
// a group the gateway does not hold (answered without an envelope) and the ratio to a floor made
// with it. The engine admits 60 requests a minute from one caller, so the runs that reach it are
// spaced a little over a second apart (the spacing is not timed).
import { randomUUID } from 'node:crypto';
import { performance } from 'node:perf_hooks';
import { pace, percentile } from './round_trip_timing.mjs';
import { join, resolve } from 'node:path';
import {
  b64url, engineCommand, hostRequest, makeStackFolder, runHost, runProgram, startEngine,
  spawnJsonLines, startGateway,
} from '../scripts/velmir_stack.mjs';

const buildDir = resolve(process.argv[2] ?? 'build/release');
const runs = Number(process.argv[3] ?? 40);
const bearer = 'bench-bearer';
const groupId = randomUUID();
const userId = randomUUID();
let counter = 0;

function request(op, args) {
  counter += 1;
  return { v: 1, id: `bench-${String(counter).padStart(8, '0')}`, op, args };
}

async function measure(name, once, reachesEngine = true) {
  if (reachesEngine) await pace();
  await once();  // warm-up
  const times = [];
  for (let i = 0; i < runs; i += 1) {
    if (reachesEngine) await pace();
    const start = performance.now();
    await once();
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  const row = { name, p50: percentile(times, 50), p95: percentile(times, 95) };
  console.log(`${name.padEnd(34)} p50 ${row.p50.toFixed(2).padStart(8)} ms   p95 ${row.p95.toFixed(2).padStart(8)} ms`);
  return row;
}

function summary(times) {
  const sorted = [...times].sort((a, b) => a - b);
  return { p50: percentile(sorted, 50), p95: percentile(sorted, 95) };
}

function printRow(name, row) {
  console.log(`${name.padEnd(34)} p50 ${row.p50.toFixed(2).padStart(8)} ms   p95 ${row.p95.toFixed(2).padStart(8)} ms`);
}

// The floor's parts, measured inside a process of its own (its start is not counted), which sets
// up a device the gateway approves for the bench's group as the engine's device is approved, so
// that its key envelope requests get real envelopes. measure() gives one round's figures.
async function startFloorParts(gatewayUrl) {
  const { port } = new URL(gatewayUrl);
  const program = spawnJsonLines(join(buildDir, 'bench/velmir-text-floor-parts'), [port, groupId],
    'the floor parts program');
  const { deviceId } = await program.next();
  await gateway.call({ op: 'approve', groupId, deviceId });
  return {
    measure() {
      program.child.stdin.write('\n');
      return program.next();
    },
    stop: program.stop,
  };
}

// A 1 KiB operation beside its floor: each round times the operation through a new host, then a
// host start, a host that asks the engine the status of an operation it never saw (the pipe, the
// engine's caller check and admission, and an answer from memory) and the floor's parts, so that
// both sides see the same machine state. The floor of a round is that status round trip and the
// parts; its pipe row is the status round trip less the host start of the same round.
async function measureBesideFloor(op, once, floorParts) {
  await pace();
  await once();  // warm-up
  const names = ['op', 'start', 'pipe', 'identity', 'certificate', 'request', 'crypto', 'floor',
    'bare', 'bareFloor'];
  const rows = Object.fromEntries(names.map((name) => [name, []]));
  const status = () => runHost(stack, [request('get_operation_status', { request_id: randomUUID() })]);
  for (let i = 0; i < runs; i += 1) {
    await pace();
    const begin = performance.now();
    await once();
    rows.op.push(performance.now() - begin);
    const startBegin = performance.now();
    await runHost(stack, ['[]']);
    const start = performance.now() - startBegin;
    await pace();
    const statusBegin = performance.now();
    await status();
    const reached = performance.now() - statusBegin;
    const parts = await floorParts.measure();
    rows.start.push(start);
    rows.pipe.push(reached - start);
    for (const part of ['identity', 'certificate']) rows[part].push(parts[part]);
    rows.request.push(parts[`request_${op}`]);
    rows.crypto.push(parts[op]);
    const others = reached + parts.identity + parts.certificate + parts[op];
    rows.floor.push(others + parts[`request_${op}`]);
    rows.bare.push(parts.request_without_envelope);
    rows.bareFloor.push(others + parts.request_without_envelope);
  }
  const opRow = summary(rows.op);
  const floorRow = summary(rows.floor);
  printRow(`${op} 1024 bytes`, opRow);
  printRow('  floor: host start', summary(rows.start));
  printRow('  floor: pipe + caller check', summary(rows.pipe));
  printRow('  floor: identity unseal', summary(rows.identity));
  printRow('  floor: certificate unseal', summary(rows.certificate));
  printRow('  floor: client + TLS envelope', summary(rows.request));
  printRow(`  floor: engine crypto (${op})`, summary(rows.crypto));
  printRow('  floor (sum per round)', floorRow);
  const ratio = (name, to) => console.log(`${name.padEnd(34)} p50 ${(opRow.p50 / to.p50).toFixed(2).padStart(8)}x    p95 ${(opRow.p95 / to.p95).toFixed(2).padStart(8)}x`);
  ratio(`${op} 1024 / floor`, floorRow);
  // For comparison only: the request answered without an envelope, as the floor once held it.
  printRow('  (request without envelope)', summary(rows.bare));
  ratio(`${op} 1024 / floor w/o envelope`, summary(rows.bareFloor));
}

async function ok(stack, body) {
  const reply = await hostRequest(stack, body);
  if (reply.ok !== true) throw new Error(`${body.op}: ${JSON.stringify(reply.error)}`);
  return reply.result;
}

const gateway = await startGateway(buildDir);
const stack = makeStackFolder(buildDir);
let engine;
let floorParts;
try {
  await gateway.call({ op: 'group', groupId, projectId: 'bench' });
  if (engineCommand(stack, ['init']).status !== 0) throw new Error('init failed');
  engine = await startEngine(stack, gateway.url);
  const { device_id: deviceId } = await ok(stack,
    request('register_device', { bearer, device_name: 'bench' }));
  await gateway.call({ op: 'approve', groupId, deviceId });
  floorParts = await startFloorParts(gateway.url);

  console.log(`${runs} runs each, after one warm-up run`);
  // The two starts interleaved, so that a busy machine weighs on both alike.
  const starts = { floor: [], host: [] };
  const input = Buffer.from([2, 0, 0, 0, 0x5b, 0x5d]);  // the framed message "[]"
  await runProgram('/bin/true', [], input);
  await runHost(stack, ['[]']);
  for (let i = 0; i < runs; i += 1) {
    let start = performance.now();
    await runProgram('/bin/true', [], input);
    starts.floor.push(performance.now() - start);
    start = performance.now();
    await runHost(stack, ['[]']);
    starts.host.push(performance.now() - start);
  }
  for (const [name, times] of [['/bin/true (the floor)', starts.floor], ['host start (refused message)', starts.host]]) {
    times.sort((a, b) => a - b);
    console.log(`${name.padEnd(34)} min ${times[0].toFixed(2).padStart(8)} ms   p50 ${percentile(times, 50).toFixed(2).padStart(8)} ms   p95 ${percentile(times, 95).toFixed(2).padStart(8)} ms`);
  }
  console.log(`${'host start / floor (p50)'.padEnd(34)} ${(percentile(starts.host, 50) / percentile(starts.floor, 50)).toFixed(2)}x`);
  await measure('host + get_status', () => runHost(stack, [request('get_status', {})]));
  for (const size of [1024, 768000]) {
    const plaintext = b64url('t'.repeat(size));
    await pace();
    const { token } = await ok(stack, request('encrypt',
      { bearer, group_id: groupId, user_id: userId, plaintext }));
    const encrypt = () => ok(stack, request('encrypt',
      { bearer, group_id: groupId, user_id: userId, plaintext }));
    const decrypt = () => ok(stack, request('decrypt', { bearer, token }));
    if (size === 1024) {
      await measureBesideFloor('encrypt', encrypt, floorParts);
      await measureBesideFloor('decrypt', decrypt, floorParts);
    } else {
      await measure(`encrypt ${size} bytes`, encrypt);
      await measure(`decrypt ${size} bytes`, decrypt);
    }
  }
} finally {
  await floorParts?.stop();
  await engine?.stop();
  await gateway.stop();
  stack.remove();
}
