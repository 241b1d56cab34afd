// The pages' own sources speak of this system: no comment weighs it against another platform's
// facilities or texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

function sources(dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) return name === 'node_modules' ? [] : sources(full);
    return /\.(js|css|html)$/.test(name) ? [full] : [];
  });
}

// The comments of a file: `//` to the end of a line, and `/* */` and `<!-- -->` blocks. Good
// enough for these sources, whose texts hold no comment markers.
function comments(text) {
  return [...text.matchAll(/\/\/[^\n]*|\/\*[\s\S]*?\*\/|<!--[\s\S]*?-->/g)].map((m) => m[0]);
}

const otherPlatform = /\bWindows\b|WebView2|Win\+V|tpm\.msc|UI Automation|\bLinux:/;

test("no comment in the pages' sources speaks of another platform", () => {
  const found = sources(root).flatMap((file) =>
    comments(readFileSync(file, 'utf8'))
      .filter((c) => otherPlatform.test(c))
      .map((c) => `${path.relative(root, file)}: ${c.split('\n')[0]}`),
  );
  assert.deepEqual(found, []);
});
