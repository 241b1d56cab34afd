// The standard-input side of the JSON-line test peers (main.mjs, connect_proxy.mjs): one command
// per line, {"op": name, ...}, answered with one line {"ok": true, ...reply} or
// {"ok": false, "error"}; `onEnd` runs when standard input ends.
import { createInterface } from 'node:readline';

export function serveCommands(commands, onEnd) {
  const lines = createInterface({ input: process.stdin });
  lines.on('line', (line) => {
    let reply;
    try {
      const command = JSON.parse(line);
      const handler = commands[command.op];
      if (!handler) throw new Error(`unknown op ${command.op}`);
      reply = { ok: true, ...handler(command) };
    } catch (error) {
      reply = { ok: false, error: String(error.message ?? error) };
    }
    process.stdout.write(`${JSON.stringify(reply)}\n`);
  });
  lines.on('close', onEnd);
}
