// Browser tests of the planner and capture surfaces: Debian's Chromium against the loopback test
// host, whose dispatcher talks to the fake Odoo program (two accounts) connected and synced through
// the real commands. What the pages do is checked in the calls the host received and in the fake
// Odoo's own records; scripted answers only inject a failure the fake cannot produce.
// Usage: node e2e/planner.mjs <web_host> <chromium> <fake_odoo_server>
import { join } from 'node:path';
import { hostApi, launch, programs, scratch, startHost, startOdoo } from './harness.mjs';

const { hostPath, chromiumPath, odooPath } = programs('planner.mjs');
const dir = scratch('planner');
const [odoo, host] = await Promise.all([
  startOdoo(odooPath),
  startHost(hostPath, ['--data', join(dir, 'data'), '--memory-keys']),
]);
const { accounts } = odoo;
const { url } = host;
const { post, calls, invoke } = hostApi(url);

// Odoo's own answer, over its JSON-RPC, with the account's login and key.
let rpcId = 1;
async function rpc(a, service, method, args) {
  const res = await fetch(`${a.url}/jsonrpc`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ jsonrpc: '2.0', id: rpcId++, method: 'call', params: { service, method, args } }),
  });
  const body = await res.json();
  if (body.error) throw new Error(`${a.name} ${method}: ${JSON.stringify(body.error)}`);
  return body.result;
}
async function odooRead(a, model, domain, fields) {
  a.uid ??= await rpc(a, 'common', 'authenticate', [a.db, a.login, a.key, {}]);
  return rpc(a, 'object', 'execute_kw', [a.db, a.uid, a.key, model, 'search_read', [domain], { fields }]);
}

for (const a of accounts) {
  const connected = await invoke('connect_instance', { url: a.url, db: a.db, login: a.login, apiKey: a.key });
  await invoke('save_instance', { config: connected.config });
  a.instance = connected.config.instance;
  a.monogram = connected.config.monogram;
}
await invoke('sync_now');
const [alpha, beta] = accounts;
const tz = -new Date().getTimezoneOffset() * 60;
const rows = async () => (await invoke('planner_feed', { tzOffsetSecs: tz })).rows;
const rowNamed = async (title, instance) => (await rows()).find((r) => r.title === title && (!instance || r.instance === instance));
const odooId = (uid) => Number(uid.split('|').at(-1).split(':').at(-1));

const browser = await launch(chromiumPath);

