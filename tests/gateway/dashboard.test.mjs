// The test dashboard's own routes, seen by Node's HTTPS client trusting the development PKI: the
// agent's tests rely on each check it makes, on its sessions standing for accounts at the
// gateway's endpoints, and on scripted answers reaching exactly the route they name.
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import https from 'node:https';
import { join } from 'node:path';
import { after, before, beforeEach, test } from 'node:test';
import tls from 'node:tls';
import { startPeer } from './peer_process.mjs';

const pki = join(process.env.VELMIR_BINARY_DIR, 'pki');
const ca = readFileSync(join(pki, 'gateway-tls.crt'));
const BASE = '/api/v1';
const ALICE = { email: 'alice@example.org', password: 'correct horse', userId: '6f1c2d3e-4a5b-4c6d-8e7f-901234567890',
  name: 'Alice', providers: ['github'] };
let peer;
let ports;

const command = (body) => peer.command(body);

// One request to a listener ("dashboard" or "gateway"); gives {status, headers, text}.
function send(method, path, { body, bearer, listener = 'dashboard' } = {}) {
  return new Promise((resolve, reject) => {
    const headers = {};
    if (bearer !== undefined) headers.Authorization = `Bearer ${bearer}`;
    const data = body === undefined ? undefined : Buffer.from(typeof body === 'string' ? body : JSON.stringify(body));
    if (data) Object.assign(headers, { 'Content-Type': 'application/json', 'Content-Length': data.length });
    const request = https.request({ host: '127.0.0.1', port: ports[listener], method, path, headers, ca,
      agent: false, ecdhCurve: listener === 'gateway' ? 'SecP256r1MLKEM768' : 'P-256' }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers,
        bytes: Buffer.concat(chunks), text: Buffer.concat(chunks).toString('utf8') }));
    });
    request.on('error', reject);
    request.end(data);
  });
}

const signIn = (email, password) => send('POST', `${BASE}/auth/sign-in/email`, { body: { email, password } });
const b64 = (bytes) => bytes.toString('base64url');

function startLink(overrides = {}) {
  const verifier = b64(randomBytes(32));
  const query = { provider: 'github', port: '48123', state: b64(randomBytes(32)),
    challenge: b64(createHash('sha256').update(verifier).digest()), challenge_method: 'S256', ...overrides };
  const text = Object.entries(query).filter(([, v]) => v !== undefined).map(([k, v]) => `${k}=${v}`).join('&');
  return { path: `${BASE}/auth/desktop/start?${text}`, verifier, query };
}

// The code the start page hands the callback, after checking where it sends the browser.
async function codeFor(link) {
  const answer = await send('GET', link.path);
  assert.equal(answer.status, 302);
  const location = new URL(answer.headers.location);
  assert.equal(`${location.origin}${location.pathname}`, `http://127.0.0.1:${link.query.port}/callback`);
  assert.equal(location.searchParams.get('state'), link.query.state);
  return location.searchParams.get('code');
}

before(async () => {
  peer = await startPeer('main.mjs', ['--pki', pki]);
  ports = { gateway: peer.first.port, dashboard: peer.first.dashboardPort };
});

after(() => peer.stop());

beforeEach(async () => {
  await command({ op: 'reset' });
  await command({ op: 'account', ...ALICE });
});

test('the dashboard speaks ordinary TLS 1.3 with classical groups and asks no certificate', async () => {
  assert.notEqual(ports.dashboard, ports.gateway);
  const facts = await new Promise((resolve, reject) => {
    const socket = tls.connect({ host: '127.0.0.1', port: ports.dashboard, ca, ecdhCurve: 'P-256',
      servername: 'localhost' }, () => {
      resolve({ protocol: socket.getProtocol(), authorized: socket.authorized });
      socket.end();
    });
    socket.on('error', reject);
  });
  assert.deepEqual(facts, { protocol: 'TLSv1.3', authorized: true });
  const hybridOnly = tls.connect({ host: '127.0.0.1', port: ports.dashboard, ca, ecdhCurve: 'SecP256r1MLKEM768' });
  await assert.rejects(new Promise((resolve, reject) => {
    hybridOnly.on('secureConnect', resolve);
    hybridOnly.on('error', reject);
  }));
});

test('email sign-in answers each kind of request as a dashboard would', async () => {
  await command({ op: 'account', email: 'bob@example.org', password: 'pw', refused: true });
  const cases = [
    [{ email: ALICE.email, password: 'wrong' }, 401],
    [{ email: 'nobody@example.org', password: 'pw' }, 401],
    [{ email: ALICE.email }, 400],
    ['not json', 400],
    [{ email: 'bob@example.org', password: 'pw' }, 403],
  ];
  for (const [body, status] of cases) {
    const answer = await send('POST', `${BASE}/auth/sign-in/email`, { body });
    assert.equal(answer.status, status, JSON.stringify(body));
    assert.equal(answer.headers['set-auth-token'], undefined);
  }
  assert.equal((await send('GET', `${BASE}/auth/sign-in/email`)).status, 405);
  assert.equal((await send('POST', '/auth/sign-in/email', { body: ALICE })).status, 404);
  assert.equal((await send('POST', `${BASE}/auth/sign-in/other`, { body: ALICE })).status, 404);

  const answer = await signIn(ALICE.email, ALICE.password);
  assert.equal(answer.status, 200);
  const reply = JSON.parse(answer.text);
  assert.match(answer.headers['set-auth-token'], /^[A-Za-z0-9_-]{43}$/);
  assert.equal(reply.token, answer.headers['set-auth-token']);
  assert.deepEqual(reply.user, { id: ALICE.userId, email: ALICE.email, name: ALICE.name });
});

