// The TLS faces the test gateway can show. Each connection takes the face that is current when
// it arrives, so a test switches faces between requests.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import tls from 'node:tls';

export const HYBRID_GROUP = 'SecP256r1MLKEM768';

const FACES = {
  // What the real gateway speaks: TLS 1.3, the hybrid group, the pinned key.
  hybrid: { key: 'gateway-tls', minVersion: 'TLSv1.3', maxVersion: 'TLSv1.3', ecdhCurve: HYBRID_GROUP },
  // Plain P-256 key exchange only.
  classical: { key: 'gateway-tls', minVersion: 'TLSv1.3', maxVersion: 'TLSv1.3', ecdhCurve: 'P-256' },
  // X25519 key exchange only.
  x25519: { key: 'gateway-tls', minVersion: 'TLSv1.3', maxVersion: 'TLSv1.3', ecdhCurve: 'X25519' },
  // TLS 1.2 only.
  tls12: { key: 'gateway-tls', minVersion: 'TLSv1.2', maxVersion: 'TLSv1.2', ecdhCurve: 'P-256' },
  // Everything right but a key no build pins.
  'other-key': { key: 'gateway-other', minVersion: 'TLSv1.3', maxVersion: 'TLSv1.3', ecdhCurve: HYBRID_GROUP },
  // Everything right but no ALPN protocol chosen.
  'no-alpn': { key: 'gateway-tls', minVersion: 'TLSv1.3', maxVersion: 'TLSv1.3', ecdhCurve: HYBRID_GROUP, alpn: [] },
};

export function faceNames() {
  return Object.keys(FACES);
}

// For each face: the secure context and the ALPN protocols the gateway chooses from.
export function makeFaces(pkiDir) {
  const clientCa = readFileSync(join(pkiDir, 'client-ca.crt'));
  const faces = {};
  for (const [name, face] of Object.entries(FACES)) {
    const context = tls.createSecureContext({
      key: readFileSync(join(pkiDir, `${face.key}.key`)),
      cert: readFileSync(join(pkiDir, `${face.key}.crt`)),
      ca: clientCa,
      minVersion: face.minVersion,
      maxVersion: face.maxVersion,
      ecdhCurve: face.ecdhCurve,
    });
    faces[name] = { context, alpn: face.alpn ?? ['http/1.1'] };
  }
  return faces;
}

// The dashboard's listener: ordinary TLS 1.3 with classical key exchange only, the same
// certificate (trusted by the agent's client through SSL_CERT_FILE), no client certificate.
export function makeDashboardContext(pkiDir) {
  return tls.createSecureContext({
    key: readFileSync(join(pkiDir, 'gateway-tls.key')),
    cert: readFileSync(join(pkiDir, 'gateway-tls.crt')),
    minVersion: 'TLSv1.3',
    maxVersion: 'TLSv1.3',
    ecdhCurve: 'X25519:P-256:P-384',
  });
}
