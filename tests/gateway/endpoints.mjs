// The gateway's endpoints as the engine uses them. Each route gets the parsed request and a
// context {ca, devices, keys, settings, clientDevice, clientRefused, accountOf} and answers with a
// response description (responses.mjs). New endpoints are added to ROUTES.
import { randomUUID } from 'node:crypto';
import { bearerToken, jsonBody } from './http_request.mjs';
import { decodePublicKey } from './key_service.mjs';
import { json } from './responses.mjs';

// The account a request's bearer stands for (the dashboard's sessions decide, see
// dashboard.mjs), or undefined without a bearer or for a session that has ended.
function account(request, context) {
  const token = bearerToken(request);
  return token === undefined ? undefined : context.accountOf(token);
}

// A device may be registered by one account only; the same account may register it again.
function registerDevice(request, _match, context) {
  const owner = account(request, context);
  if (!owner) return json(401, { error: 'unauthorized' });
  const body = jsonBody(request);
  if (typeof body?.deviceId !== 'string' || typeof body.publicKey !== 'string') {
    return json(400, { error: 'bad request' });
  }
  // Kept as sent: a key that is no ML-KEM key simply gets no envelope later.
  const publicKey = decodePublicKey(body.publicKey);
  const known = context.devices.get(body.deviceId);
  if (known && known.account !== owner) return json(409, { error: 'device owned by another account' });
  const device = { id: body.deviceId, name: body.name ?? null, status: known?.status ?? 'PENDING',
    createdAt: new Date().toISOString() };
  context.devices.set(device.id, { ...device, account: owner, publicKey });
  return json(201, device);
}

function issueCertificate(request, deviceId, context) {
  const body = jsonBody(request);
  if (typeof body?.csr !== 'string') return json(400, { error: 'bad request' });
  try {
    return json(201, context.ca.issue(deviceId, body.csr, context.settings.certificateDays));
  } catch {
    return json(400, { error: 'bad certificate request' });
  }
}

// With `enrolRequiresRegistration` set, a device the gateway does not know gets 404, as the real
// gateway answers; otherwise any device id is enrolled.
function enrol(request, match, context) {
  if (!account(request, context)) return json(401, { error: 'unauthorized' });
  const device = context.devices.get(match[1]);
  if (device?.status === 'REVOKED') return json(403, { error: 'device revoked' });
  if (!device && context.settings.enrolRequiresRegistration) return json(404, { error: 'unknown device' });
  return issueCertificate(request, match[1], context);
}

function renew(request, match, context) {
  if (context.clientDevice !== match[1] || context.clientRefused) {
    return json(495, { error: 'client certificate required' });
  }
  return issueCertificate(request, match[1], context);
}

// For a group the key service knows, a signed envelope for the calling device; for any other
// group the placeholder answer the client's own tests read.
function envelope(request, match, context) {
  if (context.clientDevice === undefined || context.clientRefused) {
    return json(495, { error: 'client certificate required' });
  }
  const body = jsonBody(request);
  if (typeof body?.groupId !== 'string') return json(400, { error: 'bad request' });
  const requestId = body.requestId ?? randomUUID();
  if (context.keys.groups.has(body.groupId)) {
    if (!account(request, context)) return json(401, { error: 'unauthorized' });
    const decrypting = match[1] === 'decrypt';
    if (decrypting && !Number.isSafeInteger(body.gdekVersion)) return json(400, { error: 'bad request' });
    const answer = context.keys.envelopeAnswer(context.devices.get(context.clientDevice), body.groupId,
      decrypting ? body.gdekVersion : undefined, requestId);
    return json(answer.status, answer.body);
  }
  return json(200, { requestId, status: 'APPROVED', envelope: {} });
}

function operationResult(request, _match, context) {
  if (context.clientDevice === undefined || context.clientRefused) {
    return json(495, { error: 'client certificate required' });
  }
  return jsonBody(request) ? { status: 204 } : json(400, { error: 'bad request' });
}

const ID = '([A-Za-z0-9_-]+)';
const ROUTES = [
  [/^\/devices$/, registerDevice],
  [new RegExp(`^/devices/${ID}/certificate$`), enrol],
  [new RegExp(`^/devices/${ID}/certificate/renew$`), renew],
  [/^\/crypto\/(encrypt)$/, envelope],
  [/^\/crypto\/(decrypt)$/, envelope],
  [new RegExp(`^/crypto/operations/${ID}/result$`), operationResult],
];

// Strips a base path the client was configured with ("/api/devices" serves "/devices").
export function route(request, context) {
  if (request.method !== 'POST') return json(405, { error: 'method not allowed' });
  for (const [pattern, handler] of ROUTES) {
    for (let start = 0; start >= 0; start = request.path.indexOf('/', start + 1)) {
      const match = pattern.exec(request.path.slice(start));
      if (match) return handler(request, match, context);
    }
  }
  return json(404, { error: 'not found' });
}
