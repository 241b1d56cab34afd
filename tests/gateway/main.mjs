// The test gateway: a double of the organisation's gateway for the engine's tests.
//
//   node tests/gateway/main.mjs --pki <build>/pki
//
// It listens on a free loopback port and prints {"port":N} as its first line on standard output.
// Tests then drive it with one JSON command per line on standard input; each command is answered
// with one JSON line on standard output. It exits when standard input ends.
//   {"op":"face","face":"hybrid"|"classical"|"x25519"|"tls12"|"other-key"|"no-alpn"}  TLS of
//                                      the next connections (tls_contexts.mjs)
//   {"op":"script","responses":[...]}  answers for the next requests, in order (responses.mjs)
//   {"op":"requests"}                  every request received so far
//   {"op":"reset"}                     forget scripts, records and devices; face back to hybrid
import { createInterface } from 'node:readline';
import net from 'node:net';
import tls from 'node:tls';
import { CertificateAuthority } from './certificate_authority.mjs';
import { route } from './endpoints.mjs';
import { RequestReader } from './http_request.mjs';
import { encodeResponse, json } from './responses.mjs';
import { faceNames, makeFaces } from './tls_contexts.mjs';

const pkiDir = process.argv[process.argv.indexOf('--pki') + 1];
const faces = makeFaces(pkiDir);
const ca = new CertificateAuthority(pkiDir);

const state = { face: 'hybrid', scripted: [], requests: [], devices: new Map(), sockets: new Set() };

function finish(raw, secure, bytes, end) {
  if (end === 'stall') {
    if (bytes.length > 0) secure.write(bytes);
    return;
  }
  if (end === 'unclean') {
    // The TLS records reach the TCP socket first; the TCP stream then ends with no close_notify.
    secure.write(bytes, () => raw.end());
    return;
  }
  secure.end(bytes);
}

function serve(raw) {
  state.sockets.add(raw);
  raw.on('close', () => state.sockets.delete(raw));
  raw.on('error', () => {});
  const face = faces[state.face];
  const secure = new tls.TLSSocket(raw, {
    isServer: true,
    secureContext: face.context,
    requestCert: true,
    rejectUnauthorized: false,
    ALPNProtocols: face.alpn,
  });
  secure.on('error', () => raw.destroy());
  const reader = new RequestReader();
  let answered = false;
  secure.on('data', (chunk) => {
    if (answered) return;
    let request;
    try {
      request = reader.push(chunk);
    } catch {
      answered = true;
      finish(raw, secure, encodeResponse(json(400, { error: 'bad request' })), 'close_notify');
      return;
    }
    if (!request) return;
    answered = true;
    const peer = secure.getPeerCertificate();
    const clientDevice = ca.deviceOf(peer);
    state.requests.push({
      method: request.method,
      path: request.path,
      head: request.head,
      body: request.body.toString('utf8'),
      tls: { protocol: secure.getProtocol(), cipher: secure.getCipher()?.standardName ?? null,
        alpn: secure.alpnProtocol || null,
        serverName: secure.servername || null, clientDevice: clientDevice ?? null },
    });
    const answer = state.scripted.length > 0 ? state.scripted.shift()
      : route(request, { ca, devices: state.devices, clientDevice });
    finish(raw, secure, encodeResponse(answer), answer.end ?? 'close_notify');
  });
}

const commands = {
  face(command) {
    if (!faceNames().includes(command.face)) throw new Error(`unknown face ${command.face}`);
    state.face = command.face;
    return {};
  },
  script(command) {
    state.scripted.push(...command.responses);
    return {};
  },
  requests() {
    return { requests: state.requests };
  },
  reset() {
    Object.assign(state, { face: 'hybrid', scripted: [], requests: [], devices: new Map() });
    return {};
  },
};

const server = net.createServer(serve);
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${JSON.stringify({ port: server.address().port })}\n`);
});

const lines = createInterface({ input: process.stdin });
lines.on('line', (line) => {
  let reply;
  try {
    const command = JSON.parse(line);
    const handler = commands[command.op];
    if (!handler) throw new Error(`unknown op ${command.op}`);
    reply = { ok: true, ...handler(command) };
  } catch (error) {
    reply = { ok: false, error: String(error.message ?? error) };
  }
  process.stdout.write(`${JSON.stringify(reply)}\n`);
});
lines.on('close', () => {
  server.close();
  for (const socket of state.sockets) socket.destroy();
  process.exit(0);
});
