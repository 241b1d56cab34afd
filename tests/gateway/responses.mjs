// Turns a response description into bytes and an ending. A description is what an endpoint
// answers or what a test scripts:
//   status, reason, headers [[name, value]...]
//   body: a string, or any other JSON value (written as JSON); bodyBase64; bodySize (that many "a")
//   chunked: [strings] sent as chunks with the terminating zero chunk
//   framing: "length" (default: Content-Length), or "none" (the body runs to the end)
//   raw / rawBase64: the exact bytes, instead of all of the above
//   end: "close_notify" (default), "unclean" (TCP ends without close_notify), "stall" (never ends)
const REASONS = { 200: 'OK', 201: 'Created', 204: 'No Content', 302: 'Found', 307: 'Temporary Redirect',
  308: 'Permanent Redirect', 400: 'Bad Request', 401: 'Unauthorized', 402: 'Payment Required',
  403: 'Forbidden', 404: 'Not Found', 405: 'Method Not Allowed', 422: 'Unprocessable Content',
  429: 'Too Many Requests', 495: 'SSL Certificate Error', 500: 'Internal Server Error' };

function bodyBytes(answer) {
  if (answer.bodyBase64 !== undefined) return Buffer.from(answer.bodyBase64, 'base64');
  if (answer.bodySize !== undefined) return Buffer.alloc(answer.bodySize, 'a');
  if (answer.body === undefined) return Buffer.alloc(0);
  if (typeof answer.body === 'string') return Buffer.from(answer.body, 'utf8');
  return Buffer.from(JSON.stringify(answer.body), 'utf8');
}

function chunkedBytes(chunks) {
  const parts = chunks.map((chunk) => {
    const data = Buffer.from(chunk, 'utf8');
    return Buffer.concat([Buffer.from(`${data.length.toString(16)}\r\n`), data, Buffer.from('\r\n')]);
  });
  return Buffer.concat([...parts, Buffer.from('0\r\n\r\n')]);
}

export function encodeResponse(answer) {
  if (answer.raw !== undefined) return Buffer.from(answer.raw, 'latin1');
  if (answer.rawBase64 !== undefined) return Buffer.from(answer.rawBase64, 'base64');
  const status = answer.status ?? 200;
  const headers = [...(answer.headers ?? [])];
  let body;
  if (answer.chunked !== undefined) {
    headers.push(['Transfer-Encoding', 'chunked']);
    body = chunkedBytes(answer.chunked);
  } else {
    body = bodyBytes(answer);
    if ((answer.framing ?? 'length') === 'length') headers.push(['Content-Length', String(body.length)]);
  }
  if (body.length > 0 && !headers.some(([n]) => n.toLowerCase() === 'content-type')) {
    headers.push(['Content-Type', 'application/json']);
  }
  const head = [`HTTP/1.1 ${status} ${answer.reason ?? REASONS[status] ?? 'Status'}`,
    ...headers.map(([n, v]) => `${n}: ${v}`), 'Connection: close', '', ''].join('\r\n');
  return Buffer.concat([Buffer.from(head, 'latin1'), body]);
}

export function json(status, body, headers = []) {
  return { status, body, headers };
}
