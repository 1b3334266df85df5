// What every browser run shares: its arguments, a scratch folder, the programs it starts (the
// test host, the fake Odoo program) and what they print on start, the host's endpoints, Chromium.
import { spawn } from 'node:child_process';
import { mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

// `<web_host> [chromium] [fake_odoo_server]`; a missing required one ends the run with the usage.
export function programs(script, { odoo = 'required' } = {}) {
  const [hostPath, chromiumPath = '/usr/bin/chromium', odooPath] = process.argv.slice(2);
  if (!hostPath || (odoo === 'required' && !odooPath)) {
    const odooArg = { required: ' <fake_odoo_server>', optional: ' [fake_odoo_server]', none: '' }[odoo];
    console.error(`usage: node e2e/${script} <web_host> [chromium]${odooArg}`);
    process.exit(2);
  }
  return { hostPath, chromiumPath, odooPath };
}

// A fresh folder of this run's own.
export function scratch(name) {
  const dir = join(tmpdir(), `qv-e2e-${name}-${process.pid}`);
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  return dir;
}

// Starts a program; `lines` resolves with what it printed once `done` holds for it.
export function start(path, args, done, env = {}) {
  const child = spawn(path, args, { stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, ...env } });
  const lines = new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (done(out)) resolve(out);
    });
    child.on('exit', (code) => reject(new Error(`${path} exited with ${code}`)));
  });
  return { child, lines };
}

const ACCOUNT = /fake_odoo: account=(\w+) url=(\S+) db=(\S+) login=(\S+) key=(\S+)/g;
const HOST_LINE = /web_host: (http:\/\/127\.0\.0\.1:\d+\/\w+\/)index\.html/;

// The fake Odoo program, and its accounts as it printed them; `env` may pick the series it serves
// (QV_FAKE_ODOO_VERSION).
export async function startOdoo(path, args = [], env = {}) {
  const odoo = start(path, args, (out) => out.includes('fake_odoo: ready'), env);
  const accounts = [...(await odoo.lines).matchAll(ACCOUNT)].map(([, name, url, db, login, key]) => ({ name, url, db, login, key }));
  return { child: odoo.child, accounts };
}

// The test host, and the base of its address (ending in "/").
export async function startHost(path, args) {
  const host = start(path, args, (out) => HOST_LINE.test(out));
  return { child: host.child, url: HOST_LINE.exec(await host.lines)[1] };
}

// The host's endpoints; `base` may be a function, for a run that moves between hosts.
export function hostApi(base) {
  const at = typeof base === 'function' ? base : () => base;
  let nextId = 1;
  const post = (path, body) => fetch(at() + path, { method: 'POST', body: JSON.stringify(body) });
  const calls = async () => (await fetch(at() + 'calls')).json();
  async function invoke(cmd, args = {}) {
    const answer = await (await post('invoke', { id: nextId++, cmd, args })).json();
    if ('error' in answer) throw new Error(`${cmd}: ${answer.error}`);
    return answer.ok;
  }
  return { post, calls, invoke };
}

// Debian's Chromium, never a downloaded one.
export const launch = (executablePath) => chromium.launch({
  executablePath,
  headless: true,
  args: process.getuid?.() === 0 ? ['--no-sandbox'] : [],
});

export const expect = (cond, what) => {
  if (!cond) throw new Error(what);
};

// Runs one scenario's checks and says how it went; 1 when they failed (after `onFail`), else 0.
// The browser context closes either way.
export async function report(name, context, checks, onFail = async () => {}) {
  try {
    await checks();
    console.log(`ok: ${name}`);
    return 0;
  } catch (e) {
    console.log(`FAIL: ${name}: ${e.message}`);
    await onFail().catch(() => {});
    return 1;
  } finally {
    await context.close();
  }
}
