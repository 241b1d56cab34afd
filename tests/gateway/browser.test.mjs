// The test browser against the test dashboard and a stand-in for the agent's loopback callback
// listener: it goes where the link sends it, and each raw mode sends what it says.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, beforeEach, test } from 'node:test';
import { promisify } from 'node:util';
import { startPeer } from './peer_process.mjs';

const pki = join(process.env.VELMIR_BINARY_DIR, 'pki');
const run = promisify(execFile);
let gateway;
let callback;

// Answers each request with a page titled after its request line, unless `silent` is set; keeps
// every request line and how many bytes each connection sent.
function startCallbackListener() {
  const seen = [];
  const listener = { seen, silent: false, closeAfterMs: 0 };
  const server = net.createServer((socket) => {
    let text = '';
    const entry = { line: null, bytes: 0 };
    seen.push(entry);
    if (listener.closeAfterMs > 0) setTimeout(() => socket.destroy(), listener.closeAfterMs);
    socket.on('error', () => {});
    socket.on('data', (chunk) => {
      text += chunk.toString('latin1');
      entry.bytes += chunk.length;
      if (!text.includes('\r\n\r\n') || listener.silent) return;
      entry.line = text.slice(0, text.indexOf('\r\n'));
      const body = `<!doctype html><title>seen ${entry.line.split(' ')[1]}</title>`;
      socket.end(`HTTP/1.1 200 OK\r\nContent-Length: ${body.length}\r\nConnection: close\r\n\r\n${body}`);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
    listener.port = server.address().port;
    listener.close = () => server.close();
    resolve(listener);
  }));
}

function startLink(port, state = randomBytes(32).toString('base64url')) {
  const challenge = createHash('sha256').update(randomBytes(32).toString('base64url')).digest('base64url');
  return { state, url: `https://127.0.0.1:${gateway.first.dashboardPort}/api/v1/auth/desktop/start?provider=github`
    + `&port=${port}&state=${state}&challenge=${challenge}&challenge_method=S256` };
}

async function browser(...args) {
  const { stdout } = await run(process.execPath, [join(import.meta.dirname, 'browser.mjs'), ...args],
    { env: { ...process.env, SSL_CERT_FILE: join(pki, 'gateway-tls.crt') } });
  return stdout.trimEnd().split('\n');
}

before(async () => {
  gateway = await startPeer('main.mjs', ['--pki', pki]);
});

after(() => gateway.stop());

beforeEach(async () => {
  callback?.close();
  callback = await startCallbackListener();
  await gateway.command({ op: 'reset' });
  await gateway.command({ op: 'account', email: 'a@example.org', password: 'pw', providers: ['github'] });
});

test('the browser follows the start page to the callback and prints the page it ends on', async () => {
  const link = startLink(callback.port);
  const [line] = await browser(link.url);
  assert.match(callback.seen[0].line, new RegExp(`^GET /callback\\?state=${link.state}&code=[A-Za-z0-9_-]{43} HTTP/1\\.1$`));
  assert.equal(line, `200 seen ${callback.seen[0].line.split(' ')[1]}`);

  // A link the dashboard refuses never reaches the callback.
  assert.deepEqual(await browser(startLink(callback.port, 'short').url), ['400 This sign-in link is not valid']);
  assert.equal(callback.seen.length, 1);
});

test('given a page, the browser goes where the page forwards it, and nowhere else', async () => {
  const link = startLink(callback.port);
  const folder = mkdtempSync(join(tmpdir(), 'velmir-page-'));
  const page = join(folder, 'sign-in.html');
  const escaped = link.url.replaceAll('&', '&amp;');
  try {
    writeFileSync(page, `<!doctype html><meta http-equiv="refresh" content="0;url=${escaped}">`
      + `<p><a href="${escaped}">continue</a></p>`);
    const [line] = await browser(page);
    assert.match(callback.seen[0].line, new RegExp(`^GET /callback\\?state=${link.state}&code=`));
    assert.equal(line, `200 seen ${callback.seen[0].line.split(' ')[1]}`);

    // A page that names another address, or none to forward to, is not followed.
    writeFileSync(page, `<meta http-equiv="refresh" content="0;url=${escaped}"><a href="https://elsewhere.example/">x</a>`);
    await assert.rejects(browser(page), (error) => error.code === 1);
    writeFileSync(page, `<a href="${escaped}">x</a>`);
    await assert.rejects(browser(page), (error) => error.code === 1);
    assert.equal(callback.seen.length, 1);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});

test('a callback closed without an answer is told as such', async () => {
  const link = startLink(callback.port);
  callback.silent = true;
  callback.closeAfterMs = 100;
  const [line] = await browser(link.url);
  assert.match(line, /^closed after \d+ bytes$/);
  assert.equal(callback.seen.length, 1);
});

test('the raw modes send what they name to the link\'s callback port', async () => {
  const link = startLink(callback.port);
  assert.deepEqual(await browser('--wrong-browser', link.url),
    [`200 seen /callback?state=${link.state}&error=state_mismatch`]);
  assert.deepEqual(await browser('--get', '/callback?state=x&code=y', link.url), ['200 seen /callback?state=x&code=y']);
  assert.deepEqual(await browser('--connections', '3', link.url), Array(3).fill('200 seen /favicon.ico'));
  assert.equal(callback.seen.length, 5);
});

test('a trickled request arrives a byte at a time until the listener cuts it', async () => {
  const link = startLink(callback.port);
  const whole = `GET /callback?state=${link.state}&code=trickled HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n`;
  callback.silent = true;
  callback.closeAfterMs = 300;
  const [line] = await browser('--trickle', '0.02', link.url);
  const sent = Number(/^closed after (\d+) bytes$/.exec(line)?.[1]);
  assert.ok(sent >= 2 && sent < whole.length, line);
  // What the listener had not read yet when it closed the connection is dropped with it: a byte
  // or two on a quiet machine, more on a busy one. Never more than the browser says it sent.
  const received = callback.seen[0].bytes;
  assert.ok(received >= 1 && received <= sent, `${received} of ${sent}`);
});

test('an unreachable callback port fails the browser', async () => {
  const link = startLink(callback.port);
  callback.close();
  await new Promise((resolve) => setTimeout(resolve, 50));
  await assert.rejects(browser('--get', '/', link.url), (error) => error.code === 1);
  callback = undefined;
});