const countOf = async (cmd) => (await calls()).filter((c) => c.cmd === cmd).length;
const callsOf = async (cmd, since = 0) => (await calls()).filter((c) => c.cmd === cmd).slice(since);
const until = async (what, test) => {
  for (let i = 0; i < 100; i++) {
    if (await test()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out: ${what}`);
};
const expect = (cond, what) => {
  if (!cond) throw new Error(what);
};

let failures = 0;
const violations = [];
async function scenario(name, options, body) {
  const context = await browser.newContext({ locale: options.locale ?? 'en-US', viewport: options.viewport ?? { width: 1280, height: 800 } });
  if (options.init) await context.addInitScript(options.init);
  const page = await context.newPage();
  page.on('pageerror', (e) => violations.push(`${name}: page error ${e.message}`));
  page.on('console', (m) => {
    if (/Content Security Policy/i.test(m.text())) violations.push(`${name}: ${m.text()}`);
  });
  await post('script', { create_item: null });
  if (options.setup) await options.setup();
  try {
    await page.goto(url + 'index.html' + options.query);
    if (!options.hidden) await page.waitForSelector('body[data-ready="1"]');
    await body(page);
    const text = await page.evaluate(() => document.body.innerText);
    const raw = /\b(kind|rio|planner|capture|batch|filter|approval|snooze)\.[a-zA-Z_.]+\b/.exec(text);
    if (raw) throw new Error(`raw dictionary key on screen: ${raw[0]}`);
    if (options.shot && process.env.QV_E2E_SHOTS) await page.screenshot({ path: join(process.env.QV_E2E_SHOTS, `${options.shot}.png`) });
    console.log(`ok: ${name}`);
  } catch (e) {
    failures++;
    console.log(`FAIL: ${name}: ${e.message}`);
  } finally {
    await context.close();
  }
}

const PLANNER = '?surface=planner';
const CAPTURE = '?surface=capture';
const card = (page, uid) => page.locator(`.card[data-uid="${uid}"]`);

await scenario('a card dragged to each place sends one set_quadrant and stays there', { query: PLANNER, shot: 'planner-matrix' }, async (page) => {
  const report = await rowNamed('Write the report', alpha.instance);
  expect(report, 'the task is in the planner feed');
  for (const place of ['do', 'schedule', 'delegate', 'drop', 'unclassified']) {
    const before = await countOf('set_quadrant');
    await card(page, report.uid).dragTo(page.locator(`[data-drop="${place}"]`).first());
    await until(`the card shows in ${place}`, async () =>
      (await page.locator(`[data-drop="${place}"] .card[data-uid="${report.uid}"]`).count()) === 1
      || (place === 'unclassified' && (await page.locator('.tray-rail').count()) === 1));
    const sent = await callsOf('set_quadrant', before);
    expect(sent.length === 1, `one set_quadrant for ${place}, got ${sent.length}`);
    expect(sent[0].args.uid === report.uid && sent[0].args.quadrant === place, `set_quadrant args ${JSON.stringify(sent[0].args)}`);
    expect((await rowNamed('Write the report', alpha.instance)).quadrant === place, `the mark reads back as ${place}`);
  }
});

// The drag is played as the browser's own events, so that the test holds it as long as it needs.
await scenario('a sync:done during a drag reloads only after the drop', { query: PLANNER }, async (page) => {
  const report = await rowNamed('Write the report', alpha.instance);
  await page.evaluate((uid) => {
    window.__dt = new DataTransfer();
    document.querySelector(`.card[data-uid="${uid}"]`)
      .dispatchEvent(new DragEvent('dragstart', { dataTransfer: window.__dt, bubbles: true, cancelable: true }));
  }, report.uid);
  await until('the drag runs', async () => (await page.locator('.planner.dragging').count()) === 1);
  const before = await countOf('planner_feed');
  await invoke('sync_now'); // a real pass, which ends with "sync:done"
  await new Promise((r) => setTimeout(r, 1500)); // well past the host's event poll
  expect((await countOf('planner_feed')) === before, 'no reload while the card is held');
  await page.evaluate((uid) => {
    const target = document.querySelector('[data-drop="do"]');
    for (const type of ['dragenter', 'dragover', 'drop']) {
      target.dispatchEvent(new DragEvent(type, { dataTransfer: window.__dt, bubbles: true, cancelable: true }));
    }
    document.querySelector(`.card[data-uid="${uid}"]`)
      .dispatchEvent(new DragEvent('dragend', { dataTransfer: window.__dt, bubbles: true }));
  }, report.uid);
  await until('the feed is read again after the drop', async () => (await countOf('planner_feed')) > before);
  await new Promise((r) => setTimeout(r, 800));
  expect((await countOf('planner_feed')) - before === 1, `one reload after the drop, got ${(await countOf('planner_feed')) - before}`);
  expect((await rowNamed('Write the report', alpha.instance)).quadrant === 'do', 'the drop itself was stored');
});

await scenario('text, links and files dragged in from outside are refused', { query: PLANNER }, async (page) => {
  const report = await rowNamed('Write the report', alpha.instance);
  const before = await countOf('set_quadrant');
  const where = page.url();
  const results = await page.evaluate((uid) => {
    const out = [];
    for (const [type, value] of [['text/plain', uid], ['text/uri-list', 'https://example.com/'], ['application/x-quorvalen-uid', 'nope']]) {
      const target = document.querySelector('[data-drop="drop"]');
      const dt = new DataTransfer();
      dt.setData(type, value);
      const over = target.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
      const drop = new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true });
      target.dispatchEvent(drop);
      out.push({ type, over, dropPrevented: drop.defaultPrevented });
    }
    return out;
  }, report.uid);
  await new Promise((r) => setTimeout(r, 500));
  expect((await countOf('set_quadrant')) === before, 'no set_quadrant from a foreign drop');
  expect(page.url() === where, 'the page did not navigate');
  for (const r of results) expect(r.dropPrevented, `the browser's own drop handling is cancelled for ${r.type}`);
  expect(!results[0].over && !results[1].over, 'foreign types are refused on dragover');
});

await scenario('Close all closes the tasks in Odoo and leaves the event out, saying so', {
  query: PLANNER,
  setup: async () => {
    for (const r of await rows()) await invoke('set_quadrant', { uid: r.uid, quadrant: 'unclassified' });
    for (const title of ['Write the report', 'Stand-up']) await invoke('set_quadrant', { uid: (await rowNamed(title, alpha.instance)).uid, quadrant: 'drop' });
  },
}, async (page) => {
  const report = await rowNamed('Write the report', alpha.instance);
  const event = await rowNamed('Stand-up', alpha.instance);
  const before = await countOf('run_action');
  await page.click('.q-drop .batch');
  await page.click('.q-drop .batch-confirm .danger');
  await page.locator('.batch-result').waitFor();
  const sent = await callsOf('run_action', before);
  const sentArgs = sent.map((c) => c.args.req);
  expect(sent.length === 1 && sentArgs[0].uid === report.uid && sentArgs[0].action === 'done', `only the task is sent: ${JSON.stringify(sentArgs)}`);
  expect(/^plan-\d+-0$/.test(sentArgs[0].opId), `batch op id ${sentArgs[0].opId}`);
  const line = await page.locator('.batch-result').innerText();
  expect(/left out/.test(line) && !/could not be saved/.test(line), `the result line says what was left out, and nothing failed: ${line}`);
  const [task] = await odooRead(alpha, 'project.task', [['id', '=', odooId(report.uid)]], ['state']);
  expect(task.state === '1_done', `the task is done in Odoo: ${task.state}`);
  const [meeting] = await odooRead(alpha, 'calendar.event', [['id', '=', odooId(event.uid)]], ['id']);
  expect(meeting, 'the event is still in Odoo');
});

await scenario('Reassign sends only rows of the chosen person\'s account, never an event', {
  query: PLANNER,
  setup: async () => {
    for (const r of await rows()) await invoke('set_quadrant', { uid: r.uid, quadrant: 'unclassified' });
    const mine = (await rows()).filter((r) => r.kind === 'task' && r.instance === alpha.instance && r.title !== 'Write the report');
    const theirs = (await rows()).find((r) => r.kind === 'task' && r.instance === beta.instance);
    const event = await rowNamed('Stand-up', alpha.instance);
    for (const r of [mine[0], theirs, event]) await invoke('set_quadrant', { uid: r.uid, quadrant: 'delegate' });
  },
}, async (page) => {
  const inDelegate = (await rows()).filter((r) => r.quadrant === 'delegate');
  const mine = inDelegate.find((r) => r.kind === 'task' && r.instance === alpha.instance);
  const theirs = inDelegate.find((r) => r.instance === beta.instance);
  const [beforeTheirs] = await odooRead(beta, 'project.task', [['id', '=', odooId(theirs.uid)]], ['user_ids']);
  const before = await countOf('run_action');
  await page.click('.q-delegate .batch');
  await page.locator('.q-delegate .batch-confirm .choice', { hasText: 'Ana' }).first().click();
  await page.locator('.batch-result').waitFor();
  const sent = await callsOf('run_action', before);
  const sentArgs = sent.map((c) => c.args.req);
  expect(sent.length === 1 && sentArgs[0].uid === mine.uid && sentArgs[0].action === 'assign', `only Alpha's task: ${JSON.stringify(sentArgs)}`);
  expect(!/could not be saved/.test(await page.locator('.batch-result').innerText()), 'the assignment was saved');
  const [afterTheirs] = await odooRead(beta, 'project.task', [['id', '=', odooId(theirs.uid)]], ['user_ids']);
  expect(JSON.stringify(afterTheirs.user_ids) === JSON.stringify(beforeTheirs.user_ids), 'Beta\'s task keeps its people');
  const [task] = await odooRead(alpha, 'project.task', [['id', '=', odooId(mine.uid)]], ['user_ids']);
  expect(task.user_ids.includes(alpha.uid), 'Alpha\'s task is Ana\'s in Odoo');
});

await scenario('the tray width is clamped by keys and restored by a double click', { query: PLANNER }, async (page) => {
  if (await page.locator('.tray-rail').count()) await page.click('.tray-rail');
  const grip = page.locator('.tray-grip');
  await grip.focus();
  for (let i = 0; i < 40; i++) await page.keyboard.press('ArrowLeft');
  expect((await grip.getAttribute('aria-valuenow')) === '210', 'no narrower than 210');
  expect((await page.evaluate(() => localStorage.getItem('quorvalen.plan.ancho'))) === '210', 'stored');
  for (let i = 0; i < 40; i++) await page.keyboard.press('ArrowRight');
  expect((await grip.getAttribute('aria-valuenow')) === '620', 'no wider than 620');
  await grip.dblclick();
  expect((await grip.getAttribute('aria-valuenow')) === '268', 'a double click gives 268');
});

const shownUids = async (page) => (await page.$$eval('.card', (els) => els.map((e) => e.dataset.uid))).sort();
const uidsWhere = async (test) => (await rows()).filter(test).map((r) => r.uid).sort();
const sameList = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const stored = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? '{}').planificador ?? null, key);

