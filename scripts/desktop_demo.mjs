// The desktop agent for a new user, on this machine:
//   node scripts/desktop_demo.mjs <build dir> [--check]
// It starts the test gateway with its dashboard, makes a demo account (its email and password
// are printed) and a project with one group, starts a development engine in a folder of its own,
// registers the device for the account and has the group approve it, then starts velmir-agent
// on the current display, or on a display of its own (Xvfb, with openbox when there is one) with
// a screenshot of it saved when there is none. Sign in with the printed account: text, files and
// Desktop Assist work against the test gateway. Ctrl+C stops everything it started and removes
// its folders.
//
// --check signs in with the printed account by typing it into the main window (xdotool), checks
// that the dashboard opened a session for it, and stops.
import { spawn, spawnSync } from 'node:child_process';
import { randomBytes, randomUUID } from 'node:crypto';
import {
  existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync,
} from 'node:fs';
import { request } from 'node:https';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { startXvfb } from './agent_driver.mjs';
import {
  engineCommand, hostRequest, layOutInstallation, makeStackFolder, sourceDir, startEngine, startGateway,
} from './velmir_stack.mjs';

const args = process.argv.slice(2);
const check = args.includes('--check');
const buildDir = resolve(args.find((a) => !a.startsWith('--')) ?? join(sourceDir, 'build', 'release'));
const email = 'demo@velmir.test';
const password = `demo-${randomBytes(6).toString('base64url')}`;
const groupId = randomUUID();
const projectId = randomUUID();

const started = [];
let stopping = null;

function say(text) {
  console.log(text);
}

// What the demo started, by name, with how to stop it: stopped in the reverse order.
function onStop(name, stop) {
  started.push({ name, stop });
}

// Ctrl+C reaches the whole process group: a piece may have ended already (by itself or killed by
// the signal), or end without a word. Each gets ten seconds, and stopping goes on with the next
// whatever happens; one that took longer is named.
async function stopAll() {
  stopping ??= (async () => {
    for (const { name, stop } of started.reverse()) {
      let timer;
      try {
        const late = Symbol('late');
        const outcome = await Promise.race([
          stop(), new Promise((done) => { timer = setTimeout(() => done(late), 10000); })]);
        if (outcome === late) say(`   ${name} did not stop within ten seconds; going on without it.`);
      } catch {
        // The next piece all the same.
      } finally {
        clearTimeout(timer);
      }
    }
  })();
  return stopping;
}

// The signal that asked the demo to stop (Ctrl+C is SIGINT), once one came. A terminal that
// closes hangs up: the demo stops what it started then too, its display included, and what it
// can no longer print there is dropped.
let interrupted = null;
process.stdout.on('error', () => {});
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, async () => {
    if (interrupted) return;
    interrupted = signal;
    say(`\n${signal === 'SIGINT' ? 'Ctrl+C' : signal}: stopping everything the demo started.`);
    await stopAll();
    process.exit(130);
  });
}

// How a child ended, as a person reads it: the signal that ended it, or its exit code.
function endedBy({ code, signal }) {
  return signal ? `by ${signal}` : `with exit code ${code}`;
}

// A child the demo started, stopped by SIGTERM and waited for: how it ended ({code, signal}).
// The terminal's Ctrl+C reached it with the demo: it gets a moment to end on that first (the
// agent quits on it as on Quit, and a SIGTERM in the middle of that would kill it).
function track(child, name) {
  const ended = new Promise((done) => child.once('exit', (code, signal) => done({ code, signal })));
  const running = () => child.exitCode === null && child.signalCode === null;
  onStop(name, async () => {
    if (interrupted === 'SIGINT' && running()) {
      let timer;
      await Promise.race([ended, new Promise((done) => { timer = setTimeout(done, 2000); })]);
      clearTimeout(timer);
    }
    if (running()) child.kill('SIGTERM');
    await ended;
  });
  return ended;
}

// The dashboard's email sign-in, as the agent makes it: the session's bearer.
function dashboardSignIn(gateway) {
  const url = new URL(`${gateway.dashboardUrl}/auth/sign-in/email`);
  const body = JSON.stringify({ email, password });
  return new Promise((done, fail) => {
    const call = request({
      host: url.hostname, port: url.port, path: url.pathname, method: 'POST',
      ca: readFileSync(join(buildDir, 'pki', 'gateway-tls.crt')),
      headers: { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) },
    }, (answer) => {
      answer.resume();
      const token = answer.headers['set-auth-token'];
      if (answer.statusCode === 200 && token) done(token);
      else fail(new Error(`the dashboard refused the demo account (${answer.statusCode})`));
    });
    call.on('error', fail);
    call.end(body);
  });
}

