// Starts the loopback test host named by QV_WEB_HOST for the tests that talk to the real dispatcher.
import { spawn } from 'node:child_process';
import { webcrypto } from 'node:crypto';

export const hostPath = process.env.QV_WEB_HOST;

// Node 18 has no global crypto; the page's ids need one.
globalThis.crypto ??= webcrypto;

export function startHost() {
  const child = spawn(hostPath, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const base = new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /web_host: (http:\/\/127\.0\.0\.1:\d+\/\w+\/)index\.html/.exec(out);
      if (m) resolve(m[1]);
    });
    child.on('exit', (code) => reject(new Error(`web_host exited with ${code}`)));
  });
  return { base, stop: () => child.kill() };
}
