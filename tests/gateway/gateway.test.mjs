// The test gateway's own faces and answers, seen by Node's TLS client: a refusal that an engine
// test expects must come from the face it scripted, never from a gateway that refuses everyone.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { X509Certificate } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, test } from 'node:test';
import tls from 'node:tls';

const pki = join(process.env.VELMIR_BINARY_DIR, 'pki');
let child;
let lines;
let port;

async function nextLine() {
  const { value } = await lines.next();
  return JSON.parse(value);
}

async function command(body) {
  child.stdin.write(`${JSON.stringify(body)}\n`);
  const reply = await nextLine();
  assert.equal(reply.ok, true, JSON.stringify(reply));
  return reply;
}

// One request over Node's client; gives the negotiated TLS facts and the raw answer.
function exchange(options, request = 'POST /devices HTTP/1.1\r\nContent-Length: 0\r\n\r\n') {
  return new Promise((resolve, reject) => {
    const socket = tls.connect({ host: '127.0.0.1', port, rejectUnauthorized: false,
      ALPNProtocols: ['http/1.1'], ecdhCurve: 'SecP256r1MLKEM768', ...options }, () => {
      const facts = { protocol: socket.getProtocol(), alpn: socket.alpnProtocol,
        key: new X509Certificate(socket.getPeerX509Certificate().raw).publicKey };
      const chunks = [];
      socket.on('data', (chunk) => chunks.push(chunk));
      socket.on('end', () => resolve({ ...facts, answer: Buffer.concat(chunks).toString('latin1') }));
      socket.write(request);
    });
    socket.on('error', reject);
  });
}

function keyOf(name) {
  return new X509Certificate(readFileSync(join(pki, `${name}.crt`))).publicKey;
}

before(async () => {
  child = spawn(process.execPath, [join(import.meta.dirname, 'main.mjs'), '--pki', pki],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  ({ port } = await nextLine());
});

after(() => child.stdin.end());

test('each face speaks what it names', async () => {
  const hybrid = await exchange({});
  assert.equal(hybrid.protocol, 'TLSv1.3');
  assert.equal(hybrid.alpn, 'http/1.1');
  assert.ok(hybrid.key.equals(keyOf('gateway-tls')));
  await assert.rejects(exchange({ ecdhCurve: 'P-256' }));

  await command({ op: 'face', face: 'classical' });
  assert.equal((await exchange({ ecdhCurve: 'P-256' })).protocol, 'TLSv1.3');
  await assert.rejects(exchange({}));

  await command({ op: 'face', face: 'x25519' });
  assert.equal((await exchange({ ecdhCurve: 'X25519' })).protocol, 'TLSv1.3');
  await assert.rejects(exchange({ ecdhCurve: 'P-256:SecP256r1MLKEM768' }));

  await command({ op: 'face', face: 'tls12' });
  assert.equal((await exchange({ ecdhCurve: 'P-256' })).protocol, 'TLSv1.2');
  await assert.rejects(exchange({ ecdhCurve: 'P-256', minVersion: 'TLSv1.3' }));

  await command({ op: 'face', face: 'other-key' });
  const other = await exchange({});
  assert.ok(other.key.equals(keyOf('gateway-other')));
  assert.ok(!other.key.equals(keyOf('gateway-tls')));
  await command({ op: 'reset' });
});

test('scripted answers come in order, then the endpoints answer again', async () => {
  await command({ op: 'script', responses: [
    { status: 429, headers: [['Retry-After', '120']] },
    { status: 200, chunked: ['hel', 'lo'] },
    { raw: 'HTTP/1.0 200 OK\r\n\r\n' },
  ] });
  const answers = [];
  for (let i = 0; i < 4; i += 1) answers.push((await exchange({})).answer);
  assert.match(answers[0], /^HTTP\/1\.1 429 .*\r\nRetry-After: 120\r\n.*Content-Length: 0\r\n/s);
  assert.match(answers[1], /Transfer-Encoding: chunked\r\n.*\r\n\r\n3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n$/s);
  assert.equal(answers[2], 'HTTP/1.0 200 OK\r\n\r\n');
  assert.match(answers[3], /^HTTP\/1\.1 401 /);  // no bearer: the endpoint's own answer
  const { requests } = await command({ op: 'requests' });
  assert.equal(requests.length, 4);
  assert.equal(requests[0].path, '/devices');
  await command({ op: 'reset' });
});

test('a held answer leaves only on release', async () => {
  await command({ op: 'script', responses: [{ status: 204, hold: true }] });
  let answered = false;
  const pending = exchange({}).then((result) => { answered = true; return result; });
  // The request is recorded while its answer is still held back.
  while ((await command({ op: 'requests' })).requests.length === 0);
  assert.equal(answered, false);
  assert.equal((await command({ op: 'release' })).released, 1);
  assert.match((await pending).answer, /^HTTP\/1\.1 204 /);
  assert.equal((await command({ op: 'release' })).released, 0);
  await command({ op: 'reset' });
});
