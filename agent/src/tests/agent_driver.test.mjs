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
