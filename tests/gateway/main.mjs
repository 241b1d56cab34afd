// The test gateway: a double of the organisation's gateway for the engine's tests, with the
// organisation's dashboard (dashboard.mjs) for the agent's.
//
//   node tests/gateway/main.mjs --pki <build>/pki
//
// It listens on two free loopback ports, the gateway's and the dashboard's, and prints
// {"port":N,"dashboardPort":M} as its first line on standard output; the dashboard's routes lie
// under https://127.0.0.1:M/api/v1. Tests then drive it with one JSON command per line on
// standard input; each command is answered with one JSON line on standard output. It exits when
// standard input ends.
//   {"op":"face","face":"hybrid"|"classical"|"x25519"|"tls12"|"other-key"|"no-alpn"}  TLS of
//                                      the gateway's next connections (tls_contexts.mjs)
//   {"op":"script","responses":[...],"listener"?:"gateway"|"dashboard"}  answers for the
//                                      listener's next requests, in order (responses.mjs);
//                                      {"route":true} answers as the endpoints would, and
//                                      "delayMs" holds an answer back that long, "hold":true
//                                      until the next {"op":"release"}; a dashboard answer with
//                                      "for":"/auth/sign-in/email" (a path below the base)
//                                      waits for a request to that path
//   {"op":"requests"}                  every request received so far, on both listeners
//                                      ("listener" says which)
//   {"op":"release"}                   sends every held answer -> {released: n}
//   {"op":"reset"}                     forget scripts, records, devices, groups, settings,
//                                      accounts and sessions; face back to hybrid
// The dashboard's accounts and sign-ins (dashboard.mjs):
//   {"op":"account","email","password","userId"?,"name"?,"providers"?:["github"],"refused"?,
//    "notifications"?:[...]}           -> {userId}; "refused" accounts get 403 at sign-in
//   {"op":"social","outcomes":[{"email"}|{"error"}]}  what the next browser start pages send
//                                      back (otherwise the first account with that provider)
//   {"op":"sessions"}                  -> {sessions:[{token,email,userId,live}]}
//   {"op":"codes"}                     -> {codes:[{code,email,used}]}: one-time tokens handed out
//   A bearer at the gateway's endpoints stands for the account of its live session; a bearer
//   the dashboard never issued stands for itself, one that was signed out for nobody (401).
// Devices, groups and keys (key_service.mjs); byte strings travel as base64url:
//   {"op":"settings","enrolRequiresRegistration":bool,"certificateDays":n}
//   {"op":"device","deviceId"}          the registered device {id,name,status,publicKey} or null
//   {"op":"revoke","deviceId"}          the device's envelope requests and enrolments get 403
//   {"op":"refuse_certificates","deviceId"}  every certificate issued to it so far gets 495
//   {"op":"group","groupId","projectId","version"?}  -> {version,key}: a group, first version
//   {"op":"rotate","groupId"}           -> {version,key}: new APPROVED version, old SUPERSEDED
//   {"op":"key_status","groupId","version","status"}  any status; "REFUSED" is never handed out
//   {"op":"approve","groupId","deviceId","approved"?}
//   {"op":"faults","faults":[{...}]}    one per next envelope: version, signedVersion, kid,
//                                       groupId, deviceId, status, tamper (a member's name),
//                                       set (members replaced in the JSON), wrapFor/signFor "other"
//   {"op":"envelope","groupId","deviceId","publicKey","version"?,"fault"?}  -> {status,text}: the
//                                       envelope answer for a device key without any request,
//                                       as the engine reads it ({"status":..,"envelope":..})
// The independent decoder and encoder of the engine's formats (formats.mjs):
//   {"op":"open_token","token"}         -> {plaintext,groupId,userId,version}
//   {"op":"make_token","groupId","userId","version","plaintext"}  -> {token}
//   {"op":"open_file","file"}           -> {plaintext,groupId,userId,version,size}
//   {"op":"make_file","groupId","userId","version","plaintext"}   -> {file}
//   {"op":"item_id","token"} or {"op":"item_id","header"}  -> {itemId}
import net from 'node:net';
import tls from 'node:tls';
import { CertificateAuthority } from './certificate_authority.mjs';
import { serveCommands } from './command_lines.mjs';
import { Dashboard } from './dashboard.mjs';
import { route } from './endpoints.mjs';
import {
  b64url, fileItemId, fromB64url, makeFile, makeToken, openFile, openToken, textItemId,
} from './formats.mjs';
import { RequestReader } from './http_request.mjs';
import { encodeResponse, json } from './responses.mjs';
import { KeyService } from './key_service.mjs';
import { faceNames, makeDashboardContext, makeFaces } from './tls_contexts.mjs';

const pkiDir = process.argv[process.argv.indexOf('--pki') + 1];
const faces = makeFaces(pkiDir);
const dashboardContext = makeDashboardContext(pkiDir);
const ca = new CertificateAuthority(pkiDir);

const keys = new KeyService(pkiDir);
const DEFAULT_SETTINGS = { enrolRequiresRegistration: false, certificateDays: 30 };

function freshState() {
  return { face: 'hybrid', scripted: { gateway: [], dashboard: [] }, requests: [], held: [],
    devices: new Map(), refusedSerials: new Set(), settings: { ...DEFAULT_SETTINGS } };
}

const state = { ...freshState(), sockets: new Set() };
const dashboard = new Dashboard({ devices: () => state.devices, keys });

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

// The next scripted answer of a listener that fits the request, taken off its list.
function takeScripted(listener, request) {
  const list = state.scripted[listener];
  const path = listener === 'dashboard' ? Dashboard.routePath(request) : undefined;
  const at = list.findIndex((answer) => answer.for === undefined || answer.for === path);
  return at < 0 ? { route: true } : list.splice(at, 1)[0];
}

