// The gateway's endpoints as the engine uses them. Each route gets the parsed request and a
// context {ca, devices, clientDevice} and answers with a response description (responses.mjs).
// New endpoints are added to ROUTES.
import { randomUUID } from 'node:crypto';
import { header } from './http_request.mjs';
import { json } from './responses.mjs';

function bearer(request) {
  const value = header(request, 'authorization');
  return value?.startsWith('Bearer ') ? value.slice(7) : undefined;
}

function jsonBody(request) {
  try {
    const body = JSON.parse(request.body.toString('utf8'));
    return body !== null && typeof body === 'object' && !Array.isArray(body) ? body : undefined;
  } catch {
    return undefined;
  }
}

function registerDevice(request, _match, context) {
  if (!bearer(request)) return json(401, { error: 'unauthorized' });
  const body = jsonBody(request);
  if (typeof body?.deviceId !== 'string' || typeof body.publicKey !== 'string') {
    return json(400, { error: 'bad request' });
  }
  const device = { id: body.deviceId, name: body.name ?? null, status: 'PENDING',
    createdAt: new Date().toISOString() };
  context.devices.set(device.id, device);
  return json(201, device);
}

function issueCertificate(request, deviceId, context) {
  const body = jsonBody(request);
  if (typeof body?.csr !== 'string') return json(400, { error: 'bad request' });
  try {
    return json(201, context.ca.issue(deviceId, body.csr));
  } catch {
    return json(400, { error: 'bad certificate request' });
  }
}

function enrol(request, match, context) {
  if (!bearer(request)) return json(401, { error: 'unauthorized' });
  return issueCertificate(request, match[1], context);
}

function renew(request, match, context) {
  if (context.clientDevice !== match[1]) return json(495, { error: 'client certificate required' });
  return issueCertificate(request, match[1], context);
}

function envelope(request, _match, context) {
  if (context.clientDevice === undefined) return json(495, { error: 'client certificate required' });
  const body = jsonBody(request);
  if (typeof body?.groupId !== 'string') return json(400, { error: 'bad request' });
  return json(200, { requestId: body.requestId ?? randomUUID(), status: 'APPROVED', envelope: {} });
}

function operationResult(request, _match, context) {
  if (context.clientDevice === undefined) return json(495, { error: 'client certificate required' });
  return jsonBody(request) ? { status: 204 } : json(400, { error: 'bad request' });
}

const ID = '([A-Za-z0-9_-]+)';
const ROUTES = [
  [/^\/devices$/, registerDevice],
  [new RegExp(`^/devices/${ID}/certificate$`), enrol],
  [new RegExp(`^/devices/${ID}/certificate/renew$`), renew],
  [/^\/crypto\/encrypt$/, envelope],
  [/^\/crypto\/decrypt$/, envelope],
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
