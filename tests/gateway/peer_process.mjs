// Starts a JSON-line test peer of this folder (main.mjs, connect_proxy.mjs) for the node tests:
// gives its first line, a command function and a stop function.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

export async function startPeer(script, args = []) {
  const child = spawn(process.execPath, [join(import.meta.dirname, script), ...args],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const next = async () => JSON.parse((await lines.next()).value);
  const first = await next();
  return {
    first,
    async command(body) {
      child.stdin.write(`${JSON.stringify(body)}\n`);
      const reply = await next();
      assert.equal(reply.ok, true, JSON.stringify(reply));
      return reply;
    },
    stop() {
      child.stdin.end();
    },
  };
}
