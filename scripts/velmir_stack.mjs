// The three pieces of the main job on one machine, for the demo, the host's end-to-end tests and
// the round-trip benchmark: the test gateway, an engine in a folder of its own, and velmir-host
// spoken to exactly as a browser extension speaks to it (one host process per message, a 4-byte
// little-endian length and UTF-8 JSON each way).
import { spawn, spawnSync } from 'node:child_process';
import {
  chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const here = import.meta.dirname;
export const sourceDir = join(here, '..');

// A child program that answers in JSON lines on its standard output and stops when its standard
// input closes: next() gives its next line's value, stop() closes its input and waits for it.
export function spawnJsonLines(command, args, name) {
  const child = spawn(command, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  return {
    child,
    async next() {
      const { value, done } = await lines.next();
      if (done) throw new Error(`${name} ended`);
      return JSON.parse(value);
    },
    async stop() {
      // Ended already: by itself (an exit code) or by a signal (none, a signal's name instead),
      // as a Ctrl+C that reaches the whole process group ends it.
      if (child.exitCode !== null || child.signalCode !== null) return;
      const ended = new Promise((resolve) => child.once('exit', resolve));
      child.stdin.end();
      await ended;
    },
  };
}

// The test gateway and its dashboard on free loopback ports, with the build's development PKI. It
// stops when stop() closes its standard input.
export async function startGateway(buildDir) {
  const program = spawnJsonLines(process.execPath,
    [join(sourceDir, 'tests/gateway/main.mjs'), '--pki', join(buildDir, 'pki')], 'the test gateway');
  const { port, dashboardPort } = await program.next();
  return {
    url: `https://127.0.0.1:${port}`,
    dashboardUrl: `https://127.0.0.1:${dashboardPort}/api/v1`,
    async call(body) {
      program.child.stdin.write(`${JSON.stringify(body)}\n`);
      const reply = await program.next();
      if (reply.ok === false) throw new Error(`gateway: ${JSON.stringify(reply)}`);
      return reply;
    },
    stop: program.stop,
  };
}

// A folder of its own holding copies of velmir-engine and velmir-host (and, for the client's
// tests, the agent probe as velmir-agent, for the driven agent's, the agent driver, or for the
// desktop demo, the agent itself): in a
// development build each finds the engine's socket beside itself, so nothing here meets another
// engine.
export function makeStackFolder(buildDir,
  { withAgentProbe = false, withAgentDriver = false, withAgent = false } = {}) {
  const folder = mkdtempSync(join(tmpdir(), 'velmir-'));
  const programs = [['engine-main/velmir-engine', 'velmir-engine'], ['host/velmir-host', 'velmir-host']];
  if (withAgentProbe) programs.push(['agent/src/tests/velmir_agent_probe', 'velmir-agent']);
  if (withAgentDriver) programs.push(['agent/src/tests/velmir_agent_driver', 'velmir-agent']);
  if (withAgent) programs.push(['agent/src/velmir-agent', 'velmir-agent']);
  for (const [built, name] of programs) copyFileSync(join(buildDir, built), join(folder, name));
  return {
    folder,
    engine: join(folder, 'velmir-engine'),
    host: join(folder, 'velmir-host'),
    agent: join(folder, 'velmir-agent'),
    dataDir: join(folder, 'identity'),
    socket: join(folder, 'velmir-engine-v1.sock'),
    remove() { rmSync(folder, { recursive: true, force: true }); },
  };
}

// What an installation keeps beside its programs and where the browsers look, laid out for a
// stack folder: the engine's settings file ".env" and the agent's "velmir-agent.env" beside the
// programs, each of `KEY=VALUE` lines from `engine` and `agent`, and the host's manifest as it is
// packaged for the Chromium family, naming this folder's velmir-host, in the user's own Chromium
// folder below `configHome` (what XDG_CONFIG_HOME names for the programs started with it), where
// Chromium and the agent's Diagnose look for it. Gives the three files' paths.
export function layOutInstallation(stack, configHome, { engine = {}, agent = {} } = {}) {
  const lines = (settings) => Object.entries(settings).map(([key, value]) => `${key}=${value}\n`).join('');
  const files = {
    engineSettings: join(stack.folder, '.env'),
    agentSettings: join(stack.folder, 'velmir-agent.env'),
    manifest: join(configHome, 'chromium', 'NativeMessagingHosts', 'com.velmir.host.json'),
  };
  writeFileSync(files.engineSettings, lines(engine), { mode: 0o644 });
  writeFileSync(files.agentSettings, lines(agent), { mode: 0o644 });
  const manifest = JSON.parse(readFileSync(join(sourceDir, 'packaging', 'com.velmir.host.chromium.json'), 'utf8'));
  manifest.path = stack.host;
  mkdirSync(join(configHome, 'chromium', 'NativeMessagingHosts'), { recursive: true, mode: 0o700 });
  writeFileSync(files.manifest, `${JSON.stringify(manifest, null, 2)}\n`, { mode: 0o644 });
  return files;
}

// A local command of the engine: its exit code and both outputs.
export function engineCommand(stack, args, env = {}) {
  const run = spawnSync(stack.engine, ['--data-dir', stack.dataDir, ...args],
    { env: { ...process.env, ...env }, encoding: 'utf8' });
  return { status: run.status, stdout: run.stdout, stderr: run.stderr };
}

// `velmir-engine serve --dev` against the gateway. Ready once it logs "engine started" (event
// 6000), which it does only after its socket listens; an engine that ends first is an error with
// its last words. `log` receives each line the engine writes to standard error.
export async function startEngine(stack, gatewayUrl, log = () => {}) {
  const child = spawn(stack.engine, ['--data-dir', stack.dataDir, 'serve', '--dev'], {
    env: { ...process.env, VELMIR_API_BASE_URL: gatewayUrl },
    stdio: ['ignore', 'inherit', 'pipe'],
  });
  const exited = new Promise((resolve) => {
    child.once('exit', (code, signal) => resolve({ code, signal }));
  });
  const said = [];
  await new Promise((resolve, reject) => {
    child.once('error', reject);
    const lines = createInterface({ input: child.stderr });
    lines.on('line', (line) => {
      log(line);
      said.push(line);
      if (/^info 6000 /.test(line)) resolve();
    });
    // Standard error closes when the engine ends; before "engine started" that is a failed start.
    lines.once('close', () => {
      reject(new Error(`the engine did not start: ${said.slice(-3).join(' / ') || 'no output'}`));
    });
  });
  return {
    pid: child.pid,
    // Ctrl+C, as in a console; the engine stops in order.
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGINT');
      return exited;
    },
  };
}

export function frame(body) {
  const payload = Buffer.isBuffer(body) ? body : Buffer.from(body, 'utf8');
  const length = Buffer.alloc(4);
  length.writeUInt32LE(payload.length);
  return Buffer.concat([length, payload]);
}

// Splits the host's standard output into its reply payloads.
export function replies(output) {
  const out = [];
  for (let at = 0; at + 4 <= output.length;) {
    const length = output.readUInt32LE(at);
    out.push(output.subarray(at + 4, at + 4 + length));
    at += 4 + length;
  }
  return out;
}

// Runs a program with `input` on its standard input, then end of input: its exit status and both
// outputs as they came.
export function runProgram(program, argv, input, options = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, argv, { stdio: ['pipe', 'pipe', 'pipe'], ...options });
    const out = [];
    const err = [];
    child.stdout.on('data', (chunk) => out.push(chunk));
    child.stderr.on('data', (chunk) => err.push(chunk));
    child.on('error', reject);
    child.on('close', (status) => {
      resolve({ status, stdout: Buffer.concat(out), stderr: Buffer.concat(err).toString() });
    });
    child.stdin.on('error', () => {});
    child.stdin.end(input);
  });
}

