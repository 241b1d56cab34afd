// The test browser: what a person's web browser does with the agent's sign-in link, and what
// other programs on the machine may do to the agent's loopback callback.
//
//   node tests/gateway/browser.mjs [mode] <start link | page>
//
// Given the path of a page instead of a link, it opens the page as a browser opens a local file
// and takes the link the page forwards to at once (its "refresh" meta element), which must be the
// only address the page names. The start link is trusted through SSL_CERT_FILE, like every client
// of the test dashboard. Each
// page the browser ends on is printed as one line "<status> <title>"; a connection that the
// listener closes without an answer prints "closed after <n> bytes". Modes:
//   (none)                   fetch the link and follow its one redirect to the loopback callback
//                            (plain HTTP); a start page that does not redirect is printed itself
//   --wrong-browser          go to the link's callback with error=state_mismatch, as a second
//                            browser does after the dashboard refused to finish the sign-in there
//   --get <target>           one GET of <target> (for instance "/callback?state=..&code=..") on
//                            the link's callback port
//   --trickle <seconds>      a callback request for the link's state sent one byte every
//                            <seconds> (fractions allowed) on one connection
//   --connections <n>        n connections to the callback port one after the other, each
//                            asking for /favicon.ico, one line each
// Exit status 0 once every page is printed; 1 when the dashboard or the callback port cannot be
// reached at all.
import { readFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import net from 'node:net';

function title(html) {
  return /<title>(.*?)<\/title>/s.exec(html)?.[1] ?? '';
}

function pageLine(status, body) {
  return `${status} ${title(body)}`;
}

function get(url) {
  const options = {};
  if (url.protocol === 'https:' && process.env.SSL_CERT_FILE) options.ca = readFileSync(process.env.SSL_CERT_FILE);
  const client = url.protocol === 'https:' ? https : http;
  return new Promise((resolve, reject) => {
    const request = client.get(url, { ...options, agent: false }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({ status: response.statusCode, location: response.headers.location,
        body: Buffer.concat(chunks).toString('utf8') }));
      response.on('error', reject);
    });
    request.on('error', reject);
  });
}

// One connection to the callback port: sends `bytes` (one byte per `gapMs` when given) and
// gives the page line, or the closing line when no answer came.
function exchange(port, bytes, gapMs = 0) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    const chunks = [];
    let sent = 0;
    let timer;
    socket.on('connect', () => {
      if (gapMs === 0) {
        socket.write(bytes);
        sent = bytes.length;
        return;
      }
      const next = () => {
        if (sent >= bytes.length || socket.destroyed) return;
        socket.write(bytes.subarray(sent, sent + 1));
        sent += 1;
        timer = setTimeout(next, gapMs);
      };
      next();
    });
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('error', (error) => {
      if (sent === 0 && chunks.length === 0 && error.code === 'ECONNREFUSED') reject(error);
    });
    socket.on('close', () => {
      clearTimeout(timer);
      const answer = Buffer.concat(chunks).toString('utf8');
      const status = /^HTTP\/1\.[01] (\d{3})/.exec(answer)?.[1];
      if (status === undefined) resolve(`closed after ${sent} bytes`);
      else resolve(pageLine(status, answer.slice(answer.indexOf('\r\n\r\n') + 4)));
    });
  });
}

const request = (target) => Buffer.from(`GET ${target} HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n`);

const entities = { amp: '&', quot: '"', '#39': "'", lt: '<', gt: '>' };

// The link a local page sends the browser on to.
function forwardedLink(path) {
  const page = readFileSync(path, 'utf8');
  const refresh = /<meta http-equiv="refresh" content="0;url=([^"]*)">/.exec(page);
  if (refresh === null) throw new Error(`${path} forwards nowhere`);
  const link = refresh[1].replace(/&(amp|quot|#39|lt|gt);/g, (_, name) => entities[name]);
  const named = [...page.matchAll(/(?:href|url)=("?)([^"]*)\1/g)].map((found) => found[2]);
  if (named.some((other) => other !== refresh[1])) throw new Error(`${path} names other addresses`);
  return link;
}

async function main(args) {
  const target = args.at(-1);
  const link = new URL(target.startsWith('/') ? forwardedLink(target) : target);
  const port = Number(link.searchParams.get('port'));
  const state = link.searchParams.get('state');
  const mode = args.length > 1 ? args[0] : 'follow';
  const lines = [];
  switch (mode) {
    case 'follow': {
      const start = await get(link);
      const target = start.location === undefined ? undefined : new URL(start.location, link);
      if (start.status < 300 || start.status > 399 || target === undefined) {
        lines.push(pageLine(start.status, start.body));
        break;
      }
      // On a raw connection, so that a callback closed without an answer is told as such.
      lines.push(await exchange(Number(target.port), request(`${target.pathname}${target.search}`)));
      break;
    }
    case '--wrong-browser':
      lines.push(await exchange(port, request(`/callback?state=${state}&error=state_mismatch`)));
      break;
    case '--get':
      lines.push(await exchange(port, request(args[1])));
      break;
    case '--trickle':
      lines.push(await exchange(port, request(`/callback?state=${state}&code=trickled`), Number(args[1]) * 1000));
      break;
    case '--connections':
      for (let i = 0; i < Number(args[1]); i += 1) lines.push(await exchange(port, request('/favicon.ico')));
      break;
    default:
      throw new Error(`unknown mode ${mode}`);
  }
  process.stdout.write(lines.map((line) => `${line}\n`).join(''));
}

main(process.argv.slice(2)).catch((error) => {
  process.stderr.write(`browser: ${error.message}\n`);
  process.exit(1);
});