await scenario('the filter popover narrows by account, company and type, and owns the keys while open', { query: PLANNER, shot: 'planner-filters' }, async (page) => {
  const all = await uidsWhere(() => true);
  const ofBeta = await uidsWhere((r) => r.instance === beta.instance);
  const ofAlpha = await uidsWhere((r) => r.instance === alpha.instance);
  expect(ofBeta.length > 0 && ofAlpha.length > 0, 'both accounts have rows');
  await until('every row shows', async () => sameList(await shownUids(page), all));

  // The fake's records carry no company, so the company filter's rows are the unit tests'; here a
  // company stored for this view and for the panel's, then an account chosen: this view's goes.
  const order = (await invoke('list_instances')).map((a) => a.instance);
  await page.evaluate((k) => localStorage.setItem('quorvalen.filtro.compania', JSON.stringify({ planificador: [k], hoy: [k] })), `${beta.instance}:1`);
  await page.reload();
  await page.waitForSelector('body[data-ready="1"]');
  await page.click('.filter-button');
  await page.locator('.popover').waitFor();
  const accountChips = page.locator('.popover section').first().locator('.chip');
  await accountChips.nth(1 + order.indexOf(beta.instance)).click();
  await until('only Beta rows show', async () => sameList(await shownUids(page), ofBeta));
  await accountChips.nth(1 + order.indexOf(alpha.instance)).click();
  await until('only Alpha rows show', async () => sameList(await shownUids(page), ofAlpha));
  expect((await stored(page, 'quorvalen.filtro.instancia')) === alpha.instance, 'the account is stored for the planner');
  expect((await stored(page, 'quorvalen.filtro.compania')) === null, 'the other account\'s company was dropped and saved');
  const panelCompanies = await page.evaluate(() => JSON.parse(localStorage.getItem('quorvalen.filtro.compania')).hoy);
  expect(sameList(panelCompanies, [`${beta.instance}:1`]), 'the panel keeps its own choice');
  expect((await page.locator('.filter-button .badge').innerText()) === '1', 'one filter active');

  // The account keys do nothing while the popover is open.
  await page.keyboard.press('Control+0');
  await new Promise((r) => setTimeout(r, 300));
  expect(sameList(await shownUids(page), ofAlpha), 'Ctrl+0 is ignored while the popover is open');

  // The focus leaving the popover closes it.
  await page.focus(`.card[data-uid="${ofAlpha[0]}"]`);
  await until('the popover closes', async () => (await page.locator('.popover').count()) === 0);

  // Account cycling: Ctrl+0 all, Ctrl+3 nothing with two accounts, Ctrl+Right/Left around the ring.
  await page.keyboard.press('Control+0');
  await until('all rows again', async () => sameList(await shownUids(page), all));
  await page.keyboard.press('Control+3');
  await new Promise((r) => setTimeout(r, 300));
  expect(sameList(await shownUids(page), all), 'Ctrl+3 with two accounts does nothing');
  await page.keyboard.press('Control+ArrowRight');
  await until('the first account', async () => sameList(await shownUids(page), await uidsWhere((r) => r.instance === order[0])));
  await page.keyboard.press('Control+ArrowLeft');
  await page.keyboard.press('Control+ArrowLeft');
  await until('round to the last account', async () => sameList(await shownUids(page), await uidsWhere((r) => r.instance === order[1])));
  await page.keyboard.press('Control+2');
  await page.keyboard.press('Control+1');
  await until('Ctrl+1 the first account', async () => sameList(await shownUids(page), await uidsWhere((r) => r.instance === order[0])));

  // A type, with its pill in the line of active filters; Clear empties everything.
  await page.keyboard.press('Control+0');
  await page.click('.filter-button');
  await page.locator('.popover .chip.type-ticket').click();
  await page.locator('.popover footer .primary').click();
  await until('only tickets show', async () => sameList(await shownUids(page), await uidsWhere((r) => r.kind === 'ticket')));
  expect((await page.locator('.filter-line .pill').count()) === 1, 'one pill for the type');
  await page.locator('.filter-line .link').click();
  await until('everything again', async () => sameList(await shownUids(page), all));
  expect((await page.locator('.filter-line').count()) === 0, 'no line without filters');
});