test('the browser start page checks the link before it sends the browser back', async () => {
  const refused = [
    { provider: 'GitHub' }, { provider: 'gitlab' }, { provider: undefined },
    { port: '0' }, { port: '65536' }, { port: '0800' }, { port: 'x' },
    { state: b64(randomBytes(31)) }, { state: `${b64(randomBytes(32)).slice(0, 42)}=` }, { state: undefined },
    { challenge: b64(randomBytes(33)) }, { challenge: undefined },
    { challenge_method: 'plain' }, { challenge_method: 's256' }, { challenge_method: undefined },
  ];
  for (const overrides of refused) {
    const answer = await send('GET', startLink(overrides).path);
    assert.equal(answer.status, 400, JSON.stringify(overrides));
    assert.equal(answer.headers.location, undefined);
  }
  assert.ok(await codeFor(startLink({ port: '65535' })));

  // A scripted outcome, then a provider no account uses: both send an error back.
  await command({ op: 'social', outcomes: [{ error: 'state_mismatch' }] });
  for (const [link, error] of [[startLink(), 'state_mismatch'], [startLink({ provider: 'google' }), 'access_denied']]) {
    const location = new URL((await send('GET', link.path)).headers.location);
    assert.equal(location.searchParams.get('error'), error);
    assert.equal(location.searchParams.get('code'), null);
    assert.equal(location.searchParams.get('state'), link.query.state);
  }
});

test('a one-time token works once, and only with the verifier of its challenge', async () => {
  const verify = (token, verifier) => send('POST', `${BASE}/auth/one-time-token/verify`, { body: { token, verifier } });
  const link = startLink();
  const code = await codeFor(link);
  const answer = await verify(code, link.verifier);
  assert.equal(answer.status, 200);
  assert.match(answer.headers['set-auth-token'], /^[A-Za-z0-9_-]{43}$/);
  assert.deepEqual(JSON.parse(answer.text), { user: { id: ALICE.userId, email: ALICE.email, name: ALICE.name } });
  assert.equal((await verify(code, link.verifier)).status, 401);

  const other = startLink();
  const otherCode = await codeFor(other);
  assert.equal((await verify(otherCode, link.verifier)).status, 401);
  assert.equal((await verify(otherCode, other.verifier)).status, 401);  // spent by the wrong try
  assert.equal((await send('POST', `${BASE}/auth/one-time-token/verify`, { body: { token: 'x' } })).status, 400);
  const { sessions } = await command({ op: 'sessions' });
  assert.deepEqual(sessions.map((s) => s.token), [answer.headers['set-auth-token']]);
  const { codes } = await command({ op: 'codes' });
  assert.deepEqual(codes.map((c) => [c.code, c.used]), [[code, true], [otherCode, true]]);
});

test('sessions stand for their account at the gateway until they are signed out', async () => {
  const first = (await signIn(ALICE.email, ALICE.password)).headers['set-auth-token'];
  const second = (await signIn(ALICE.email, ALICE.password)).headers['set-auth-token'];
  assert.notEqual(first, second);
  const device = { deviceId: `dvc_${b64(randomBytes(32))}`, publicKey: b64(randomBytes(1184)), name: 'Laptop' };
  const register = (bearer) => send('POST', '/devices', { body: device, bearer, listener: 'gateway' });
  assert.equal((await register(first)).status, 201);
  // The same account through its second session keeps the device; a bearer never issued is an
  // account of its own, which the device does not belong to.
  assert.equal((await register(second)).status, 201);
  assert.equal((await register('never-issued')).status, 409);

  assert.equal((await send('POST', `${BASE}/auth/sign-out`, { bearer: first })).status, 200);
  assert.equal((await register(first)).status, 401);
  assert.equal((await send('GET', `${BASE}/workspace`, { bearer: first })).status, 401);
  const { sessions } = await command({ op: 'sessions' });
  assert.deepEqual(sessions.map((s) => [s.token, s.live]), [[first, false], [second, true]]);

  const recheck = (bearer, password) => send('POST', `${BASE}/auth/verify-password`, { body: { password }, bearer });
  assert.deepEqual(JSON.parse((await recheck(second, ALICE.password)).text), { status: true });
  assert.equal((await recheck(second, 'wrong')).status, 401);
  assert.equal((await recheck(first, ALICE.password)).status, 401);
  assert.equal((await send('POST', `${BASE}/auth/verify-password`, { body: {}, bearer: second })).status, 400);
});

