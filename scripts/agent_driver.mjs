// The whole agent driven by a test or a benchmark, as it runs on a person's desktop: a development
// engine (serve --dev, against the test gateway) in a stack folder of its own, and beside it, as
// velmir-agent, the agent's own start-up with a control channel on standard input
// (agent/src/tests/support/agent_driver_main.cpp), on a private Xvfb display, with the test
// dashboard in its settings.
//
//   const gateway = await startGateway(buildDir);
//   const driver = await startAgentDriver(buildDir, gateway);
//   const status = await driver.run('get_status');          // {ok: true, value: {...}}
//   const token = await driver.value('encrypt_text', { text: 'hi', groupId });
//   const same = await driver.call('decrypt_text', { token });   // the page left out
//   await driver.capture('main', '/tmp/main.png');
//   await driver.stop();
//
// Answers keep the order of their members as the page received them. A request the driver cannot
// carry out (no such window, no answer in time) rejects with an Error naming why.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { makeStackFolder, startEngine } from './velmir_stack.mjs';

// A private X display, picked by the server itself so that runs side by side never share one.
// `detached`: in a process group of its own, out of reach of a Ctrl+C that the terminal sends to
// the caller's group; the caller stops it.
export async function startXvfb({ detached = false } = {}) {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp',
    '-noreset'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe'], detached });
  const number = await new Promise((resolve, reject) => {
    let text = '';
    child.stdio[3].on('data', (chunk) => {
      text += chunk.toString();
      if (text.includes('\n')) resolve(text.trim());
    });
    child.once('error', reject);
    child.once('exit', () => reject(new Error('Xvfb ended before it took clients')));
  });
  return {
    display: `:${number}`,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const ended = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await ended;
    },
  };
}

// Starts the engine (unless `engine` is false) and the driven agent with `args` after its path
// and `env` over its environment; resolves once the main window shows its page.
export async function startAgentDriver(buildDir, gateway, { args = [], env = {}, engine = true } = {}) {
  const stack = makeStackFolder(buildDir, { withAgentDriver: true });
  const home = mkdtempSync(join(tmpdir(), 'velmir-desktop-'));
  const parts = { stack, home };
  try {
    parts.engine = engine ? await startEngine(stack, gateway.url) : undefined;
    parts.xvfb = await startXvfb();
    const environment = {
      ...process.env,
      DISPLAY: parts.xvfb.display,
      // Quiet, private surroundings: no accessibility or session bus, the app's folders here.
      NO_AT_BRIDGE: '1',
      GDK_BACKEND: 'x11',
      DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/velmir-test-bus',
      XDG_RUNTIME_DIR: home,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CACHE_HOME: join(home, 'cache'),
      XDG_CONFIG_HOME: join(home, 'config'),
      VELMIR_DASHBOARD_URL: gateway.dashboardUrl,
      SSL_CERT_FILE: join(buildDir, 'pki', 'gateway-tls.crt'),
      ...env,
    };
    for (const proxy of ['https_proxy', 'HTTPS_PROXY', 'http_proxy', 'all_proxy', 'ALL_PROXY']) {
      if (!(proxy in env)) delete environment[proxy];
    }
    parts.child = spawn(stack.agent, args, { env: environment, stdio: ['pipe', 'pipe', 'inherit'] });
    const driver = connect(parts);
    await driver.ready;
    await driver.waitWindow('main');
    return driver;
  } catch (error) {
    await stopParts(parts);
    throw error;
  }
}

async function stopParts({ child, engine, xvfb, stack, home }) {
  let code = null;
  if (child && child.exitCode === null && child.signalCode === null) {
    const ended = new Promise((resolve) => child.once('exit', (c) => resolve(c)));
    child.stdin.end();
    const timer = setTimeout(() => child.kill('SIGKILL'), 30000);
    code = await ended;
    clearTimeout(timer);
  } else if (child) {
    code = child.exitCode;
  }
  await engine?.stop();
  await xvfb?.stop();
  stack?.remove();
  if (home) rmSync(home, { recursive: true, force: true });
  return code;
}

function connect(parts) {
  const { child } = parts;
  const waiting = new Map();
  let nextId = 1;
  let onReady;
  let onFailed;
  const ready = new Promise((resolve, reject) => { onReady = resolve; onFailed = reject; });
  const lines = createInterface({ input: child.stdout });
  let started = false;
  lines.on('line', (line) => {
    const answer = JSON.parse(line);
    if (!started) {
      started = true;
      onReady();
      return;
    }
    const entry = waiting.get(answer.id);
    if (entry === undefined) return;
    waiting.delete(answer.id);
    delete answer.id;
    if ('driver_error' in answer) entry.reject(new Error(`driver: ${answer.driver_error}`));
    else entry.resolve(answer);
  });
  child.once('exit', (code, signal) => {
    const ended = new Error(`the agent ended (${signal ?? code})`);
    if (!started) onFailed(ended);
    for (const entry of waiting.values()) entry.reject(ended);
    waiting.clear();
  });

  const request = (body) => new Promise((resolve, reject) => {
    const id = nextId++;
    waiting.set(id, { resolve, reject });
    child.stdin.write(`${JSON.stringify({ ...body, id })}\n`);
  });
  const commandOp = (op) => (command, args = {}, { window = 'main', timeoutMs } = {}) =>
    request({ op, command, args, window, ...(timeoutMs === undefined ? {} : { timeoutMs }) });
  const run = commandOp('run');

  return {
    ready,
    stack: parts.stack,
    folder: parts.stack.folder,
    // The folder of the agent's XDG folders (data, cache and config below it) and runtime files.
    home: parts.home,
    pid: child.pid,
    // Any request of the channel; its answer without "id".
    request,
    // A command called by the page of `window` as the page calls it: {ok, value} or {ok, error}.
    // A call the isolation frame refuses never settles: it rejects once `timeoutMs` has passed.
    run,
    // A command called as the page of `window` calls it once its isolation frame has sealed the
    // call, without carrying it into the page and its answer out: the same permission table,
    // dispatcher and job pool. {ok, value} or {ok, error} as the page's bridge receives them.
    call: commandOp('call'),
    // run()'s value; rejects with the answer when the command failed.
    async value(command, args = {}, options = {}) {
      const answer = await run(command, args, options);
      if (answer.ok !== true) throw new Error(`${command} failed: ${JSON.stringify(answer)}`);
      return answer.value;
    },
    waitWindow: (window, timeoutMs) => request({ op: 'wait_window', window, timeoutMs }),
    waitFor: (window, condition, timeoutMs) => request({ op: 'wait_for', window, condition, timeoutMs }),
    openWindow: (window) => request({ op: 'open_window', window }),
    windows: async () => (await request({ op: 'windows' })).windows,
    capture: (window, path) => request({ op: 'capture', window, path }),
    script: async (window, body) => (await request({ op: 'script', window, body })).value,
    // The agent's own email sign-in at the test dashboard: the account's user id.
    async signIn(email, password) {
      const answer = await request({ op: 'sign_in', email, password });
      if (answer.ok !== true) throw new Error(`sign-in failed: ${JSON.stringify(answer)}`);
      return answer.user_id;
    },
    session: async () => (await request({ op: 'session' })).value,
    // Ends the agent, the engine and the display; the agent's exit code.
    stop: () => stopParts(parts),
  };
}
