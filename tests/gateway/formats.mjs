// The engine's data formats, written again from their byte layouts alone: text tokens, protected
// files, item ids and the signed key envelope. The test gateway builds envelopes with them, and
// opens the tokens and files the engine makes (and makes ones the engine must open), with the
// group keys it issued. Nothing here calls the engine's code.
import {
  createCipheriv, createDecipheriv, createHash, createHmac, randomBytes,
} from 'node:crypto';

export const CHUNK_SIZE = 524288;
export const HEADER_SIZE = 88;
const MAGIC = Buffer.from('VELMIRF', 'latin1');

export function u8(value) {
  return Buffer.from([value]);
}

export function u32(value) {
  const out = Buffer.alloc(4);
  out.writeUInt32BE(value);
  return out;
}

export function u64(value) {
  const out = Buffer.alloc(8);
  out.writeBigUInt64BE(BigInt(value));
  return out;
}

// A 4-byte big-endian length, then the bytes.
export function lp(bytes) {
  const data = typeof bytes === 'string' ? Buffer.from(bytes, 'latin1') : Buffer.from(bytes);
  return Buffer.concat([u32(data.length), data]);
}

export function b64url(bytes) {
  return Buffer.from(bytes).toString('base64url');
}

// Strict: only the alphabet, no padding, no length of 4k+1, zero leftover bits.
export function fromB64url(text) {
  if (typeof text !== 'string' || !/^[A-Za-z0-9_-]*$/.test(text) || text.length % 4 === 1) {
    throw new Error('not strict base64url');
  }
  const bytes = Buffer.from(text, 'base64url');
  if (b64url(bytes) !== text) throw new Error('not strict base64url');
  return bytes;
}

export function uuidBytes(text) {
  if (!/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/.test(text)) {
    throw new Error('not a lowercase UUID');
  }
  return Buffer.from(text.replaceAll('-', ''), 'hex');
}

export function uuidText(bytes) {
  const hex = Buffer.from(bytes).toString('hex');
  return [hex.slice(0, 8), hex.slice(8, 12), hex.slice(12, 16), hex.slice(16, 20), hex.slice(20)].join('-');
}

// HKDF-SHA256 (RFC 5869) for one 32-byte block, written out because Node's own refuses an info
// above 1,024 bytes and an envelope's info is longer.
export function hkdf32(ikm, salt, info) {
  const prk = createHmac('sha256', salt).update(ikm).digest();
  return createHmac('sha256', prk).update(Buffer.concat([info, Buffer.from([1])])).digest();
}

function seal(key, nonce, aad, plaintext) {
  const cipher = createCipheriv('aes-256-gcm', key, nonce);
  cipher.setAAD(aad);
  const ciphertext = Buffer.concat([cipher.update(plaintext), cipher.final()]);
  return { ciphertext, tag: cipher.getAuthTag() };
}

function open(key, nonce, aad, ciphertext, tag) {
  const decipher = createDecipheriv('aes-256-gcm', key, nonce);
  decipher.setAAD(aad);
  decipher.setAuthTag(tag);
  return Buffer.concat([decipher.update(ciphertext), decipher.final()]);
}

// ---- text tokens

export function tokenAad(version, groupId, userId) {
  return Buffer.concat([lp('VELMIR-TOKEN-AAD-v1'), u32(version), lp(groupId), lp(userId)]);
}

// Gives {version, groupId, userId (UUID texts), body, nonce, tag}; throws on any break of form.
export function parseToken(token) {
  const fields = token.split(':');
  if (fields.length !== 7 || fields[0] !== 'VEL') throw new Error('not a token');
  const version = Number(fields[1]);
  if (!/^(0|[1-9][0-9]{0,9})$/.test(fields[1]) || version > 0xffffffff) throw new Error('bad version');
  const exact = (text, length) => {
    const bytes = fromB64url(text);
    if (bytes.length !== length) throw new Error('bad field length');
    return bytes;
  };
  return {
    version,
    groupId: exact(fields[2], 16),
    userId: exact(fields[3], 16),
    body: fromB64url(fields[4]),
    nonce: exact(fields[5], 12),
    tag: exact(fields[6], 16),
  };
}

export function makeToken(key, version, groupId, userId, plaintext) {
  const group = uuidBytes(groupId);
  const user = uuidBytes(userId);
  const nonce = randomBytes(12);
  const { ciphertext, tag } = seal(key, nonce, tokenAad(version, group, user), plaintext);
  return ['VEL', String(version), b64url(group), b64url(user), b64url(ciphertext), b64url(nonce), b64url(tag)].join(':');
}

// `keyOf(groupIdText, version)` gives the group key; throws when the token does not open.
export function openToken(token, keyOf) {
  const t = parseToken(token);
  const groupId = uuidText(t.groupId);
  const plaintext = open(keyOf(groupId, t.version), t.nonce, tokenAad(t.version, t.groupId, t.userId), t.body, t.tag);
  return { plaintext, groupId, userId: uuidText(t.userId), version: t.version };
}

export function textItemId(token) {
  const t = parseToken(token);
  const digest = createHash('sha256')
    .update(Buffer.concat([lp('VELMIR-ITEM-ID-v1'), lp(t.nonce), lp(t.tag), lp(t.body)])).digest();
  return `ih1.${b64url(digest)}`;
}

// ---- protected files

export function makeHeader(version, groupId, userId, size, salt = randomBytes(32)) {
  return Buffer.concat([MAGIC, u8(1), u32(version), uuidBytes(groupId), uuidBytes(userId),
    u32(CHUNK_SIZE), u64(size), salt]);
}

