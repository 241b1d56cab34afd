// Builds the agent's pages, one per window, into the folder given with --outDir. The agent packs
// every file of that folder into its page table and serves the pages under a content security
// policy that allows only files of the pages' own origin: so the output must hold no inline script
// or style, no data: address, and each page exactly one module script and one stylesheet. Code
// that the main and tools pages share is copied into each page script, so that the only shared
// chunks are the command call ("core") and the latency display ("latency").
import { readFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const root = path.dirname(fileURLToPath(import.meta.url));
const src = path.join(root, 'src');
const sharedChunks = new Set([path.join(src, 'core.js'), path.join(src, 'latency.js')]);

// One page per window of the agent's window table (agent/src/window_table.hpp): the build writes
// its labels and pages ({"main": "index.html", ...}) into the file VELMIR_UI_PAGES names. A
// window's script is src/<label>/<label>.js.
function windowPages() {
  const file = process.env.VELMIR_UI_PAGES;
  if (!file) {
    throw new Error('VELMIR_UI_PAGES must name the window table\'s pages (the agent build writes them)');
  }
  return JSON.parse(readFileSync(file, 'utf8'));
}
const pages = windowPages();
const pageScripts = new Map(
  Object.keys(pages).map((page) => [path.join(src, page, `${page}.js`), page]),
);
const copyTag = '?velmir-page=';

// Gives every module below a page script its own copy per page (an id with the page's name as a
// query), except the two shared chunks, which stay one module each.
function pageCopies() {
  return {
    name: 'velmir-page-copies',
    enforce: 'pre',
    async resolveId(source, importer, options) {
      if (!importer || !source.startsWith('.')) return null;
      const [importerFile, query] = importer.split(copyTag);
      const page = query ?? pageScripts.get(importerFile);
      if (!page) return null;
      const resolved = await this.resolve(source, importerFile, { ...options, skipSelf: true });
      if (!resolved || sharedChunks.has(resolved.id) || !resolved.id.startsWith(src)) return resolved;
      if (!resolved.id.endsWith('.js')) return resolved;
      return `${resolved.id}${copyTag}${page}`;
    },
    async load(id) {
      if (!id.includes(copyTag)) return null;
      return readFile(id.split(copyTag)[0], 'utf8');
    },
  };
}

export default {
  root,
  base: './',
  publicDir: path.join(root, 'public'),
  logLevel: 'warn',
  plugins: [pageCopies()],
  build: {
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    rolldownOptions: {
      input: Object.fromEntries(
        Object.entries(pages).map(([label, page]) => [label, path.join(root, page)]),
      ),
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
};