function routeGateway(request, presented) {
  const clientDevice = presented?.deviceId;
  const clientRefused = presented !== undefined && state.refusedSerials.has(presented.serialNumber);
  return route(request, { ca, devices: state.devices, keys, settings: state.settings, clientDevice,
    clientRefused, accountOf: (token) => dashboard.accountOfBearer(token) });
}

function serve(raw, listener) {
  state.sockets.add(raw);
  raw.on('close', () => state.sockets.delete(raw));
  raw.on('error', () => {});
  const gateway = listener === 'gateway';
  const face = gateway ? faces[state.face] : { context: dashboardContext, alpn: ['http/1.1'] };
  const secure = new tls.TLSSocket(raw, {
    isServer: true,
    secureContext: face.context,
    requestCert: gateway,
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
    const presented = gateway ? ca.presented(secure.getPeerCertificate()) : undefined;
    state.requests.push({
      listener,
      method: request.method,
      path: request.path,
      head: request.head,
      body: request.body.toString('utf8'),
      tls: { protocol: secure.getProtocol(), cipher: secure.getCipher()?.standardName ?? null,
        alpn: secure.alpnProtocol || null,
        serverName: secure.servername || null, clientDevice: presented?.deviceId ?? null },
    });
    const scripted = takeScripted(listener, request);
    let answer = scripted;
    if (scripted.route) answer = gateway ? routeGateway(request, presented) : dashboard.route(request);
    const send = () => finish(raw, secure, encodeResponse(answer), answer.end ?? 'close_notify');
    if (scripted.hold) state.held.push(send);
    else if (scripted.delayMs) setTimeout(send, scripted.delayMs);
    else send();
  });
}

const commands = {
  face(command) {
    if (!faceNames().includes(command.face)) throw new Error(`unknown face ${command.face}`);
    state.face = command.face;
    return {};
  },
  script(command) {
    const list = state.scripted[command.listener ?? 'gateway'];
    if (!list) throw new Error(`unknown listener ${command.listener}`);
    list.push(...command.responses);
    return {};
  },
  requests() {
    return { requests: state.requests };
  },
  release() {
    const held = state.held.splice(0);
    for (const send of held) send();
    return { released: held.length };
  },
  reset() {
    Object.assign(state, freshState());
    keys.reset();
    dashboard.reset();
    return {};
  },
  account(command) {
    return dashboard.addAccount(command);
  },
  social(command) {
    dashboard.socialOutcomes.push(...command.outcomes);
    return {};
  },
  sessions() {
    return { sessions: dashboard.sessionList() };
  },
  codes() {
    return { codes: dashboard.codeList() };
  },
  settings(command) {
    for (const name of Object.keys(DEFAULT_SETTINGS)) {
      if (command[name] !== undefined) state.settings[name] = command[name];
    }
    return {};
  },
  device(command) {
    const device = state.devices.get(command.deviceId);
    return { device: device ? { id: device.id, name: device.name, status: device.status,
      account: device.account, publicKey: b64url(device.publicKey) } : null };
  },
  revoke(command) {
    const device = state.devices.get(command.deviceId);
    if (!device) throw new Error(`unknown device ${command.deviceId}`);
    device.status = 'REVOKED';
    return {};
  },
  refuse_certificates(command) {
    for (const serial of ca.issuedTo(command.deviceId)) state.refusedSerials.add(serial);
    return {};
  },
  group(command) {
    return keys.addGroup(command);
  },
  rotate(command) {
    return keys.rotate(command.groupId);
  },
  key_status(command) {
    keys.setStatus(command.groupId, command.version, command.status);
    return {};
  },
  approve(command) {
    keys.approve(command.groupId, command.deviceId, command.approved ?? true);
    return {};
  },
  faults(command) {
    keys.faults.push(...command.faults);
    return {};
  },
  envelope(command) {
    const device = { id: command.deviceId, status: 'APPROVED', publicKey: fromB64url(command.publicKey) };
    keys.approve(command.groupId, device.id);
    if (command.fault) keys.faults.unshift(command.fault);
    const answer = keys.envelopeAnswer(device, command.groupId, command.version, 'direct');
    return { status: answer.status,
      text: JSON.stringify({ status: answer.body.status, envelope: answer.body.envelope }) };
  },
  open_token(command) {
    const opened = openToken(command.token, (g, v) => keys.keyOf(g, v));
    return { ...opened, plaintext: b64url(opened.plaintext) };
  },
  make_token(command) {
    return { token: makeToken(keys.keyOf(command.groupId, command.version), command.version,
      command.groupId, command.userId, fromB64url(command.plaintext)) };
  },
  open_file(command) {
    const opened = openFile(fromB64url(command.file), (g, v) => keys.keyOf(g, v));
    return { plaintext: b64url(opened.plaintext), groupId: opened.groupId, userId: opened.userId,
      version: opened.version, size: opened.size };
  },
  make_file(command) {
    return { file: b64url(makeFile(keys.keyOf(command.groupId, command.version), command.version,
      command.groupId, command.userId, fromB64url(command.plaintext))) };
  },
  item_id(command) {
    return { itemId: command.token !== undefined ? textItemId(command.token)
      : fileItemId(fromB64url(command.header)) };
  },
};

function listen(listener) {
  const server = net.createServer((raw) => serve(raw, listener));
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const servers = await Promise.all([listen('gateway'), listen('dashboard')]);
process.stdout.write(`${JSON.stringify({ port: servers[0].address().port,
  dashboardPort: servers[1].address().port })}\n`);

serveCommands(commands, () => {
  for (const server of servers) server.close();
  for (const socket of state.sockets) socket.destroy();
  process.exit(0);
});
