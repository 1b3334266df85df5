// Starts the loopback test host named by QV_WEB_HOST for the tests that talk to the real dispatcher.
import { spawn } from 'node:child_process';
import { webcrypto } from 'node:crypto';

export const hostPath = process.env.QV_WEB_HOST;
// The fake Odoo program, for the requests that must reach a connected account.
export const fakeOdooPath = process.env.QV_FAKE_ODOO;

// Node 18 has no global crypto; the page's ids need one.
globalThis.crypto ??= webcrypto;

export function startHost(args = []) {
  const child = spawn(hostPath, args, { stdio: ['ignore', 'pipe', 'inherit'] });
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

const ACCOUNT = /fake_odoo: account=(\w+) url=(\S+) db=(\S+) login=(\S+) key=(\S+)/g;

// The fake Odoo program named by QV_FAKE_ODOO, and its accounts as it printed them. Its keys stay
// in this process's memory.
export function startOdoo() {
  const child = spawn(fakeOdooPath, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const accounts = new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('fake_odoo: ready'))
        resolve(
          [...out.matchAll(ACCOUNT)].map(([, name, url, db, login, key]) => ({ name, url, db, login, key })),
        );
    });
    child.on('exit', (code) => reject(new Error(`fake_odoo_server exited with ${code}`)));
  });
  return { accounts, stop: () => child.kill() };
}

// One call on a fake Odoo account over its JSON-RPC, as any client makes it.
let rpcId = 1;
export async function odooExecute(account, uid, model, method, args, kwargs = {}) {
  const body = {
    jsonrpc: '2.0',
    method: 'call',
    id: rpcId++,
    params: {
      service: 'object',
      method: 'execute_kw',
      args: [account.db, uid, account.key, model, method, args, kwargs],
    },
  };
  const answer = await (
    await fetch(`${account.url}/jsonrpc`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    })
  ).json();
  if (answer.error) throw new Error(`${model}: ${JSON.stringify(answer.error)}`);
  return answer.result;
}