test('the workspace is built from the gateway\'s own devices, groups and approvals', async () => {
  const notice = { type: 'ENVELOPES_COMPLETED', groupName: 'Finance', projectName: 'Acme' };
  await command({ op: 'account', ...ALICE, notifications: [notice] });
  const token = (await signIn(ALICE.email, ALICE.password)).headers['set-auth-token'];
  const groups = [
    { groupId: '0d9c7f8e-1b2a-4c3d-8e4f-5a6b7c8d9e0f', projectId: 'p1', name: 'Finance', projectName: 'Acme' },
    { groupId: '1d9c7f8e-1b2a-4c3d-8e4f-5a6b7c8d9e0f', projectId: 'p1', name: 'Legal', projectName: 'Acme' },
    { groupId: '2d9c7f8e-1b2a-4c3d-8e4f-5a6b7c8d9e0f', projectId: 'p2' },
  ];
  for (const group of groups) await command({ op: 'group', ...group });
  const deviceId = `dvc_${b64(randomBytes(32))}`;
  const registered = await send('POST', '/devices', { body: { deviceId, publicKey: b64(randomBytes(1184)) },
    bearer: token, listener: 'gateway' });
  assert.equal(registered.status, 201);
  await command({ op: 'approve', groupId: groups[1].groupId, deviceId });

  const answer = await send('GET', `${BASE}/workspace`, { bearer: token });
  assert.equal(answer.status, 200);
  assert.deepEqual(JSON.parse(answer.text), {
    profile: { name: 'Alice', email: ALICE.email },
    devices: [{ id: deviceId, name: null, status: 'PENDING', groups: [
      { groupId: groups[0].groupId, status: 'PENDING' },
      { groupId: groups[1].groupId, status: 'APPROVED' },
      { groupId: groups[2].groupId, status: 'PENDING' }] }],
    projects: [
      { id: 'p1', name: 'Acme', role: 'MEMBER', groups: [
        { id: groups[0].groupId, name: 'Finance', role: 'MEMBER' },
        { id: groups[1].groupId, name: 'Legal', role: 'MEMBER' }] },
      { id: 'p2', name: 'p2', role: 'MEMBER', groups: [{ id: groups[2].groupId, name: groups[2].groupId, role: 'MEMBER' }] }],
    notifications: [notice],
  });
  assert.equal((await send('GET', `${BASE}/workspace`)).status, 401);
  assert.equal((await send('POST', `${BASE}/workspace`, { bearer: token })).status, 405);
});

test('scripted answers reach the route they name, with any status, header and body', async () => {
  const location = ['Location', `https://127.0.0.1:${ports.dashboard}${BASE}/elsewhere`];
  await command({ op: 'script', listener: 'dashboard', responses: [
    { for: '/workspace', status: 402 },
    { for: '/auth/sign-in/email', status: 307, headers: [location] },
    { for: '/auth/sign-in/email', status: 308, headers: [location] },
    { for: '/auth/sign-in/email', status: 200, headers: [['set-auth-token', 'ab"cd']], body: { user: { id: 'x' } } },
    { for: '/auth/sign-in/email', status: 401, bodySize: 262145 },
    { for: '/auth/sign-in/email', status: 200, bodyBase64: Buffer.from([0x7b, 0xff, 0x7d]).toString('base64') },
    { for: '/auth/sign-in/email', status: 302, headers: [location] },
    { for: '/auth/sign-in/email', status: 500 },
  ] });
  // A gateway request in between takes none of them.
  assert.equal((await send('POST', '/devices', { body: {}, listener: 'gateway' })).status, 401);
  const answers = [];
  for (let i = 0; i < 8; i += 1) answers.push(await signIn(ALICE.email, ALICE.password));
  assert.deepEqual(answers.map((a) => a.status), [307, 308, 200, 401, 200, 302, 500, 200]);
  assert.equal(answers[0].headers.location, location[1]);
  assert.equal(answers[2].headers['set-auth-token'], 'ab"cd');
  assert.equal(answers[3].bytes.length, 262145);
  assert.deepEqual([...answers[4].bytes], [0x7b, 0xff, 0x7d]);
  assert.equal(answers[7].headers['set-auth-token'].length, 43);  // the route's own answer again
  assert.equal((await send('GET', `${BASE}/workspace`, { bearer: 'x' })).status, 402);

  const { requests } = await command({ op: 'requests' });
  assert.deepEqual(requests.map((r) => r.listener), ['gateway', ...Array(9).fill('dashboard')]);
  assert.equal(requests[1].path, `${BASE}/auth/sign-in/email`);
  assert.deepEqual(JSON.parse(requests[1].body), { email: ALICE.email, password: ALICE.password });
  assert.equal(requests[1].tls.protocol, 'TLSv1.3');
});
