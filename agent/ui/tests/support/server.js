// Serves the built pages on a loopback port of the test's own, as the agent serves them: each
// file with its content type, and every page with the agent's content security policy, the
// script hashes of the page table included.
import http from 'node:http';
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

function listFiles(dir, prefix = '') {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    return statSync(full).isDirectory() ? listFiles(full, `${prefix}/${name}`) : [`${prefix}/${name}`];
  });
}

// The policy of the agent's configuration, amended by the framework with one hash per script file
// of the table; the pages carry no inline script or style, so nothing else is added.
export function contentSecurityPolicy(dist) {
  const hashes = listFiles(dist)
    .filter((f) => f.endsWith('.js'))
    .sort()
    .map((f) => `'sha256-${createHash('sha256').update(readFileSync(path.join(dist, f))).digest('base64')}'`);
  return [
    "default-src 'self'",
    `script-src 'self' ${hashes.join(' ')}`.trim(),
    "style-src 'self'",
    "img-src 'self'",
    "font-src 'self'",
    'connect-src ipc: http://ipc.localhost',
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
    "frame-ancestors 'none'",
  ].join('; ');
}

export async function serveDist(dist) {
  const files = new Map(listFiles(dist).map((f) => [f, readFileSync(path.join(dist, f))]));
  const policy = contentSecurityPolicy(dist);
  const server = http.createServer((request, response) => {
    const pathname = new URL(request.url, 'http://x').pathname;
    const body = files.get(pathname);
    if (!body) {
      response.writeHead(404, { 'content-type': 'text/plain' });
      response.end('not in the page table');
      return;
    }
    const type = TYPES[path.extname(pathname)];
    const headers = { 'content-type': type, 'cache-control': 'no-store' };
    if (type === 'text/html') headers['content-security-policy'] = policy;
    response.writeHead(200, headers);
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    policy,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
