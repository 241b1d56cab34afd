// The independent ML-KEM peer of the interop test: Node.js's own implementation.
//   generate <768|1024>                     -> "<public key hex> <pkcs8 hex>"
//   encapsulate <768|1024> <public key hex> -> "<ciphertext hex> <shared secret hex>"
//   decapsulate <768|1024> <pkcs8 hex> <ciphertext hex> -> "<shared secret hex>"
import crypto from 'node:crypto';

const [mode, size, ...args] = process.argv.slice(2);
const type = `ml-kem-${size}`;
const hex = (b) => Buffer.from(b).toString('hex');

if (mode === 'generate') {
  const { publicKey, privateKey } = crypto.generateKeyPairSync(type);
  const pkcs8 = privateKey.export({ format: 'der', type: 'pkcs8' });
  console.log(`${hex(publicKey.export({ format: 'raw-public' }))} ${hex(pkcs8)}`);
} else if (mode === 'encapsulate') {
  const key = crypto.createPublicKey({
    key: Buffer.from(args[0], 'hex'), format: 'raw-public', asymmetricKeyType: type,
  });
  const { sharedKey, ciphertext } = crypto.encapsulate(key);
  console.log(`${hex(ciphertext)} ${hex(sharedKey)}`);
} else if (mode === 'decapsulate') {
  const key = crypto.createPrivateKey({ key: Buffer.from(args[0], 'hex'), format: 'der', type: 'pkcs8' });
  console.log(hex(crypto.decapsulate(key, Buffer.from(args[1], 'hex'))));
} else {
  console.error(`unknown mode ${mode}`);
  process.exit(2);
}
