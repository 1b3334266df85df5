// What every browser run shares: its arguments, a scratch folder, the programs it starts (the
// test host, the fake Odoo program) and what they print on start, the host's endpoints, Chromium.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import net from 'node:net';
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
  const accounts = [...(await odoo.lines).matchAll(ACCOUNT)].map(([, name, url, db, login, key]) => ({
    name,
    url,
    db,
    login,
    key,
  }));
  return { child: odoo.child, accounts };
}

// A plain TCP relay to a local port: closing it leaves nothing listening on the address the
// application knows, as a stopped server does, while the fake keeps its records and its log.
export function relay(port) {
  const sockets = new Set();
  let server = null;
  const track = (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  };
  return {
    listen: (at = 0) =>
      new Promise((resolve, reject) => {
        server = net.createServer((client) => {
          const upstream = net.connect(port, '127.0.0.1');
          track(client);
          track(upstream);
          client.pipe(upstream).on('error', () => client.destroy());
          upstream.pipe(client).on('error', () => upstream.destroy());
          client.on('error', () => upstream.destroy());
          upstream.on('error', () => client.destroy());
        });
        server.once('error', reject);
        server.listen(at, '127.0.0.1', () => resolve(server.address().port));
      }),
    close: () =>
      new Promise((resolve) => {
        server.close(() => resolve());
        for (const s of sockets) s.destroy();
      }),
  };
}

// One JSON-RPC call on a fake Odoo account ({url, db, login, uid, key}), as any client makes it.
let odooId = 1;
async function odooCall(account, service, method, args) {
  const body = { jsonrpc: '2.0', method: 'call', id: odooId++, params: { service, method, args } };
  const answer = await (
    await fetch(`${account.url}/jsonrpc`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    })
  ).json();
  if (answer.error) throw new Error(`${method}: ${JSON.stringify(answer.error)}`);
  return answer.result;
}

export async function odooExecute(account, model, method, args, kwargs = {}) {
  // An account the app has not connected yet learns its uid by signing in.
  account.uid ??= await odooCall(account, 'common', 'authenticate', [
    account.db,
    account.login,
    account.key,
    {},
  ]);
  return odooCall(account, 'object', 'execute_kw', [
    account.db,
    account.uid,
    account.key,
    model,
    method,
    args,
    kwargs,
  ]);
}

// The records of `model` that `domain` selects, as Odoo's own search_read gives them.
export const odooRead = (account, model, domain, fields, context = {}) =>
  odooExecute(account, model, 'search_read', [domain], { fields, context });

// Each account connected and saved as the onboarding does, the key handed over in memory; `via`
// maps an account's name to another address that reaches it.
export async function connectAll(invoke, accounts, via = {}) {
  for (const a of accounts) {
    const connected = await invoke('connect_instance', {
      url: via[a.name] ?? a.url,
      db: a.db,
      login: a.login,
      apiKey: a.key,
    });
    await invoke('save_instance', { config: connected.config });
    Object.assign(a, { instance: connected.config.instance, uid: connected.config.uid });
  }
}

// The requests a fake Odoo started with `--request-log path` has received so far, oldest first.
export async function odooRequests(child, path) {
  rmSync(path, { force: true });
  child.kill('SIGUSR1');
  for (let i = 0; i < 100 && !existsSync(path); i++) await new Promise((r) => setTimeout(r, 100));
  return JSON.parse(readFileSync(path, 'utf8'));
}

// The test host, and the base of its address (ending in "/").
export async function startHost(path, args) {
  const host = start(path, args, (out) => HOST_LINE.test(out));
  return { child: host.child, url: HOST_LINE.exec(await host.lines)[1] };
}

// The host's endpoints; `base` may be a function, for a run that moves between hosts.
// The usual run: the fake Odoo program and a test host over a fresh data folder, started
// together, and the host's endpoints. `odooArgs` gets the run's scratch folder.
export async function startRun(script, name, { odooArgs = () => [] } = {}) {
  const { hostPath, chromiumPath, odooPath } = programs(script);
  const dir = scratch(name);
  const [odoo, host] = await Promise.all([
    startOdoo(odooPath, odooArgs(dir)),
    startHost(hostPath, ['--data', join(dir, 'data'), '--memory-keys']),
  ]);
  return {
    hostPath,
    chromiumPath,
    dir,
    odoo,
    host,
    accounts: odoo.accounts,
    url: host.url,
    ...hostApi(host.url),
  };
}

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
  const callsOf = async (cmd, since = 0) => (await calls()).filter((c) => c.cmd === cmd).slice(since);
  const countOf = async (cmd) => (await callsOf(cmd)).length;
  return { post, calls, invoke, callsOf, countOf };
}

// Debian's Chromium, never a downloaded one.
export const launch = (executablePath) =>
  chromium.launch({
    executablePath,
    headless: true,
    args: process.getuid?.() === 0 ? ['--no-sandbox'] : [],
  });

// Polls `check` until it answers true; fails with what it last answered.
export async function eventually(what, check, ms = 10_000) {
  const until = Date.now() + ms;
  let last;
  while (Date.now() < until) {
    last = await check();
    if (last === true) return;
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`${what} (last seen: ${JSON.stringify(last)})`);
}
// Polls `test` until it answers something true, for as long as a request to Odoo may take on a
// busy machine.
export const until = (what, test, ms = 30_000) =>
  eventually(`timed out: ${what}`, async () => Boolean(await test()), ms);
export const expect = (cond, what) => {
  if (!cond) throw new Error(what);
};

// The row titled `title`, wherever it is in the river.
export const row = (page, title) => page.locator('.row', { has: page.locator('.title', { hasText: title }) });
// Clicks the row until it is the selected one: a pass that lands meanwhile redraws the river, and
// a click aimed before it may select the row that moved under the pointer.
export async function selectRow(page, title) {
  const selected = async () =>
    (
      (await page
        .locator('.row.selected .title')
        .textContent()
        .catch(() => '')) ?? ''
    ).includes(title);
  for (let i = 0; i < 5 && !(await selected()); i++) {
    await row(page, title).locator('.title').click();
    if (!(await selected())) await new Promise((r) => setTimeout(r, 200));
  }
  expect(await selected(), `${title} is the selected row`);
}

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
