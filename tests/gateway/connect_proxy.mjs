// A loopback HTTP proxy that opens CONNECT tunnels, so that a test can route a client's HTTPS
// request through a proxy named by `https_proxy` and see that it went there.
//
//   node tests/gateway/connect_proxy.mjs
//
// It listens on a free loopback port and prints {"port":N} as its first line. Only tunnels to
// loopback addresses are opened (403 otherwise); any other method gets 405. Commands, one JSON
// line each on standard input, answered with one line; it exits when standard input ends:
//   {"op":"tunnels"}   -> {tunnels:["127.0.0.1:443", ...]}: every tunnel asked for, in order
//   {"op":"reset"}     forget them
import http from 'node:http';
import net from 'node:net';
import { serveCommands } from './command_lines.mjs';

const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]']);
const tunnels = [];
const sockets = new Set();

function track(socket) {
  sockets.add(socket);
  socket.on('close', () => sockets.delete(socket));
  socket.on('error', () => socket.destroy());
}

const server = http.createServer((request, response) => {
  response.writeHead(405, { Connection: 'close' }).end();
});

server.on('connect', (request, client, head) => {
  track(client);
  tunnels.push(request.url);
  const colon = request.url.lastIndexOf(':');
  const host = request.url.slice(0, colon);
  const port = Number(request.url.slice(colon + 1));
  if (!LOOPBACK_HOSTS.has(host) || !Number.isInteger(port) || port < 1 || port > 65535) {
    client.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n');
    return;
  }
  const upstream = net.connect(port, host.replace(/^\[|\]$/g, ''), () => {
    client.write('HTTP/1.1 200 Connection Established\r\n\r\n');
    if (head.length > 0) upstream.write(head);
    upstream.pipe(client);
    client.pipe(upstream);
  });
  track(upstream);
  upstream.on('error', () => client.end('HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n'));
  client.on('close', () => upstream.destroy());
  upstream.on('close', () => client.destroy());
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${JSON.stringify({ port: server.address().port })}\n`);
});

const commands = {
  tunnels: () => ({ tunnels }),
  reset: () => {
    tunnels.length = 0;
    return {};
  },
};

serveCommands(commands, () => {
  server.close();
  for (const socket of sockets) socket.destroy();
  process.exit(0);
});
