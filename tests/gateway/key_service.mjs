// The gateway's key management: groups with their key versions, which devices each group has
// approved, and the signed key envelopes handed out for them, built from the envelope format
// alone (formats.mjs) with Node's own ML-KEM, HKDF, AES-256-GCM and ECDSA. Tests script faults
// into the next envelopes: a field changed after signing, another version, another signer, a
// wrap for another key.
import {
  createPrivateKey, createPublicKey, encapsulate, generateKeyPairSync, randomBytes, sign,
} from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { b64url, envelopeJson, wrapGroupKey } from './formats.mjs';

const SUITE_BY_KEY_SIZE = new Map([[1184, 1], [1568, 2]]);
const KEM_TYPE = { 1: 'ml-kem-768', 2: 'ml-kem-1024' };

function mlkemPublicKey(suite, raw) {
  return createPublicKey({ key: raw, format: 'raw-public', asymmetricKeyType: KEM_TYPE[suite] });
}

// Changes a member after signing while keeping its accepted form: a number goes one up, a text's
// last character changes, a byte string gets one bit flipped.
function tamper(envelope, member) {
  const value = envelope[member];
  if (typeof value === 'number') {
    envelope[member] = value + 1;
  } else if (Buffer.isBuffer(value)) {
    const changed = Buffer.from(value);
    changed[0] ^= 0x01;
    envelope[member] = changed;
  } else if (typeof value === 'string') {
    // The last character, except in a device id, whose last one must leave no bits over.
    const at = member === 'device_id' ? 4 : value.length - 1;
    const changed = value[at] === 'a' ? 'b' : 'a';
    envelope[member] = value.slice(0, at) + changed + value.slice(at + 1);
  } else {
    throw new Error(`cannot tamper with ${member}`);
  }
}

export class KeyService {
  constructor(pkiDir) {
    this.signers = new Map();
    for (const n of [1, 2]) {
      this.signers.set(`velmir-dev-kms-${n}`, createPrivateKey(readFileSync(join(pkiDir, `kms-signing-${n}.key.pem`))));
    }
    // A well-formed signer that no build trusts.
    this.signers.set('velmir-untrusted-kms', generateKeyPairSync('ec', { namedCurve: 'P-256' }).privateKey);
    this.reset();
  }

  reset() {
    this.groups = new Map();
    this.faults = [];
  }

  // A group of a project with its first key version, APPROVED; the names are what the dashboard's
  // workspace shows (the ids when absent).
  addGroup({ groupId, projectId, version = 1, name, projectName }) {
    const group = { groupId, projectId, name, projectName, current: version, versions: new Map(),
      approved: new Set() };
    group.versions.set(version, { key: randomBytes(32), status: 'APPROVED' });
    this.groups.set(groupId, group);
    return { version, key: b64url(group.versions.get(version).key) };
  }

  group(groupId) {
    const group = this.groups.get(groupId);
    if (!group) throw new Error(`unknown group ${groupId}`);
    return group;
  }

  // A new APPROVED version; the one before becomes SUPERSEDED.
  rotate(groupId) {
    const group = this.group(groupId);
    const old = group.versions.get(group.current);
    if (old.status === 'APPROVED') old.status = 'SUPERSEDED';
    group.current += 1;
    group.versions.set(group.current, { key: randomBytes(32), status: 'APPROVED' });
    return { version: group.current, key: b64url(group.versions.get(group.current).key) };
  }

  // Any status text; "REFUSED" means the gateway hands that version out to nobody.
  setStatus(groupId, version, status) {
    const entry = this.group(groupId).versions.get(version);
    if (!entry) throw new Error(`unknown version ${version}`);
    entry.status = status;
  }

  approve(groupId, deviceId, approved = true) {
    const { approved: set } = this.group(groupId);
    if (approved) set.add(deviceId); else set.delete(deviceId);
  }

  keyOf(groupId, version) {
    const entry = this.groups.get(groupId)?.versions.get(version);
    if (!entry) throw new Error(`no key for ${groupId} version ${version}`);
    return entry.key;
  }

  // The key-envelope answer for a device: {status, body} where body is the gateway's JSON.
  // `requested` is the version a decryption asks for, undefined for an encryption.
  envelopeAnswer(device, groupId, requested, requestId) {
    const group = this.groups.get(groupId);
    if (!group) return undefined;
    if (device === undefined || device.status === 'REVOKED' || !group.approved.has(device.id)) {
      return { status: 403, body: { error: 'forbidden' } };
    }
    const fault = this.faults.shift() ?? {};
    const version = fault.version ?? requested ?? group.current;
    const entry = group.versions.get(version);
    if (!entry) return { status: 404, body: { error: 'no such key version' } };
    if (entry.status === 'REFUSED') return { status: 403, body: { error: 'key version refused' } };
    const suite = SUITE_BY_KEY_SIZE.get(device.publicKey.length);
    if (suite === undefined) return { status: 400, body: { error: 'unsupported device key' } };
    const kid = fault.kid ?? 'velmir-dev-kms-1';
    const other = (fault.wrapFor === 'other' || fault.signFor === 'other')
      ? generateKeyPairSync(KEM_TYPE[suite]).publicKey.export({ format: 'raw-public' }) : undefined;
    const envelope = wrapGroupKey({
      suite,
      kid,
      version: fault.signedVersion ?? version,
      projectId: group.projectId,
      groupId: fault.groupId ?? groupId,
      deviceId: fault.deviceId ?? device.id,
      publicKey: fault.wrapFor === 'other' ? other : device.publicKey,
      signedKey: fault.signFor === 'other' ? other : device.publicKey,
      groupKey: entry.key,
      encapsulate: (publicKey) => encapsulate(mlkemPublicKey(suite, publicKey)),
      sign: (record) => sign('sha256', record, { key: this.signers.get(kid), dsaEncoding: 'ieee-p1363' }),
    });
    if (fault.tamper) tamper(envelope, fault.tamper);
    const json = envelopeJson(envelope);
    Object.assign(json, fault.set ?? {});
    return { status: 200, body: { requestId, status: fault.status ?? entry.status, envelope: json } };
  }
}

export function decodePublicKey(text) {
  return Buffer.from(text, 'base64url');
}
