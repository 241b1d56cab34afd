// The test CONNECT proxy: it tunnels to loopback, records where, and refuses anything else.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import tls from 'node:tls';
import { startPeer } from './peer_process.mjs';

const pki = join(process.env.VELMIR_BINARY_DIR, 'pki');
let gateway;
let proxy;

function connect(target) {
  return new Promise((resolve, reject) => {
    const request = http.request({ host: '127.0.0.1', port: proxy.first.port, method: 'CONNECT', path: target });
    request.on('connect', (response, socket) => resolve({ status: response.statusCode, socket }));
    request.on('error', reject);
    request.end();
  });
}

before(async () => {
  gateway = await startPeer('main.mjs', ['--pki', pki]);
  proxy = await startPeer('connect_proxy.mjs');
});

after(() => {
  proxy.stop();
  gateway.stop();
});

test('a tunnel carries TLS to the dashboard and is recorded', async () => {
  const target = `127.0.0.1:${gateway.first.dashboardPort}`;
  const { status, socket } = await connect(target);
  assert.equal(status, 200);
  const answer = await new Promise((resolve, reject) => {
    const secure = tls.connect({ socket, ca: readFileSync(join(pki, 'gateway-tls.crt')), servername: 'localhost' }, () => {
      secure.write('GET /api/v1/workspace HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n');
    });
    const chunks = [];
    secure.on('data', (chunk) => chunks.push(chunk));
    secure.on('end', () => resolve(Buffer.concat(chunks).toString('latin1')));
    secure.on('error', reject);
  });
  assert.match(answer, /^HTTP\/1\.1 401 /);
  assert.deepEqual((await proxy.command({ op: 'tunnels' })).tunnels, [target]);
  const { requests } = await gateway.command({ op: 'requests' });
  assert.deepEqual(requests.map((r) => [r.listener, r.path]), [['dashboard', '/api/v1/workspace']]);
});

test('no tunnel leaves loopback, and only CONNECT is served', async () => {
  await proxy.command({ op: 'reset' });
  for (const target of ['example.org:443', '10.0.0.1:443', '127.0.0.1:0']) {
    const { status, socket } = await connect(target);
    socket.destroy();
    assert.equal(status, 403, target);
  }
  const status = await new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port: proxy.first.port, path: 'http://example.org/' },
      (response) => resolve(response.statusCode)).on('error', reject);
  });
  assert.equal(status, 405);
  assert.equal((await proxy.command({ op: 'tunnels' })).tunnels.length, 3);
});