async function viaHost(stack, op, requestArgs) {
  const reply = await hostRequest(stack, { v: 1, id: `demo-${op}`, op, args: requestArgs });
  if (reply.ok !== true) throw new Error(`${op} was refused: ${reply.error?.code}`);
  return reply.result;
}

const sleep = (ms) => new Promise((done) => { setTimeout(done, ms); });

// The agent's visible main window on `display`, once it shows (up to a minute). An agent that
// ends before is a failure that says how it ended (its own words are on the demo's standard
// error).
async function mainWindow(display, pid, agentEnded) {
  let ended = null;
  agentEnded.then((how) => { ended = how; });
  for (let attempt = 0; attempt < 240; attempt += 1) {
    if (ended) throw new Error(`velmir-agent ended ${endedBy(ended)} before its main window showed`);
    const found = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid), '--name', '^Velmir Beta$'],
      { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
    const id = found.stdout.trim().split('\n').find((line) => line !== '');
    if (id) return id;
    await Promise.race([sleep(250), agentEnded]);
  }
  if (ended) throw new Error(`velmir-agent ended ${endedBy(ended)} before its main window showed`);
  throw new Error('the main window did not show within a minute');
}

// Desktop Assist starts off for a new user, who turns it on in Settings. The demo account's agent
// has it on from its start, so that the shortcut works at the first try: its preferences file, in
// the form the agent writes it, in the agent's settings folder.
function turnOnDesktopAssist(configHome) {
  const folder = join(configHome, 'velmir');
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  const prefs = { enabled: true, copy_fallback: false, blocked_apps: [], dock: false, dock_x: null, dock_y: null };
  writeFileSync(join(folder, 'assist.json'), JSON.stringify(prefs, null, 2), { mode: 0o600 });
}

function xdotool(display, ...xargs) {
  const run = spawnSync('xdotool', xargs, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`xdotool ${xargs[0]} failed: ${run.stderr.trim()}`);
}

async function liveSessions(gateway) {
  const { sessions } = await gateway.call({ op: 'sessions' });
  return sessions.filter((s) => s.email === email && s.live).length;
}

// Types the account into the sign-in form as a person would. The page refreshes its view when
// its window gains focus, which may take a moment and drop what was typed meanwhile: each try
// waits for that, and a try that opened no session is typed again.
async function signInThroughTheWindow(gateway, display, window, managed) {
  const before = await liveSessions(gateway);
  for (let attempt = 0; attempt < 4; attempt += 1) {
    xdotool(display, managed ? 'windowactivate' : 'windowfocus', '--sync', window);
    await sleep(5000);
    // The sign-in page puts the caret in its email field.
    xdotool(display, 'key', 'ctrl+a');
    xdotool(display, 'type', '--delay', '30', email);
    xdotool(display, 'key', 'Tab', 'ctrl+a');
    xdotool(display, 'type', '--delay', '30', password);
    xdotool(display, 'key', 'Return');
    for (let wait = 0; wait < 40; wait += 1) {
      if (await liveSessions(gateway) > before) return;
      await sleep(250);
    }
  }
  throw new Error('the sign-in with the demo account did not open a session');
}

