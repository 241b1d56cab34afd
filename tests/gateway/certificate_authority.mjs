// The test CA for device client certificates: issues real certificates from real CSRs with the
// openssl command, and checks the certificates that devices present.
import { execFileSync } from 'node:child_process';
import { randomBytes, X509Certificate } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const DEVICE_URI = 'urn:velmir:device:';

function rfc3339(text) {
  return new Date(text).toISOString().replace(/\.\d{3}Z$/, 'Z');
}

export class CertificateAuthority {
  constructor(pkiDir) {
    this.certFile = join(pkiDir, 'client-ca.crt');
    this.keyFile = join(pkiDir, 'client-ca.key');
    this.certificate = new X509Certificate(readFileSync(this.certFile));
    this.issued = new Map();
  }

  // The serial numbers issued to a device so far.
  issuedTo(deviceId) {
    return [...(this.issued.get(deviceId) ?? [])];
  }

  // Gives {certificate, serialNumber, notBefore, notAfter}, or throws when the CSR is not a
  // valid, self-signed PKCS#10 request.
  issue(deviceId, csrPem, days = 30) {
    const dir = mkdtempSync(join(tmpdir(), 'velmir-ca-'));
    try {
      const csrFile = join(dir, 'request.csr');
      const extFile = join(dir, 'extensions.cnf');
      writeFileSync(csrFile, csrPem);
      execFileSync('openssl', ['req', '-in', csrFile, '-noout', '-verify'], { stdio: 'ignore' });
      writeFileSync(extFile, [
        '[device]',
        `subjectAltName=URI:${DEVICE_URI}${deviceId}`,
        'extendedKeyUsage=clientAuth',
        'keyUsage=critical,digitalSignature',
        'basicConstraints=critical,CA:FALSE',
        ''].join('\n'));
      const serial = randomBytes(16);
      serial[0] &= 0x7f;
      serial[0] |= 0x01;
      const pem = execFileSync('openssl', ['x509', '-req', '-in', csrFile, '-CA', this.certFile,
        '-CAkey', this.keyFile, '-set_serial', `0x${serial.toString('hex')}`, '-days', String(days),
        '-sha256', '-subj', `/CN=${deviceId}`, '-extfile', extFile, '-extensions', 'device'],
      { stdio: ['ignore', 'pipe', 'ignore'] }).toString('latin1');
      const issued = new X509Certificate(pem);
      const serialNumber = issued.serialNumber.toLowerCase().replace(/^0+/, '');
      if (!this.issued.has(deviceId)) this.issued.set(deviceId, new Set());
      this.issued.get(deviceId).add(serialNumber);
      return {
        certificate: pem,
        serialNumber,
        notBefore: rfc3339(issued.validFrom),
        notAfter: rfc3339(issued.validTo),
      };
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }

  // The device id a presented certificate names, when this CA issued it; else undefined.
  deviceOf(peerCertificate) {
    return this.presented(peerCertificate)?.deviceId;
  }

  // {deviceId, serialNumber} of a presented certificate this CA issued; else undefined.
  presented(peerCertificate) {
    if (!peerCertificate?.raw) return undefined;
    const presented = new X509Certificate(peerCertificate.raw);
    if (!presented.verify(this.certificate.publicKey)) return undefined;
    const uri = (presented.subjectAltName ?? '').split(', ').find((n) => n.startsWith(`URI:${DEVICE_URI}`));
    if (!uri) return undefined;
    return { deviceId: uri.slice(`URI:${DEVICE_URI}`.length),
      serialNumber: presented.serialNumber.toLowerCase().replace(/^0+/, '') };
  }
}