await scenario('the importance button sets important, not important and unset, and the planner reads each back', {
  query: PLANNER,
  setup: async () => invoke('set_quadrant', { uid: (await rowNamed('Plan the fair', alpha.instance)).uid, quadrant: 'unclassified' }),
}, async (page) => {
  const report = await rowNamed('Plan the fair', alpha.instance);
  expect((report.importance ?? 'unset') === 'unset', `starts unset: ${report.importance}`);
  // Due in six days, so not urgent: important puts it in Schedule, not important in Drop.
  for (const [importance, place] of [['important', 'schedule'], ['notimportant', 'drop'], ['unset', 'unclassified']]) {
    const before = await countOf('set_importance');
    await card(page, report.uid).locator('[data-side="importance"]').click();
    await until(`set_importance ${importance}`, async () => (await countOf('set_importance')) > before);
    const [call] = await callsOf('set_importance', before);
    expect(call.args.uid === report.uid && call.args.importance === importance, `set_importance args ${JSON.stringify(call.args)}`);
    const back = await rowNamed('Plan the fair', alpha.instance);
    expect((back.importance ?? 'unset') === importance && back.quadrant === place, `reads back ${back.importance} in ${back.quadrant}`);
    await until(`the card moves to ${place}`, async () =>
      (await page.locator(`[data-drop="${place}"] .card[data-uid="${report.uid}"]`).count()) === 1
      || (place === 'unclassified' && (await page.locator('.tray-rail').count()) === 1));
  }
});