// A session bus with the accessibility bus on it, switched on, for the programs on `display`: where
// the page tells what it shows. Gives the environment that reaches them.
async function startAccessibility(display) {
  // The bus lives while its holder (cat) reads the demo's pipe, and takes what it started along.
  const bus = spawn('dbus-run-session', ['--', '/bin/sh', '-c', 'echo "$DBUS_SESSION_BUS_ADDRESS"; exec cat >/dev/null'],
    { env: { ...process.env, DISPLAY: display }, stdio: ['pipe', 'pipe', 'ignore'] });
  const busEnded = new Promise((done) => bus.once('exit', done));
  onStop('the session bus', async () => {
    bus.stdin.end();
    await busEnded;
  });
  const address = await new Promise((done, fail) => {
    let text = '';
    bus.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) done(text.trim());
    });
    bus.once('exit', () => fail(new Error('the session bus did not start')));
  });
  const environment = { ...process.env, DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: address };
  delete environment.NO_AT_BRIDGE;
  const launcher = spawn('/usr/libexec/at-spi-bus-launcher', ['--launch-immediately'],
    { env: environment, stdio: 'ignore' });
  track(launcher, 'the accessibility bus');
  const busCall = (...xargs) => spawnSync('dbus-send', ['--session', '--print-reply', ...xargs],
    { env: environment, encoding: 'utf8' });
  // Asked before the launcher owns its name, the bus would start a launcher of its own.
  for (let attempt = 0; ; attempt += 1) {
    const owned = busCall('--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
      'org.freedesktop.DBus.NameHasOwner', 'string:org.a11y.Bus');
    if (owned.stdout.includes('boolean true')) break;
    if (attempt === 80) throw new Error('the accessibility bus did not start');
    await sleep(250);
  }
  // Switched on, as an assistive technology's settings switch it on.
  const enabled = busCall('--dest=org.a11y.Bus', '/org/a11y/bus', 'org.freedesktop.DBus.Properties.Set',
    'string:org.a11y.Status', 'string:IsEnabled', 'variant:boolean:true');
  if (enabled.status !== 0) throw new Error('accessibility could not be switched on');
  return environment;
}

// Whether the page of `pid` said within `seconds`, on the accessibility bus, that it shows an
// element of that role and name.
function pageShows(environment, pid, role, name, seconds) {
  const helper = spawn('/usr/bin/python3',
    [join(sourceDir, 'tests/desktop/page_shows.py'), String(pid), role, name, String(seconds)],
    { env: environment, stdio: 'ignore' });
  track(helper, 'the accessibility watch');
  return new Promise((done) => helper.once('exit', (code) => done(code === 0)));
}