export function parseHeader(header) {
  if (header.length !== HEADER_SIZE || !header.subarray(0, 7).equals(MAGIC) || header[7] !== 1
      || header.readUInt32BE(44) !== CHUNK_SIZE) {
    throw new Error('not a version-1 header');
  }
  return {
    version: header.readUInt32BE(8),
    groupId: uuidText(header.subarray(12, 28)),
    userId: uuidText(header.subarray(28, 44)),
    size: Number(header.readBigUInt64BE(48)),
    salt: header.subarray(56, 88),
  };
}

export function fileKey(groupKey, header) {
  const info = Buffer.concat([lp('VELMIR-FILE-KEY-v1'), lp(header)]);
  return hkdf32(groupKey, header.subarray(56, 88), info);
}

export function chunkAad(index, last) {
  return Buffer.concat([lp('VELMIR-FILE-CHUNK-v1'), u64(index), u8(last ? 1 : 0)]);
}

export function chunkCount(size) {
  return Math.max(1, Math.ceil(size / CHUNK_SIZE));
}

export function makeFile(groupKey, version, groupId, userId, plaintext) {
  const header = makeHeader(version, groupId, userId, plaintext.length);
  const key = fileKey(groupKey, header);
  const count = chunkCount(plaintext.length);
  const parts = [header];
  for (let i = 0; i < count; i += 1) {
    const nonce = randomBytes(12);
    const chunk = plaintext.subarray(i * CHUNK_SIZE, (i + 1) * CHUNK_SIZE);
    const { ciphertext, tag } = seal(key, nonce, chunkAad(i, i === count - 1), chunk);
    parts.push(nonce, ciphertext, tag);
  }
  return Buffer.concat(parts);
}

export function openFile(file, keyOf) {
  const header = file.subarray(0, HEADER_SIZE);
  const h = parseHeader(header);
  const count = chunkCount(h.size);
  if (file.length !== HEADER_SIZE + h.size + 28 * count) throw new Error('wrong file length');
  const key = fileKey(keyOf(h.groupId, h.version), header);
  const parts = [];
  let at = HEADER_SIZE;
  for (let i = 0; i < count; i += 1) {
    const length = Math.min(h.size - i * CHUNK_SIZE, CHUNK_SIZE);
    const nonce = file.subarray(at, at + 12);
    const ciphertext = file.subarray(at + 12, at + 12 + length);
    const tag = file.subarray(at + 12 + length, at + 28 + length);
    parts.push(open(key, nonce, chunkAad(i, i === count - 1), ciphertext, tag));
    at += length + 28;
  }
  return { plaintext: Buffer.concat(parts), ...h };
}

export function fileItemId(header) {
  const digest = createHash('sha256')
    .update(Buffer.concat([lp('VELMIR-FILE-ITEM-ID-v1'), lp(header)])).digest();
  return `ihf1.${b64url(digest)}`;
}

// ---- key envelopes

export function envelopeInfo(suite, deviceId, publicKey, kemCt) {
  return Buffer.concat([lp('VELMIR-ENVELOPE-INFO-v1'), u8(suite), lp(deviceId), lp(publicKey), lp(kemCt)]);
}

export function envelopeAad(suite, version, projectId, groupId, deviceId) {
  return Buffer.concat([lp('VELMIR-ENVELOPE-AAD-v1'), u8(suite), u32(version), lp(projectId), lp(groupId), lp(deviceId)]);
}

// The signed record; `publicKeyDigest` is SHA-256 of the device's ML-KEM public key.
export function envelopeRecord(e, publicKeyDigest) {
  return Buffer.concat([lp('VELMIR-ENVELOPE-REC-v1'), u8(e.suite), lp(e.kid), u32(e.gdek_version),
    lp(e.project_id), lp(e.group_id), lp(e.device_id), lp(publicKeyDigest), lp(e.kem_ct), lp(e.salt),
    lp(e.nonce), lp(e.wrapped_gdek), lp(e.tag)]);
}

// Wraps the group key for one device. `encapsulate(publicKey)` gives {sharedKey, ciphertext};
// `sign(record)` gives the 64-byte r || s signature. Byte fields stay bytes here.
export function wrapGroupKey({ suite, kid, version, projectId, groupId, deviceId, publicKey, groupKey,
  encapsulate, sign, signedKey = publicKey }) {
  const { sharedKey, ciphertext } = encapsulate(publicKey);
  const salt = randomBytes(32);
  const nonce = randomBytes(12);
  const kek = hkdf32(sharedKey, salt, envelopeInfo(suite, deviceId, publicKey, ciphertext));
  const { ciphertext: wrapped, tag } = seal(kek, nonce, envelopeAad(suite, version, projectId, groupId, deviceId), groupKey);
  const envelope = {
    v: 1, suite, kid, gdek_version: version, project_id: projectId, group_id: groupId, device_id: deviceId,
    kem_ct: ciphertext, salt, nonce, wrapped_gdek: wrapped, tag,
  };
  envelope.sig = sign(envelopeRecord(envelope, createHash('sha256').update(signedKey).digest()));
  return envelope;
}

// The envelope as the gateway's JSON carries it: byte strings as base64url, in member order.
export function envelopeJson(e) {
  const out = {};
  for (const name of ['v', 'suite', 'kid', 'gdek_version', 'project_id', 'group_id', 'device_id',
    'kem_ct', 'salt', 'nonce', 'wrapped_gdek', 'tag', 'sig']) {
    out[name] = Buffer.isBuffer(e[name]) ? b64url(e[name]) : e[name];
  }
  return out;
}
