// The page tests' stand-in bridge refuses what the real isolation frame refuses only while its
// copy of the command list matches the one the agent's build writes from its command table.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { ALLOW_LIST } from '../support/fake-ipc.js';

function builtAllowList() {
  const file = path.join(process.env.VELMIR_BINARY_DIR ?? 'build/dev', 'agent/src/isolation/index.js');
  const text = readFileSync(file, 'utf8');
  const entries = [...text.matchAll(/^\s*\['([a-z_]+)', \[([^\]]*)\]\],?$/gm)].map(([, name, args]) => [
    name,
    [...args.matchAll(/'([A-Za-z]+)'/g)].map((m) => m[1]),
  ]);
  assert.ok(entries.length > 0, `no commands found in ${file}`);
  return Object.fromEntries(entries);
}

test('the stand-in bridge allows exactly the commands and argument names of the built frame', () => {
  const sorted = (list) => Object.fromEntries(Object.entries(list).sort(([a], [b]) => a.localeCompare(b)));
  assert.deepEqual(sorted(ALLOW_LIST), sorted(builtAllowList()));
});