await scenario('an account with nothing here says so, and its button shows every account again', {
  query: PLANNER,
  setup: async () => {
    for (const r of (await rows()).filter((x) => x.instance === beta.instance)) {
      await invoke('run_action', { req: { opId: `e2e-${Date.now()}`, uid: r.uid, action: 'done', params: {} } });
    }
  },
}, async (page) => {
  expect(!(await rows()).some((r) => r.instance === beta.instance), 'Beta has nothing left');
  const order = (await invoke('list_instances')).map((a) => a.instance);
  await page.keyboard.press(`Control+${order.indexOf(beta.instance) + 1}`);
  await page.locator('.planner .empty').waitFor();
  expect((await shownUids(page)).length === 0, 'no card of another account shows');
  await page.locator('.planner .empty button').click();
  await until('every row again', async () => sameList(await shownUids(page), await uidsWhere(() => true)));
  expect((await stored(page, 'quorvalen.filtro.instancia')) === null, 'the account choice is cleared');
});

// ---- capture ----

const tomorrow = (() => {
  const d = new Date();
  d.setDate(d.getDate() + 1);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
})();

await scenario('a typed line becomes a task in Odoo with its tokens', { query: CAPTURE, shot: 'capture' }, async (page) => {
  const projects = await invoke('list_projects');
  const defaultMonogram = await invoke('default_instance');
  const account = accounts.find((a) => a.monogram.toLowerCase() === String(defaultMonogram).toLowerCase()) ?? alpha;
  const project = projects.find((p) => p.kind === 'project' && p.instance === account.instance && p.name.toLowerCase().includes('project'));
  expect(project, 'a project of the default account is listed');
  const before = await countOf('create_item');
  await page.fill('.capture-line input', 'Call the printer people mañana 10:00 #project');
  await until('the parse reaches the tokens', async () => /#/.test(await page.locator('.token-project').innerText()));
  await page.keyboard.press('Enter');
  await until('create_item is sent', async () => (await countOf('create_item')) > before);
  const [call] = await callsOf('create_item', before);
  const want = { kind: 'task', title: 'Call the printer people', dueDate: tomorrow, dueTimeMinutes: 600, userId: null, projectId: project.project_id, instance: account.monogram, descripcion: null };
  expect(JSON.stringify(call.args.req) === JSON.stringify(want), `create_item body ${JSON.stringify(call.args.req)} != ${JSON.stringify(want)}`);
  await until('the task is in Odoo', async () => (await odooRead(account, 'project.task', [['name', '=', 'Call the printer people']], ['project_id'])).length === 1);
  const [task] = await odooRead(account, 'project.task', [['name', '=', 'Call the printer people']], ['project_id']);
  expect(task.project_id[0] === project.project_id, 'in the project');
  await until('the overlay asks to close', async () => (await countOf('close_capture')) > 0);
  expect((await page.inputValue('.capture-line input')) === '', 'the line is emptied');
});

await scenario('Tab switches the kind; the menus and the description ask for their heights', { query: CAPTURE }, async (page) => {
  await page.fill('.capture-line input', 'Something to do');
  await page.focus('.capture-line input');
  await page.keyboard.press('Tab');
  expect((await page.getAttribute('.kind.k-ticket', 'aria-pressed')) === 'true', 'Tab makes it a ticket');
  await page.keyboard.press('Tab');
  expect((await page.getAttribute('.kind.k-task', 'aria-pressed')) === 'true', 'Tab again makes it a task');
  const heights = async (since) => (await callsOf('resize_capture', since)).map((c) => c.args.extra);
  let since = await countOf('resize_capture');
  await page.click('.token-project');
  await page.keyboard.press('Escape');
  await page.click('.toggle-description');
  await until('three resizes', async () => (await heights(since)).length >= 3);
  expect(JSON.stringify(await heights(since)) === '[300,0,120]', `resize_capture ${JSON.stringify(await heights(since))}`);
  expect(await page.evaluate(() => document.activeElement?.classList.contains('capture-description')), 'the focus is in the description');
});

await scenario('a failed create (forced) keeps the text and shows the error', { query: CAPTURE, setup: () => post('script', { create_item: { error: 'Odoo dijo que no' } }) }, async (page) => {
  const closes = await countOf('close_capture');
  await page.fill('.capture-line input', 'Keep this line');
  await page.keyboard.press('Enter');
  await page.locator('.capture .error').waitFor();
  expect((await page.inputValue('.capture-line input')) === 'Keep this line', 'the text stays');
  expect((await countOf('close_capture')) === closes, 'the overlay stays open');
});

// The planner's window is made hidden at start-up: its page reads nothing (every open item) until
// it shows, and a pass meanwhile reads nothing either.
const startHidden = () => {
  let hidden = true;
  Object.defineProperty(document, 'visibilityState', { get: () => (hidden ? 'hidden' : 'visible') });
  window.__show = () => {
    hidden = false;
    document.dispatchEvent(new Event('visibilitychange'));
  };
};
await scenario('a hidden planner reads its rows only once shown', { query: PLANNER, init: startHidden, hidden: true }, async (page) => {
  const before = await countOf('planner_feed');
  await page.waitForSelector('.planner, main, #root > *', { state: 'attached' });
  await invoke('sync_now'); // ends with "sync:done"
  await new Promise((r) => setTimeout(r, 1000));
  expect((await countOf('planner_feed')) === before, `no planner_feed while hidden, got ${(await countOf('planner_feed')) - before}`);
  expect((await page.getAttribute('body', 'data-ready')) === null, 'not ready while hidden');
  await page.evaluate(() => window.__show());
  await page.waitForSelector('body[data-ready="1"]');
  expect((await countOf('planner_feed')) > before, 'showing it reads the rows');
  await page.locator('.card').first().waitFor();
});

await browser.close();
host.child.kill();
odoo.child.kill();
if (violations.length) {
  failures++;
  console.log('FAIL: page errors or policy violations:\n  ' + violations.join('\n  '));
}
console.log(failures ? `planner browser tests: ${failures} failed` : 'planner browser tests: all passed');
process.exit(failures ? 1 : 0);
