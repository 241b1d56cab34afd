// The shape of the built pages folder that the agent packs into its page table: which files, which
// page loads which, and nothing the content security policy would refuse.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { distDir } from './support/dist.js';

const dist = distDir();

function listFiles(dir, prefix = '') {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    return statSync(full).isDirectory() ? listFiles(full, `${prefix}/${name}`) : [`${prefix}/${name}`];
  });
}

const files = listFiles(dist).sort();
const read = (file) => readFileSync(path.join(dist, file), 'utf8');
const tag = '[A-Za-z0-9_-]{8}';

const pages = [
  { html: '/index.html', chunk: 'main', title: 'Velmir', shared: ['core', 'latency'] },
  { html: '/tools.html', chunk: 'tools', title: 'Velmir', shared: ['core', 'latency'] },
  { html: '/dock.html', chunk: 'dock', title: 'Velmir Dock', shared: ['core'] },
  { html: '/assist.html', chunk: 'assist', title: 'Velmir Assist', shared: ['core'] },
];

test('the folder holds the four pages, their scripts and styles, two shared modules and two pictures', () => {
  const expected = [
    ...pages.map((p) => p.html),
    ...pages.flatMap((p) => [new RegExp(`^/assets/${p.chunk}-${tag}\\.js$`), new RegExp(`^/assets/${p.chunk}-${tag}\\.css$`)]),
    new RegExp(`^/assets/core-${tag}\\.js$`),
    new RegExp(`^/assets/latency-${tag}\\.js$`),
    '/halbrenix-icon.svg',
    '/halbrenix-logo.svg',
  ];
  assert.equal(files.length, expected.length, `files: ${files.join(', ')}`);
  for (const want of expected) {
    const hits = files.filter((f) => (typeof want === 'string' ? f === want : want.test(f)));
    assert.equal(hits.length, 1, `exactly one file for ${want}: ${hits.join(', ')}`);
  }
});

for (const page of pages) {
  test(`${page.html} loads its own module script and stylesheet and preloads the shared modules`, () => {
    const html = read(page.html);
    assert.match(html, new RegExp(`<title>${page.title}</title>`));
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    assert.equal(scripts.length, 1);
    assert.equal(scripts[0][2].trim(), '', 'no inline script');
    assert.match(scripts[0][1], new RegExp(`type="module"`));
    assert.match(scripts[0][1], new RegExp(`src="\\./assets/${page.chunk}-${tag}\\.js"`));
    const styles = [...html.matchAll(/<link rel="stylesheet"[^>]*href="([^"]+)"/g)].map((m) => m[1]);
    assert.equal(styles.length, 1);
    assert.match(styles[0], new RegExp(`^\\./assets/${page.chunk}-${tag}\\.css$`));
    const preloads = [...html.matchAll(/<link rel="modulepreload"[^>]*href="([^"]+)"/g)].map((m) => m[1]);
    assert.deepEqual(
      preloads.map((p) => p.replace(/^\.\/assets\/([a-z]+)-.*$/, '$1')).sort(),
      [...page.shared].sort(),
    );
    assert.doesNotMatch(html, /<style\b/i, 'no inline style element');
    assert.doesNotMatch(html, /\sstyle\s*=/i, 'no style attribute');
    assert.doesNotMatch(html, /\son[a-z]+\s*=/i, 'no event handler attribute');
    assert.doesNotMatch(html, /javascript:|data:/i);
    // Every local reference resolves to a file of the folder.
    for (const [, ref] of html.matchAll(/(?:src|href)="([^"]+)"/g)) {
      assert.ok(ref.startsWith('./'), `relative reference ${ref}`);
      assert.ok(files.includes(ref.slice(1)), `${ref} is in the folder`);
    }
  });
}

test('scripts import only files of the folder, and no script or style reaches elsewhere', () => {
  for (const file of files.filter((f) => f.endsWith('.js'))) {
    const text = read(file);
    for (const [, ref] of text.matchAll(/(?:from|import)\s*["']([^"']+)["']/g)) {
      assert.ok(ref.startsWith('./'), `${file} imports ${ref}`);
      assert.ok(files.includes(`/assets/${ref.slice(2)}`), `${file} imports ${ref}, which is in the folder`);
    }
    assert.doesNotMatch(text, /\beval\(|new Function\(|innerHTML|outerHTML|insertAdjacentHTML|document\.write/);
  }
  for (const file of files.filter((f) => f.endsWith('.css'))) {
    const text = read(file);
    assert.doesNotMatch(text, /url\(\s*["']?(?:data:|https?:|\/\/)/i, `${file} loads nothing from elsewhere`);
    assert.doesNotMatch(text, /@import/i, `${file} is one file`);
  }
});
