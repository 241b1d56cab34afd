// The gateway's own formats: an envelope it signs opens with the device's key and verifies with
// the KMS key; tokens and files it makes open again and have the layouts of the format; a fault
// it scripts changes what it claims to change.
import assert from 'node:assert/strict';
import {
  createDecipheriv, createHash, createPublicKey, decapsulate, generateKeyPairSync, hkdfSync, verify,
} from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import {
  CHUNK_SIZE, envelopeAad, hkdf32, envelopeInfo, envelopeRecord, fileItemId, fromB64url, makeFile, makeToken,
  openFile, openToken, parseToken, textItemId, tokenAad,
} from './formats.mjs';
import { KeyService } from './key_service.mjs';

const pki = join(process.env.VELMIR_BINARY_DIR, 'pki');
const GROUP = '0d9c7f8e-1b2a-4c3d-8e4f-5a6b7c8d9e0f';
const USER = '00010203-0405-0607-0809-0a0b0c0d0e0f';

function kmsPublicKey(n) {
  return createPublicKey(readFileSync(join(pki, `kms-signing-${n}.key.pem`)));
}

// Opens an envelope as a device would, from the format: gives the group key or throws.
function openEnvelope(json, device) {
  const e = { ...json };
  for (const name of ['kem_ct', 'salt', 'nonce', 'wrapped_gdek', 'tag', 'sig']) e[name] = fromB64url(json[name]);
  const digest = createHash('sha256').update(device.publicKey).digest();
  const signer = kmsPublicKey(Number(e.kid.at(-1)));
  assert.ok(verify('sha256', envelopeRecord(e, digest), { key: signer, dsaEncoding: 'ieee-p1363' }, e.sig),
    'signature');
  const shared = decapsulate(device.privateKey, e.kem_ct);
  const kek = hkdf32(shared, e.salt, envelopeInfo(e.suite, e.device_id, device.publicKey, e.kem_ct));
  const decipher = createDecipheriv('aes-256-gcm', kek, e.nonce);
  decipher.setAAD(envelopeAad(e.suite, e.gdek_version, e.project_id, e.group_id, e.device_id));
  decipher.setAuthTag(e.tag);
  return Buffer.concat([decipher.update(e.wrapped_gdek), decipher.final()]);
}

function newDevice() {
  const { publicKey, privateKey } = generateKeyPairSync('ml-kem-1024');
  return { id: `dvc_${'A'.repeat(43)}`, status: 'PENDING', publicKey: publicKey.export({ format: 'raw-public' }), privateKey };
}

test('an envelope opens with the device key into the group key and verifies with the KMS key', () => {
  const keys = new KeyService(pki);
  const device = newDevice();
  const { key } = keys.addGroup({ groupId: GROUP, projectId: 'prj_1' });
  assert.equal(keys.envelopeAnswer(device, GROUP, undefined, 'r').status, 403);  // not approved yet
  keys.approve(GROUP, device.id);
  const answer = keys.envelopeAnswer(device, GROUP, undefined, 'r');
  assert.equal(answer.status, 200);
  assert.equal(answer.body.status, 'APPROVED');
  const envelope = answer.body.envelope;
  assert.deepEqual(Object.keys(envelope), ['v', 'suite', 'kid', 'gdek_version', 'project_id', 'group_id',
    'device_id', 'kem_ct', 'salt', 'nonce', 'wrapped_gdek', 'tag', 'sig']);
  assert.deepEqual([envelope.kem_ct.length, envelope.salt.length, envelope.nonce.length,
    envelope.wrapped_gdek.length, envelope.tag.length, envelope.sig.length], [2091, 43, 16, 43, 22, 86]);
  assert.equal(openEnvelope(envelope, device).toString('base64url'), key);

  const { version } = keys.rotate(GROUP);
  assert.equal(version, 2);
  assert.equal(keys.envelopeAnswer(device, GROUP, 1, 'r').body.status, 'SUPERSEDED');
  keys.setStatus(GROUP, 1, 'REFUSED');
  assert.equal(keys.envelopeAnswer(device, GROUP, 1, 'r').status, 403);
  assert.equal(keys.envelopeAnswer(device, GROUP, 7, 'r').status, 404);
});

test('each scripted fault breaks what it names and nothing else', () => {
  const keys = new KeyService(pki);
  const device = newDevice();
  keys.addGroup({ groupId: GROUP, projectId: 'prj_1' });
  keys.approve(GROUP, device.id);
  for (const member of ['kid', 'gdek_version', 'project_id', 'group_id', 'device_id', 'kem_ct', 'salt',
    'nonce', 'wrapped_gdek', 'tag']) {
    keys.faults.push({ tamper: member });
    assert.throws(() => openEnvelope(keys.envelopeAnswer(device, GROUP, undefined, 'r').body.envelope, device),
      undefined, member);
  }
  keys.faults.push({ kid: 'velmir-dev-kms-2' });
  assert.equal(openEnvelope(keys.envelopeAnswer(device, GROUP, undefined, 'r').body.envelope, device).length, 32);
  keys.faults.push({ wrapFor: 'other' });
  assert.throws(() => openEnvelope(keys.envelopeAnswer(device, GROUP, undefined, 'r').body.envelope, device),
    /unable to authenticate|Unsupported state/);
  keys.faults.push({ signedVersion: 0 });
  const zero = keys.envelopeAnswer(device, GROUP, undefined, 'r').body.envelope;
  assert.equal(zero.gdek_version, 0);
  assert.equal(openEnvelope(zero, device).length, 32);
});

test("the written-out HKDF agrees with Node's own where Node allows the info", () => {
  const info = Buffer.alloc(1024, 9);
  assert.ok(hkdf32(Buffer.alloc(32, 1), Buffer.alloc(32, 2), info)
    .equals(Buffer.from(hkdfSync('sha256', Buffer.alloc(32, 1), Buffer.alloc(32, 2), info, 32))));
});

test('tokens and files have the layout of the format and open again', () => {
  const key = Buffer.alloc(32, 7);
  const keyOf = () => key;
  const token = makeToken(key, 12, GROUP, USER, Buffer.from(''));
  const fields = token.split(':');
  assert.deepEqual(fields.map((f) => f.length), [3, 2, 22, 22, 0, 16, 22]);
  assert.equal(tokenAad(1, Buffer.alloc(16), Buffer.alloc(16)).length, 67);
  assert.equal(openToken(token, keyOf).plaintext.length, 0);
  const other = [...fields];
  other[1] = '13';
  assert.equal(textItemId(other.join(':')), textItemId(token));
  assert.equal(textItemId(token).length, 47);
  assert.throws(() => parseToken(token.replace('VEL:', 'vel:')));
  assert.throws(() => parseToken(token.replace(':12:', ':012:')));

  for (const size of [0, 1, CHUNK_SIZE - 1, CHUNK_SIZE, CHUNK_SIZE + 1]) {
    const plaintext = Buffer.alloc(size, 0x61);
    const file = makeFile(key, 3, GROUP, USER, plaintext);
    const chunks = Math.max(1, Math.ceil(size / CHUNK_SIZE));
    assert.equal(file.length, 88 + size + 28 * chunks, `size ${size}`);
    assert.ok(openFile(file, keyOf).plaintext.equals(plaintext));
    assert.equal(fileItemId(file.subarray(0, 88)).length, 48);
  }
  const file = makeFile(key, 3, GROUP, USER, Buffer.alloc(CHUNK_SIZE + 1));
  const cut = file.subarray(0, 88 + CHUNK_SIZE + 28);
  assert.throws(() => openFile(cut, keyOf));
});
