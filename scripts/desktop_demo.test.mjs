// The desktop demo as CI runs it: on a display of its own (no DISPLAY), its main window comes up,
// and the account it prints signs in when typed into that window; Desktop Assist answers its
// shortcut at the first try; Ctrl+C stops everything at once, pieces the signal ended included;
// an agent that ends before its window shows is reported with how it ended. The installation it
// lays out passes the agent's Diagnose.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { startAgentDriver } from './agent_driver.mjs';
import { layOutInstallation, spawnJsonLines, startGateway } from './velmir_stack.mjs';

const sleep = (ms) => new Promise((done) => { setTimeout(done, ms); });

const buildDir = process.env.VELMIR_BINARY_DIR;

test('the desktop demo signs in with the account it prints', { timeout: 300000 }, async () => {
  const environment = { ...process.env };
  delete environment.DISPLAY;
  delete environment.WAYLAND_DISPLAY;
  const demo = spawn(process.execPath, [join(import.meta.dirname, 'desktop_demo.mjs'), buildDir, '--check'],
    { env: environment, stdio: ['ignore', 'pipe', 'inherit'] });
  let output = '';
  demo.stdout.on('data', (chunk) => { output += chunk; });
  const code = await new Promise((done) => demo.once('exit', done));
  assert.equal(code, 0, output);
  const email = /Email: +(\S+)/.exec(output)?.[1];
  const password = /Password: +(\S+)/.exec(output)?.[1];
  assert.ok(email && password, output);
  assert.match(output, /the main window is up/);
  assert.match(output, new RegExp(`signed in as ${email.replace(/[.]/g, '\\.')}`));
});

// The processes named `name` whose environment holds `marker`: those a program started with it
// in its environment and left running.
function startedWith(marker, name) {
  return readdirSync('/proc').filter((entry) => {
    if (!/^\d+$/.test(entry)) return false;
    try {
      return readFileSync(`/proc/${entry}/comm`, 'utf8').trim() === name
        && readFileSync(`/proc/${entry}/environ`, 'latin1').includes(marker);
    } catch {
      return false;
    }
  });
}

