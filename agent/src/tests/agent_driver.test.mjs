// The driven agent from Node.js, as the flows and benchmarks written there start it: the driver
// beside a real engine and the test gateway, on a display of its own.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startAgentDriver } from '../../../scripts/agent_driver.mjs';
import { startGateway } from '../../../scripts/velmir_stack.mjs';

const buildDir = process.env.VELMIR_BINARY_DIR;
let gateway;
let driver;

before(async () => {
  gateway = await startGateway(buildDir);
  driver = await startAgentDriver(buildDir, gateway);
});

after(async () => {
  await driver?.stop();
  await gateway?.stop();
});

test('commands answer as the page received them, and a window comes out as a PNG', async () => {
  const info = await driver.run('app_info');
  assert.equal(info.ok, true, JSON.stringify(info));
  assert.deepEqual(Object.keys(info.value).slice(0, 3), ['agent_version', 'build', 'dashboard_url']);
  assert.equal(info.value.dashboard_url, gateway.dashboardUrl);

  const status = await driver.value('get_status');
  assert.match(status.device_id, /^dvc_/);
  assert.deepEqual(Object.keys(status), Object.keys(status).sort());

  const refused = await driver.run('file_progress', {}, { window: 'tools' })
    .catch((error) => error.message);
  assert.match(refused, /no window tools/);

  const picture = join(driver.folder, 'main.png');
  await driver.waitFor('main', "document.querySelector('[data-view=\"signin\"]')?.hidden === false");
  const shot = await driver.capture('main', picture);
  assert.deepEqual([shot.width, shot.height], [560, 720]);
  const png = readFileSync(picture);
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [560, 720]);
});

test('a session made by the agent\'s own sign-in shows in what the session tells', async () => {
  const { userId } = await gateway.call({ op: 'account', email: 'lin@example.org', password: 'pw-9' });
  assert.equal(await driver.signIn('lin@example.org', 'pw-9'), userId);
  const session = await driver.session();
  assert.deepEqual(Object.keys(session),
    ['signed_in', 'email', 'user_id', 'seconds_left', 'method', 'reauth_seconds_left']);
  assert.equal(session.user_id, userId);
  assert.equal(session.method, 'password');
});

test('requests written together and megabyte lines each way keep their own answers', async () => {
  const size = 1 << 20;
  const text = 'é'.repeat(size / 2);
  // Written in one go, the lines reach the driver in one read: each still gets its own answer.
  const answers = await Promise.all([
    driver.script('main', `return ${JSON.stringify(text)}.length;`),
    driver.script('main', 'return undefined;'),
    driver.script('main', `return 'y'.repeat(${size}) + '"\\n';`),
    driver.request({ op: 'no_such_op' }).catch((error) => error.message),
    driver.script('main', 'return {b: 1, a: [2]};'),
  ]);
  assert.deepEqual(answers.map((answer) => (typeof answer === 'string' ? answer.length : answer)),
    [size / 2, null, size + 2, 'driver: unknown op no_such_op'.length, { b: 1, a: [2] }]);
  assert.equal(answers[2], `${'y'.repeat(size)}"\n`);
  assert.equal(answers[3], 'driver: unknown op no_such_op');
  // A command's argument of a megabyte goes through the page's bridge to the command itself.
  const refused = await driver.run('decrypt_text', { token: `x${text}` });
  assert.equal(refused.ok, false, JSON.stringify(refused).slice(0, 200));
  assert.match(JSON.stringify(refused.error), /bad_token/);
});

test('a command called without the page answers as the page\'s own call does', async () => {
  // Both roads: a reply record in its order, a command's error, the framework's refusal of a
  // missing argument, and a megabyte argument.
  const alike = [
    ['app_info', {}],
    ['decrypt_text', { token: 'x' }],
    ['decrypt_text', {}],
    ['decrypt_text', { token: `x${'é'.repeat(1 << 19)}` }],
  ];
  for (const [command, args] of alike) {
    const byPage = await driver.run(command, args);
    const byCall = await driver.call(command, args);
    assert.deepEqual(byCall, byPage, command);
    if (byPage.ok) assert.deepEqual(Object.keys(byCall.value), Object.keys(byPage.value));
  }
  // What the isolation frame drops unanswered on the page's road, the permission table (by the
  // calling window's label) and the dispatcher answer here.
  const refused = [
    ['decrypt_text', { token: 7 }, 'main',
      { ok: false, error: 'command decrypt_text cannot take the argument token as given' }],
    ['dock_action', { action: 'close' }, 'main', { ok: false, error: 'command dock_action not allowed' }],
    ['no_such_command', {}, 'main', { ok: false, error: 'command no_such_command not allowed' }],
    ['app_info', {}, 'tools', 'driver: no window tools'],
    ['app_info', [], 'main', 'driver: the request\'s "args" is one JSON object'],
  ];
  for (const [command, args, window, expected] of refused) {
    const answer = await driver.call(command, args, { window }).catch((error) => error.message);
    assert.deepEqual(answer, expected, `${command} from ${window}`);
  }
});
