// Browser scenarios of the timesheet timer on two servers at once: a Community one, which has no
// timer, and an Enterprise one, which has it. Both are the fake Odoo program serving the series
// given by QV_FAKE_ODOO_VERSION (QV_E2E_SERIES picks the pair's series, 19.0 by default), reached
// through the real dispatcher; what happens is checked in the fakes' own records.
// Usage: node e2e/timer.mjs <web_host> <chromium> <fake_odoo_server>
import { join } from 'node:path';
import {
  eventually,
  expect,
  hostApi,
  launch,
  programs,
  scratch,
  startHost,
  report,
  row,
  selectRow,
  startOdoo,
} from './harness.mjs';

const { hostPath, chromiumPath, odooPath } = programs('timer.mjs');
const dir = scratch('timer');
const series = process.env.QV_E2E_SERIES ?? '19.0';
const [community, enterprise, host] = await Promise.all([
  startOdoo(odooPath, [], { QV_FAKE_ODOO_VERSION: series }),
  startOdoo(odooPath, [], { QV_FAKE_ODOO_VERSION: `${series}+e` }),
  startHost(hostPath, ['--data', join(dir, 'data'), '--memory-keys']),
]);
// Whatever ends the run, the programs it started end with it.
process.on('exit', () => [community, enterprise, host].forEach((p) => p.child.kill()));
const { url } = host;
const { calls, invoke } = hostApi(url);
let nextId = 1;

// One account of each: their databases differ, so they are two connections.
const plain = community.accounts[0];
const timed = enterprise.accounts[1];

async function odoo(account, model, method, args, kwargs = {}) {
  const body = {
    jsonrpc: '2.0',
    method: 'call',
    id: nextId++,
    params: {
      service: 'object',
      method: 'execute_kw',
      args: [account.db, account.uid, account.key, model, method, args, kwargs],
    },
  };
  const answer = await (
    await fetch(`${account.url}/jsonrpc`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    })
  ).json();
  if (answer.error) throw new Error(`${model}.${method}: ${JSON.stringify(answer.error)}`);
  return answer.result;
}
const today = () => {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
};

for (const a of [plain, timed]) {
  const connected = await invoke('connect_instance', { url: a.url, db: a.db, login: a.login, apiKey: a.key });
  await invoke('save_instance', { config: connected.config });
  a.uid = connected.config.uid;
}
const plainTask = await odoo(plain, 'project.task', 'create', [
  { name: 'Budget on Community', user_ids: [[6, 0, [plain.uid]]], date_deadline: `${today()} 12:00:00` },
]);
const timedTask = await odoo(timed, 'project.task', 'create', [
  { name: 'Budget on Enterprise', user_ids: [[6, 0, [timed.uid]]], date_deadline: `${today()} 12:00:00` },
]);
await invoke('sync_now');

const browser = await launch(chromiumPath);
let failures = 0;
async function scenario(name, body) {
  if (process.env.QV_E2E_ONLY && !new RegExp(process.env.QV_E2E_ONLY).test(name)) return;
  const context = await browser.newContext({ locale: 'en-US', colorScheme: 'dark' });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  failures += await report(
    name,
    context,
    async () => {
      await page.goto(url + 'index.html');
      await page.waitForSelector('body[data-ready="1"]');
      await body(page);
      if (errors.length) throw new Error(`page errors: ${errors.join('; ')}`);
    },
    () =>
      page.screenshot({
        path: join(process.env.QV_E2E_SHOTS ?? dir, `failed-${name.replace(/\W+/g, '-')}.png`),
      }),
  );
}
const toggles = async () => (await calls()).filter((c) => c.cmd === 'toggle_timer').length;

await scenario(`${series}: T on a task or a ticket of the Community server offers no timer`, async (page) => {
  for (const title of ['Budget on Community', 'Printer']) {
    const before = await toggles();
    await selectRow(page, title);
    await page.keyboard.press('t');
    // Not a row key there: like any other letter, it starts a search.
    await page.waitForSelector('.palette-query');
    expect((await page.locator('.palette-query').inputValue()) === 't', 'the palette took the letter');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.palette-query', { state: 'detached' });
    await new Promise((r) => setTimeout(r, 300));
    expect((await toggles()) === before, `no timer asked for on ${title}`);
    expect(!(await page.locator('.timer-run').count()), 'no row shows a running timer');
    expect(!(await page.locator('.error').count()), 'no refusal shown');
  }
  const [task] = await odoo(plain, 'project.task', 'read', [[plainTask], ['name']]);
  expect(task.name === 'Budget on Community', 'the Community task is untouched');
});

await scenario(`${series}+e: T on a task of the Enterprise server starts its timer in Odoo`, async (page) => {
  await selectRow(page, 'Budget on Enterprise');
  await page.keyboard.press('t');
  const running = async () =>
    (await odoo(timed, 'project.task', 'read', [[timedTask], ['is_timer_running']]))[0].is_timer_running;
  await eventually('the timer runs in Odoo', async () => (await running()) === true);
  await row(page, 'Budget on Enterprise').locator('.timer-run').waitFor();
  expect(!(await page.locator('.palette-query').count()), 'T was the row key, not a search');
  await page.keyboard.press('t');
  await eventually('the timer stopped in Odoo', async () => (await running()) === false);
  await row(page, 'Budget on Enterprise').locator('.timer-run').waitFor({ state: 'detached' });
});

await browser.close();
console.log(failures ? `timer tests: ${failures} failed` : 'timer tests: all passed');
process.exit(failures ? 1 : 0);
