// The desktop demo as CI runs it: on a display of its own (no DISPLAY), its main window comes up,
// and the account it prints signs in when typed into that window.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { test } from 'node:test';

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