// One host process for the given messages, as a browser starts it: the messages on its standard
// input, then end of input. Gives the exit status, the reply payloads and standard error.
export async function runHost(stack, messages) {
  const input = Buffer.concat(
    messages.map((m) => frame(typeof m === 'string' ? m : JSON.stringify(m))));
  const { status, stdout, stderr } = await runProgram(stack.host, [], input);
  return { status, output: stdout, replies: replies(stdout), stderr };
}

// One request through a host process of its own: the parsed reply.
export async function hostRequest(stack, request) {
  const run = await runHost(stack, [request]);
  if (run.status !== 0 || run.replies.length !== 1) {
    throw new Error(`velmir-host ended with ${run.status} and ${run.replies.length} replies`);
  }
  return JSON.parse(run.replies[0].toString('utf8'));
}

export const b64url = (text) => Buffer.from(text, 'utf8').toString('base64url');
export const fromB64url = (text) => Buffer.from(text, 'base64url').toString('utf8');

// The agent's engine client (the probe copied in as velmir-agent), one process per call that
// continues one agent's id sequence. `agentCall` gives the outcome {ok, result} or {ok:false,
// error}; `agentConnect` "open" or the connect failure's kind. `options.uid` runs the probe under
// another account (the stack folder is then opened to others), `options.ioTimeoutMs` shortens the
// client's I/O time-out.
let agentRequests = 0;

async function runAgent(stack, argv, input, options) {
  if (options.uid !== undefined) chmodSync(stack.folder, 0o711);
  const account = options.uid === undefined ? {} : { uid: options.uid, gid: options.uid };
  const { status, stdout, stderr } = await runProgram(stack.agent, argv, input, account);
  if (status !== 0) throw new Error(`the agent probe ended with ${status}: ${stderr}`);
  return JSON.parse(stdout.toString('utf8'));
}

export function agentCall(stack, op, args, options = {}) {
  agentRequests += 1;
  const argv = ['call', op, String(agentRequests)];
  if (options.ioTimeoutMs !== undefined) argv.push(String(options.ioTimeoutMs));
  return runAgent(stack, argv, JSON.stringify(args), options);
}

export function agentConnect(stack, options = {}) {
  return runAgent(stack, ['connect'], '', options);
}