async function main() {
  const agentProgram = join(buildDir, 'agent', 'src', 'velmir-agent');
  if (!existsSync(agentProgram)) throw new Error(`no velmir-agent in ${buildDir}: build it first`);

  say('== The test gateway and its dashboard (the organisation\'s server, on loopback)');
  const gateway = await startGateway(buildDir);
  onStop('the test gateway', () => gateway.stop());
  say(`   dashboard: ${gateway.dashboardUrl}`);
  await gateway.call({ op: 'account', email, password, name: 'Demo User' });
  await gateway.call({ op: 'group', groupId, projectId, name: 'Finance', projectName: 'Demo project' });

  say('== A development engine in a folder of its own');
  const stack = makeStackFolder(buildDir, { withAgent: true });
  onStop('the engine\'s folder', async () => stack.remove());
  // The agent's own folders (settings, file-manager entries, its one-instance lock) stay in the
  // demo's: nothing of the user's own is touched, and a running agent is not handed the demo.
  const home = mkdtempSync(join(tmpdir(), 'velmir-demo-home-'));
  onStop('the agent\'s folders', async () => rmSync(home, { recursive: true, force: true }));
  for (const folder of ['data', 'config', 'cache', 'runtime']) mkdirSync(join(home, folder), { mode: 0o700 });
  // Laid out as an installation is, so that the agent's Diagnose finds what it looks for: the
  // settings files beside the programs, the browsers' manifest in the demo's config folder.
  layOutInstallation(stack, join(home, 'config'), {
    engine: { VELMIR_API_BASE_URL: gateway.url },
    agent: { VELMIR_DASHBOARD_URL: gateway.dashboardUrl },
  });
  const init = engineCommand(stack, ['init']);
  if (init.status !== 0) throw new Error(`velmir-engine init failed: ${init.stderr.trim()}`);
  const engine = await startEngine(stack, gateway.url);
  onStop('velmir-engine', () => engine.stop());

  say('== This device registered for the demo account, and approved for the group "Finance"');
  const bearer = await dashboardSignIn(gateway);
  const device = await viaHost(stack, 'register_device', { bearer, device_name: 'Velmir demo' });
  await gateway.call({ op: 'approve', groupId, deviceId: device.device_id });

  let display = process.env.DISPLAY;
  const ownDisplay = !display || check;
  let managed = false;
  if (ownDisplay) {
    // Out of reach of the Ctrl+C that the terminal sends to the demo's group: the agent quits on
    // it while its display is still there (losing the display would end it with exit code 1),
    // and the display is stopped after it.
    const xvfb = await startXvfb({ detached: true });
    onStop('the display', () => xvfb.stop());
    display = xvfb.display;
    const openbox = spawnSync('sh', ['-c', 'command -v openbox']).status === 0;
    if (openbox) {
      const manager = spawn('openbox', ['--sm-disable'], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
      track(manager, 'openbox');
      managed = true;
    }
    say(`== A display of its own: ${display}`);
  }
  // On a display of its own the demo takes a screenshot once the page says, on the accessibility
  // bus, that its sign-in form shows.
  const accessible = ownDisplay && !check ? await startAccessibility(display) : null;

  say('== velmir-agent');
  const environment = {
    ...process.env,
    DISPLAY: display,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_RUNTIME_DIR: join(home, 'runtime'),
    SSL_CERT_FILE: join(buildDir, 'pki', 'gateway-tls.crt'),
  };
  // The dashboard comes from the agent's settings file, as in an installation: one named in the
  // environment would win over it.
  delete environment.VELMIR_DASHBOARD_URL;
  // The desktop's own bus and compositor are found through the runtime folder the demo replaces:
  // named by their full paths, they stay reachable.
  const runtime = process.env.XDG_RUNTIME_DIR;
  if (!ownDisplay && runtime) {
    if (!process.env.DBUS_SESSION_BUS_ADDRESS && existsSync(join(runtime, 'bus'))) {
      environment.DBUS_SESSION_BUS_ADDRESS = `unix:path=${join(runtime, 'bus')}`;
    }
    const wayland = process.env.WAYLAND_DISPLAY;
    if (wayland && !wayland.startsWith('/')) environment.WAYLAND_DISPLAY = join(runtime, wayland);
  }
  if (ownDisplay) {
    environment.GDK_BACKEND = 'x11';
    environment.NO_AT_BRIDGE = '1';
    environment.DBUS_SESSION_BUS_ADDRESS = 'unix:path=/nonexistent/velmir-demo-bus';
  }
  if (accessible) {
    delete environment.NO_AT_BRIDGE;
    environment.DBUS_SESSION_BUS_ADDRESS = accessible.DBUS_SESSION_BUS_ADDRESS;
  }
  turnOnDesktopAssist(environment.XDG_CONFIG_HOME);
  const agent = spawn(stack.agent, [], { env: environment, stdio: ['ignore', 'inherit', 'inherit'] });
  const agentEnded = track(agent, 'velmir-agent');
  const window = await mainWindow(display, agent.pid, agentEnded);
  say('   the main window is up');

  say('');
  say('   Sign in with the demo account:');
  say(`     Email:    ${email}`);
  say(`     Password: ${password}`);
  say('   then protect a text for "Finance (Demo project)" and a file ("Encrypt a file", below the');
  say('   text on the Encrypt tab), and try Desktop Assist: select text in another window and press');
  say('   Ctrl+Alt+E. The demo turned Desktop Assist on for its account; it starts off for a new');
  say('   user, who turns it on in Settings ("Show Velmir next to selected text").');

  const screenshot = (path) => spawnSync('/usr/bin/python3', [join(sourceDir, 'tests/desktop/screen_shot.py'), path],
    { env: { ...process.env, DISPLAY: display } }).status === 0;
  if (accessible) {
    const shot = process.env.VELMIR_DEMO_SCREENSHOT ?? resolve('velmir-desktop-demo.png');
    // The window shows before its page has chosen what to show: the picture waits for the form.
    if (await pageShows(accessible, agent.pid, 'push button', 'Sign in', 120)) {
      say('   the page shows its sign-in form');
    } else {
      say('   the page did not show its sign-in form within two minutes: the screenshot shows it as it is');
    }
    say(screenshot(shot) ? `   a screenshot of the display: ${shot}` : '   no screenshot could be taken');
  }

  if (check) {
    try {
      await signInThroughTheWindow(gateway, display, window, managed);
    } finally {
      // What the window showed at the end, when asked for.
      if (process.env.VELMIR_DEMO_SCREENSHOT) screenshot(process.env.VELMIR_DEMO_SCREENSHOT);
    }
    say(`   signed in as ${email}`);
    return;
  }
  say('\nCtrl+C stops the agent, the engine and the gateway and removes their folders.');
  say(`velmir-agent ended ${endedBy(await agentEnded)}.`);
}

let failed = false;
try {
  await main();
} catch (error) {
  failed = true;
  // What a stop in the middle of the start broke is no failure of the demo.
  if (!interrupted) console.error(`\nThe desktop demo failed: ${error.message}`);
}
await stopAll();
process.exit(interrupted ? 130 : failed ? 1 : 0);
