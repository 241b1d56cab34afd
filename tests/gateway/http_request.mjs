// Reads one HTTP/1.1 request (head and Content-Length body) from a stream of bytes, and the parts
// of a request that the endpoints read.
const HEAD_END = Buffer.from('\r\n\r\n');
const MAX_HEAD = 65536;
const MAX_BODY = 1 << 20;

export class RequestReader {
  constructor() {
    this.buffer = Buffer.alloc(0);
  }

  // Adds bytes; gives the request once complete, null while incomplete; throws on garbage.
  push(chunk) {
    this.buffer = Buffer.concat([this.buffer, chunk]);
    const end = this.buffer.indexOf(HEAD_END);
    if (end < 0) {
      if (this.buffer.length > MAX_HEAD) throw new Error('request head too large');
      return null;
    }
    const lines = this.buffer.subarray(0, end).toString('latin1').split('\r\n');
    const [method, target, version] = lines[0].split(' ');
    if (!method || !target || version !== 'HTTP/1.1') throw new Error('bad request line');
    const headers = lines.slice(1).map((line) => {
      const colon = line.indexOf(':');
      if (colon <= 0) throw new Error('bad header line');
      return [line.slice(0, colon), line.slice(colon + 1).trim()];
    });
    const lengthHeader = headers.find(([name]) => name.toLowerCase() === 'content-length');
    const length = lengthHeader ? Number(lengthHeader[1]) : 0;
    if (!Number.isSafeInteger(length) || length < 0 || length > MAX_BODY) throw new Error('bad length');
    const bodyStart = end + HEAD_END.length;
    if (this.buffer.length < bodyStart + length) return null;
    return {
      method,
      path: target,
      headers,
      head: this.buffer.subarray(0, bodyStart).toString('latin1'),
      body: this.buffer.subarray(bodyStart, bodyStart + length),
    };
  }
}

export function header(request, name) {
  const found = request.headers.filter(([n]) => n.toLowerCase() === name.toLowerCase());
  return found.length === 1 ? found[0][1] : undefined;
}

// The token of an "Authorization: Bearer <token>" header, or undefined.
export function bearerToken(request) {
  const value = header(request, 'authorization');
  return value?.startsWith('Bearer ') ? value.slice(7) : undefined;
}

// The body as a JSON object, or undefined.
export function jsonBody(request) {
  try {
    const body = JSON.parse(request.body.toString('utf8'));
    return body !== null && typeof body === 'object' && !Array.isArray(body) ? body : undefined;
  } catch {
    return undefined;
  }
}