// Left to itself on a display of its own, the demo pictures the display once the page says its
// sign-in form shows; Ctrl+C, which a terminal sends to the whole process group, stops it. The
// agent quits on it as on Quit, on a display that outlives it, and the demo says so; the display
// is gone after it.
test('the demo pictures the sign-in form, and after Ctrl+C says how the agent ended',
  { timeout: 300000 }, async () => {
    const folder = mkdtempSync(join(tmpdir(), 'velmir-demo-test-'));
    const picture = join(folder, 'demo.png');
    const environment = { ...process.env, VELMIR_DEMO_SCREENSHOT: picture };
    delete environment.DISPLAY;
    delete environment.WAYLAND_DISPLAY;
    try {
      // A process group of its own, as a terminal's foreground job has.
      const demo = spawn(process.execPath, [join(import.meta.dirname, 'desktop_demo.mjs'), buildDir],
        { env: environment, stdio: ['ignore', 'pipe', 'inherit'], detached: true });
      const ended = new Promise((done) => demo.once('exit', (code, signal) => done({ code, signal })));
      let output = '';
      const running = new Promise((done) => {
        demo.stdout.on('data', (chunk) => {
          output += chunk;
          if (output.includes('Ctrl+C stops')) done(true);
        });
        ended.then(() => done(false));
      });
      assert.ok(await running, output);
      const displays = startedWith(picture, 'Xvfb');
      // Desktop Assist is on for the demo's account: its shortcut answers at the first try, here
      // with the popup's notice that asks to sign in first.
      const display = /== A display of its own: (:\d+)/.exec(output)?.[1];
      assert.ok(display, output);
      const onDisplay = (...xargs) => spawnSync('xdotool', xargs,
        { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
      let popup = false;
      for (let attempt = 0; attempt < 10 && !popup; attempt += 1) {
        onDisplay('key', 'ctrl+alt+e');
        for (let look = 0; look < 12 && !popup; look += 1) {
          await sleep(250);
          popup = onDisplay('search', '--onlyvisible', '--name', '^Velmir Assist$').stdout.trim() !== '';
        }
      }
      assert.ok(popup, 'Ctrl+Alt+E showed no Desktop Assist popup');
      process.kill(-demo.pid, 'SIGINT');
      assert.deepEqual(await ended, { code: 130, signal: null }, output);
      assert.match(output, /the page shows its sign-in form\n {3}a screenshot of the display: /);
      const png = readFileSync(picture);
      assert.equal(png.subarray(1, 4).toString(), 'PNG');
      assert.match(output, /\nCtrl\+C: stopping everything the demo started\./);
      assert.match(output, /\nvelmir-agent ended with exit code 0\.\n/);
      assert.equal(displays.length, 1, 'the display of its own, while the demo runs');
      assert.deepEqual(startedWith(picture, 'Xvfb'), [], 'the display is stopped with the demo');
      assert.doesNotMatch(output, /null|failed/);
      // Each piece stopped, none waited for in vain.
      assert.doesNotMatch(output, /did not stop/);
      // Files are protected where the main window has them.
      assert.match(output, /"Encrypt a file"/);
      assert.doesNotMatch(output, /Files tab/);
      // Where a new user turns Desktop Assist on.
      assert.match(output, /starts off for a new\n {3}user, who turns it on in Settings/);
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });

// A helper that a Ctrl+C to the whole process group killed has no exit code, only the signal:
// stopping it afterwards finds it ended and does not wait for it.
test('a helper that a signal ended counts as stopped', { timeout: 60000 }, async () => {
  const helper = spawnJsonLines(process.execPath,
    ['-e', 'console.log(JSON.stringify({ up: true })); setInterval(() => {}, 1000);'], 'the helper');
  assert.deepEqual(await helper.next(), { up: true });
  const killed = new Promise((done) => helper.child.once('exit', (code, signal) => done({ code, signal })));
  helper.child.kill('SIGINT');
  assert.deepEqual(await killed, { code: null, signal: 'SIGINT' });
  let timer;
  const outcome = await Promise.race([
    helper.stop().then(() => 'stopped'),
    new Promise((done) => { timer = setTimeout(() => done('still waiting'), 5000); }),
  ]);
  clearTimeout(timer);
  assert.equal(outcome, 'stopped');
});

// An agent that ends before its main window shows (here: its display does not answer) ends the
// demo at once, which says how the agent ended; the agent's own words say why.
test('the demo says at once how the agent ended when it ends before its window shows',
  { timeout: 300000 }, async () => {
    let unused = 4000;
    while (existsSync(`/tmp/.X11-unix/X${unused}`)) unused += 1;
    const environment = { ...process.env, DISPLAY: `:${unused}` };
    delete environment.WAYLAND_DISPLAY;
    delete environment.GDK_BACKEND;
    const demo = spawn(process.execPath, [join(import.meta.dirname, 'desktop_demo.mjs'), buildDir],
      { env: environment, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    let errors = '';
    demo.stdout.on('data', (chunk) => { output += chunk; });
    demo.stderr.on('data', (chunk) => { errors += chunk; });
    const code = await new Promise((done) => demo.once('close', done));
    assert.equal(code, 1, output + errors);
    assert.match(errors, /\nThe desktop demo failed: velmir-agent ended with exit code 1 before its main window showed\n/);
    assert.match(errors, /velmir-agent: no display to show its windows on\./);
    assert.doesNotMatch(output + errors, /within a minute|did not stop/);
  });

// The demo's layout, given to the agent's own Diagnose: nothing missing. Each file taken away in
// turn is named, so the layout passes because it is whole, not because Diagnose looks at nothing.
test('the installation the demo lays out diagnoses clean, and a file taken from it is reported',
  { timeout: 300000 }, async () => {
    const gateway = await startGateway(buildDir);
    let driver;
    try {
      driver = await startAgentDriver(buildDir, gateway);
      const files = layOutInstallation(driver.stack, join(driver.home, 'config'), {
        engine: { VELMIR_API_BASE_URL: gateway.url },
        agent: { VELMIR_DASHBOARD_URL: gateway.dashboardUrl },
      });
      const missing = async () => (await driver.value('diagnose')).missing_files;
      assert.deepEqual(await missing(), []);
      const taken = [
        ['velmir-engine', driver.stack.engine],
        ['velmir-host', driver.stack.host],
        ['.env', files.engineSettings],
        ['com.velmir.host.json', files.manifest],
        ['velmir-agent.env', files.agentSettings],
      ];
      for (const [name, path] of taken) {
        renameSync(path, `${path}.away`);
        try {
          assert.deepEqual(await missing(), [name], name);
        } finally {
          renameSync(`${path}.away`, path);
        }
      }
      assert.deepEqual(await missing(), []);
    } finally {
      await driver?.stop();
      await gateway.stop();
    }
  });
