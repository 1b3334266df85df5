// Browser tests of the planner and capture surfaces: Debian's Chromium against the loopback test
// host, whose dispatcher talks to the fake Odoo program (two accounts) connected and synced through
// the real commands. What the pages do is checked in the calls the host received and in the fake
// Odoo's own records; scripted answers only inject a failure the fake cannot produce.
// Usage: node e2e/planner.mjs <web_host> <chromium> <fake_odoo_server>
import { join } from 'node:path';
import { expect, launch, relay, startRun, until, odooExecute, odooRead } from './harness.mjs';

const { chromiumPath, odoo, host, accounts, url, post, invoke, countOf, callsOf } = await startRun(
  'planner.mjs',
  'planner',
);

// The page may reach the host through a relay: closing it fails every call the page makes, as a
// channel that went away does, while the host and its dispatcher go on.
const hostPort = Number(new URL(url).port);
const hostRelay = relay(hostPort);
const hostRelayPort = await hostRelay.listen();
const viaRelay = url.replace(`:${hostPort}/`, `:${hostRelayPort}/`);

// Each account is reached through a relay, closed where a scenario needs Odoo unreachable.
for (const a of accounts) {
  a.relay = relay(Number(new URL(a.url).port));
  a.relayPort = await a.relay.listen();
  const connected = await invoke('connect_instance', {
    url: `http://127.0.0.1:${a.relayPort}`,
    db: a.db,
    login: a.login,
    apiKey: a.key,
  });
  await invoke('save_instance', { config: connected.config });
  a.instance = connected.config.instance;
  a.monogram = connected.config.monogram;
}
await invoke('sync_now');
const [alpha, beta] = accounts;
const tz = -new Date().getTimezoneOffset() * 60;
const rows = async () => (await invoke('planner_feed', { tzOffsetSecs: tz })).rows;
const rowNamed = async (title, instance) =>
  (await rows()).find((r) => r.title === title && (!instance || r.instance === instance));
const odooId = (uid) => Number(uid.split('|').at(-1).split(':').at(-1));

const browser = await launch(chromiumPath);

let failures = 0;
const violations = [];
async function scenario(name, options, body) {
  // QV_E2E_ONLY=<regex> runs the matching scenarios alone (while working on them).
  if (process.env.QV_E2E_ONLY && !new RegExp(process.env.QV_E2E_ONLY).test(name)) return;
  const context = await browser.newContext({
    locale: options.locale ?? 'en-US',
    viewport: options.viewport ?? { width: 1280, height: 800 },
  });
  if (options.init) await context.addInitScript(options.init);
  const page = await context.newPage();
  page.on('pageerror', (e) => violations.push(`${name}: page error ${e.message}`));
  page.on('console', (m) => {
    if (/Content Security Policy/i.test(m.text())) violations.push(`${name}: ${m.text()}`);
  });
  await post('script', { create_item: null });
  try {
    // Inside: a setup that throws fails its scenario, and the run still ends its hosts.
    if (options.setup) await options.setup();
    await page.goto((options.base ?? url) + 'index.html' + options.query);
    if (!options.hidden) await page.waitForSelector('body[data-ready="1"]');
    await body(page);
    const text = await page.evaluate(() => document.body.innerText);
    const raw = /\b(kind|rio|planner|capture|batch|filter|approval|snooze)\.[a-zA-Z_.]+\b/.exec(text);
    if (raw) throw new Error(`raw dictionary key on screen: ${raw[0]}`);
    if (options.shot && process.env.QV_E2E_SHOTS)
      await page.screenshot({ path: join(process.env.QV_E2E_SHOTS, `${options.shot}.png`) });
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

await scenario(
  'a card dragged to each place sends one set_quadrant and stays there',
  { query: PLANNER, shot: 'planner-matrix' },
  async (page) => {
    const report = await rowNamed('Write the report', alpha.instance);
    expect(report, 'the task is in the planner feed');
    for (const place of ['do', 'schedule', 'delegate', 'drop', 'unclassified']) {
      const before = await countOf('set_quadrant');
      await card(page, report.uid).dragTo(page.locator(`[data-drop="${place}"]`).first());
      await until(
        `the card shows in ${place}`,
        async () =>
          (await page.locator(`[data-drop="${place}"] .card[data-uid="${report.uid}"]`).count()) === 1 ||
          (place === 'unclassified' && (await page.locator('.tray-rail').count()) === 1),
      );
      const sent = await callsOf('set_quadrant', before);
      expect(sent.length === 1, `one set_quadrant for ${place}, got ${sent.length}`);
      expect(
        sent[0].args.uid === report.uid && sent[0].args.quadrant === place,
        `set_quadrant args ${JSON.stringify(sent[0].args)}`,
      );
      expect(
        (await rowNamed('Write the report', alpha.instance)).quadrant === place,
        `the mark reads back as ${place}`,
      );
    }
  },
);

// The drag is played as the browser's own events, so that the test holds it as long as it needs.
await scenario('a sync:done during a drag reloads only after the drop', { query: PLANNER }, async (page) => {
  const report = await rowNamed('Write the report', alpha.instance);
  await page.evaluate((uid) => {
    window.__dt = new DataTransfer();
    document
      .querySelector(`.card[data-uid="${uid}"]`)
      .dispatchEvent(
        new DragEvent('dragstart', { dataTransfer: window.__dt, bubbles: true, cancelable: true }),
      );
  }, report.uid);
  await until('the drag runs', async () => (await page.locator('.planner.dragging').count()) === 1);
  const before = await countOf('planner_feed');
  await invoke('sync_now'); // a real pass, which ends with "sync:done"
  await new Promise((r) => setTimeout(r, 1500)); // well past the host's event poll
  expect((await countOf('planner_feed')) === before, 'no reload while the card is held');
  await page.evaluate((uid) => {
    const target = document.querySelector('[data-drop="do"]');
    for (const type of ['dragenter', 'dragover', 'drop']) {
      target.dispatchEvent(
        new DragEvent(type, { dataTransfer: window.__dt, bubbles: true, cancelable: true }),
      );
    }
    document
      .querySelector(`.card[data-uid="${uid}"]`)
      .dispatchEvent(new DragEvent('dragend', { dataTransfer: window.__dt, bubbles: true }));
  }, report.uid);
  await until('the feed is read again after the drop', async () => (await countOf('planner_feed')) > before);
  await new Promise((r) => setTimeout(r, 800));
  expect(
    (await countOf('planner_feed')) - before === 1,
    `one reload after the drop, got ${(await countOf('planner_feed')) - before}`,
  );
  expect(
    (await rowNamed('Write the report', alpha.instance)).quadrant === 'do',
    'the drop itself was stored',
  );
});

await scenario(
  'text, links and files dragged in from outside are refused',
  { query: PLANNER },
  async (page) => {
    const report = await rowNamed('Write the report', alpha.instance);
    const before = await countOf('set_quadrant');
    const where = page.url();
    const results = await page.evaluate((uid) => {
      const out = [];
      for (const [type, value] of [
        ['text/plain', uid],
        ['text/uri-list', 'https://example.com/'],
        ['application/x-quorvalen-uid', 'nope'],
      ]) {
        const target = document.querySelector('[data-drop="drop"]');
        const dt = new DataTransfer();
        dt.setData(type, value);
        const over = target.dispatchEvent(
          new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }),
        );
        const drop = new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true });
        target.dispatchEvent(drop);
        out.push({ type, over, dropPrevented: drop.defaultPrevented });
      }
      return out;
    }, report.uid);
    await new Promise((r) => setTimeout(r, 500));
    expect((await countOf('set_quadrant')) === before, 'no set_quadrant from a foreign drop');
    expect(page.url() === where, 'the page did not navigate');
    for (const r of results)
      expect(r.dropPrevented, `the browser's own drop handling is cancelled for ${r.type}`);
    expect(!results[0].over && !results[1].over, 'foreign types are refused on dragover');
  },
);

await scenario(
  'Close all closes the tasks in Odoo and leaves the event out, saying so',
  {
    query: PLANNER,
    setup: async () => {
      for (const r of await rows()) await invoke('set_quadrant', { uid: r.uid, quadrant: 'unclassified' });
      for (const title of ['Write the report', 'Stand-up'])
        await invoke('set_quadrant', { uid: (await rowNamed(title, alpha.instance)).uid, quadrant: 'drop' });
    },
  },
  async (page) => {
    const report = await rowNamed('Write the report', alpha.instance);
    const event = await rowNamed('Stand-up', alpha.instance);
    const before = await countOf('run_action');
    await page.click('.q-drop .batch');
    await page.click('.q-drop .batch-confirm .danger');
    await page.locator('.batch-result').waitFor();
    const sent = await callsOf('run_action', before);
    const sentArgs = sent.map((c) => c.args.req);
    expect(
      sent.length === 1 && sentArgs[0].uid === report.uid && sentArgs[0].action === 'done',
      `only the task is sent: ${JSON.stringify(sentArgs)}`,
    );
    expect(/^plan-\d+-0$/.test(sentArgs[0].opId), `batch op id ${sentArgs[0].opId}`);
    const line = await page.locator('.batch-result').innerText();
    expect(
      /left out/.test(line) && !/could not be saved/.test(line),
      `the result line says what was left out, and nothing failed: ${line}`,
    );
    const [task] = await odooRead(alpha, 'project.task', [['id', '=', odooId(report.uid)]], ['state']);
    expect(task.state === '1_done', `the task is done in Odoo: ${task.state}`);
    const [meeting] = await odooRead(alpha, 'calendar.event', [['id', '=', odooId(event.uid)]], ['id']);
    expect(meeting, 'the event is still in Odoo');
  },
);

await scenario(
  'a ticket card offers neither snooze nor Mark done; Mark urgent sends it and counts the event it leaves out',
  {
    query: PLANNER,
    setup: async () => {
      for (const r of await rows()) await invoke('set_quadrant', { uid: r.uid, quadrant: 'unclassified' });
      for (const title of ['Printer', 'Stand-up'])
        await invoke('set_quadrant', { uid: (await rowNamed(title, alpha.instance)).uid, quadrant: 'do' });
    },
  },
  async (page) => {
    const printer = await rowNamed('Printer', alpha.instance);
    const ticket = card(page, printer.uid);
    await ticket.waitFor();
    // Odoo's side refuses both on a ticket: closing it takes its team's stage, and it has no due day.
    expect((await ticket.locator('[data-side="snooze"]').count()) === 0, 'no snooze on the ticket card');
    expect((await ticket.locator('.card-main').count()) === 0, 'no Mark done on the ticket card');
    expect((await ticket.locator('[data-side="stage"]').count()) === 1, 'its stage is offered');
    // Mark urgent: the ticket takes its top priority; a calendar event has none, and is left out.
    const event = await rowNamed('Stand-up', alpha.instance);
    const before = await countOf('run_action');
    await page.click('.q-do .batch');
    await page.click('.q-do .batch-confirm .primary');
    const line = page.locator('.batch-result');
    await line.waitFor();
    const text = await line.innerText();
    const sent = (await callsOf('run_action', before)).map((c) => c.args.req);
    expect(
      sent.length === 1 && sent[0].uid === printer.uid && sent[0].action === 'escalate',
      `only the ticket is sent: ${JSON.stringify(sent)}`,
    );
    expect(
      text === '1 is left out: that is done in Odoo.',
      `the line counts the event and nothing failed: ${text}`,
    );
    const [meeting] = await odooRead(alpha, 'calendar.event', [['id', '=', odooId(event.uid)]], ['id']);
    expect(meeting, 'the event is still in Odoo');
    const [saved] = await odooRead(
      alpha,
      'helpdesk.ticket',
      [['id', '=', odooId(printer.uid)]],
      ['priority'],
    );
    expect(saved.priority !== '0', `the ticket is urgent in Odoo: ${saved.priority}`);
  },
);

await scenario(
  "Reassign sends only rows of the chosen person's account, never an event",
  {
    query: PLANNER,
    setup: async () => {
      for (const r of await rows()) await invoke('set_quadrant', { uid: r.uid, quadrant: 'unclassified' });
      const mine = (await rows()).filter(
        (r) => r.kind === 'task' && r.instance === alpha.instance && r.title !== 'Write the report',
      );
      const theirs = (await rows()).find((r) => r.kind === 'task' && r.instance === beta.instance);
      const event = await rowNamed('Stand-up', alpha.instance);
      for (const r of [mine[0], theirs, event])
        await invoke('set_quadrant', { uid: r.uid, quadrant: 'delegate' });
    },
  },
  async (page) => {
    const inDelegate = (await rows()).filter((r) => r.quadrant === 'delegate');
    const mine = inDelegate.find((r) => r.kind === 'task' && r.instance === alpha.instance);
    const theirs = inDelegate.find((r) => r.instance === beta.instance);
    const [beforeTheirs] = await odooRead(
      beta,
      'project.task',
      [['id', '=', odooId(theirs.uid)]],
      ['user_ids'],
    );
    const before = await countOf('run_action');
    await page.click('.q-delegate .batch');
    await page.locator('.q-delegate .batch-confirm .choice', { hasText: 'Ana' }).first().click();
    await page.locator('.batch-result').waitFor();
    const sent = await callsOf('run_action', before);
    const sentArgs = sent.map((c) => c.args.req);
    expect(
      sent.length === 1 && sentArgs[0].uid === mine.uid && sentArgs[0].action === 'assign',
      `only Alpha's task: ${JSON.stringify(sentArgs)}`,
    );
    expect(
      !/could not be saved/.test(await page.locator('.batch-result').innerText()),
      'the assignment was saved',
    );
    const [afterTheirs] = await odooRead(
      beta,
      'project.task',
      [['id', '=', odooId(theirs.uid)]],
      ['user_ids'],
    );
    expect(
      JSON.stringify(afterTheirs.user_ids) === JSON.stringify(beforeTheirs.user_ids),
      "Beta's task keeps its people",
    );
    const [task] = await odooRead(alpha, 'project.task', [['id', '=', odooId(mine.uid)]], ['user_ids']);
    expect(task.user_ids.includes(alpha.uid), "Alpha's task is Ana's in Odoo");
  },
);

await scenario(
  'the tray width is clamped by keys and restored by a double click',
  { query: PLANNER },
  async (page) => {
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
  },
);

const shownUids = async (page) => (await page.$$eval('.card', (els) => els.map((e) => e.dataset.uid))).sort();
const uidsWhere = async (test) =>
  (await rows())
    .filter(test)
    .map((r) => r.uid)
    .sort();
const sameList = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const stored = (page, key) =>
  page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? '{}').planificador ?? null, key);

await scenario(
  'the filter popover narrows by account, company and type, and owns the keys while open',
  { query: PLANNER, shot: 'planner-filters' },
  async (page) => {
    const all = await uidsWhere(() => true);
    const ofBeta = await uidsWhere((r) => r.instance === beta.instance);
    const ofAlpha = await uidsWhere((r) => r.instance === alpha.instance);
    expect(ofBeta.length > 0 && ofAlpha.length > 0, 'both accounts have rows');
    await until('every row shows', async () => sameList(await shownUids(page), all));

    // The fake's records carry no company, so the company filter's rows are the unit tests'; here a
    // company stored for this view and for the panel's, then an account chosen: this view's goes.
    const order = (await invoke('list_instances')).map((a) => a.instance);
    await page.evaluate(
      (k) =>
        localStorage.setItem('quorvalen.filtro.compania', JSON.stringify({ planificador: [k], hoy: [k] })),
      `${beta.instance}:1`,
    );
    await page.reload();
    await page.waitForSelector('body[data-ready="1"]');
    await page.click('.filter-button');
    await page.locator('.popover').waitFor();
    const accountChips = page.locator('.popover section').first().locator('.chip');
    await accountChips.nth(1 + order.indexOf(beta.instance)).click();
    await until('only Beta rows show', async () => sameList(await shownUids(page), ofBeta));
    await accountChips.nth(1 + order.indexOf(alpha.instance)).click();
    await until('only Alpha rows show', async () => sameList(await shownUids(page), ofAlpha));
    expect(
      (await stored(page, 'quorvalen.filtro.instancia')) === alpha.instance,
      'the account is stored for the planner',
    );
    expect(
      (await stored(page, 'quorvalen.filtro.compania')) === null,
      "the other account's company was dropped and saved",
    );
    const panelCompanies = await page.evaluate(
      () => JSON.parse(localStorage.getItem('quorvalen.filtro.compania')).hoy,
    );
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
    await until('the first account', async () =>
      sameList(await shownUids(page), await uidsWhere((r) => r.instance === order[0])),
    );
    await page.keyboard.press('Control+ArrowLeft');
    await page.keyboard.press('Control+ArrowLeft');
    await until('round to the last account', async () =>
      sameList(await shownUids(page), await uidsWhere((r) => r.instance === order[1])),
    );
    await page.keyboard.press('Control+2');
    await page.keyboard.press('Control+1');
    await until('Ctrl+1 the first account', async () =>
      sameList(await shownUids(page), await uidsWhere((r) => r.instance === order[0])),
    );

    // A type, with its pill in the line of active filters; Clear empties everything.
    await page.keyboard.press('Control+0');
    await page.click('.filter-button');
    await page.locator('.popover .chip.type-ticket').click();
    await page.locator('.popover footer .primary').click();
    await until('only tickets show', async () =>
      sameList(await shownUids(page), await uidsWhere((r) => r.kind === 'ticket')),
    );
    expect((await page.locator('.filter-line .pill').count()) === 1, 'one pill for the type');
    await page.locator('.filter-line .link').click();
    await until('everything again', async () => sameList(await shownUids(page), all));
    expect((await page.locator('.filter-line').count()) === 0, 'no line without filters');
  },
);

await scenario(
  'the importance button sets important, not important and unset, and the planner reads each back',
  {
    query: PLANNER,
    setup: async () =>
      invoke('set_quadrant', {
        uid: (await rowNamed('Plan the fair', alpha.instance)).uid,
        quadrant: 'unclassified',
      }),
  },
  async (page) => {
    const report = await rowNamed('Plan the fair', alpha.instance);
    expect((report.importance ?? 'unset') === 'unset', `starts unset: ${report.importance}`);
    // Due in six days, so not urgent: important puts it in Schedule, not important in Drop.
    for (const [importance, place] of [
      ['important', 'schedule'],
      ['notimportant', 'drop'],
      ['unset', 'unclassified'],
    ]) {
      const before = await countOf('set_importance');
      await card(page, report.uid).locator('[data-side="importance"]').click();
      await until(`set_importance ${importance}`, async () => (await countOf('set_importance')) > before);
      const [call] = await callsOf('set_importance', before);
      expect(
        call.args.uid === report.uid && call.args.importance === importance,
        `set_importance args ${JSON.stringify(call.args)}`,
      );
      const back = await rowNamed('Plan the fair', alpha.instance);
      expect(
        (back.importance ?? 'unset') === importance && back.quadrant === place,
        `reads back ${back.importance} in ${back.quadrant}`,
      );
      await until(
        `the card moves to ${place}`,
        async () =>
          (await page.locator(`[data-drop="${place}"] .card[data-uid="${report.uid}"]`).count()) === 1 ||
          (place === 'unclassified' && (await page.locator('.tray-rail').count()) === 1),
      );
    }
  },
);

await scenario(
  'an account with nothing here says so, and its button shows every account again',
  {
    query: PLANNER,
    setup: async () => {
      for (const r of (await rows()).filter((x) => x.instance === beta.instance)) {
        await invoke('run_action', {
          req: { opId: `e2e-${Date.now()}`, uid: r.uid, action: 'done', params: {} },
        });
      }
    },
  },
  async (page) => {
    expect(!(await rows()).some((r) => r.instance === beta.instance), 'Beta has nothing left');
    const order = (await invoke('list_instances')).map((a) => a.instance);
    await page.keyboard.press(`Control+${order.indexOf(beta.instance) + 1}`);
    await page.locator('.planner .empty').waitFor();
    expect((await shownUids(page)).length === 0, 'no card of another account shows');
    await page.locator('.planner .empty button').click();
    await until('every row again', async () => sameList(await shownUids(page), await uidsWhere(() => true)));
    expect((await stored(page, 'quorvalen.filtro.instancia')) === null, 'the account choice is cleared');
  },
);

// ---- capture ----

// Read when it is needed, before and after the page reads it: a run may cross midnight.
const tomorrow = () => {
  const d = new Date();
  d.setDate(d.getDate() + 1);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
};

await scenario(
  'a typed line becomes a task in Odoo with its tokens',
  { query: CAPTURE, shot: 'capture' },
  async (page) => {
    const projects = await invoke('list_projects');
    const defaultMonogram = await invoke('default_instance');
    const account =
      accounts.find((a) => a.monogram.toLowerCase() === String(defaultMonogram).toLowerCase()) ?? alpha;
    const project = projects.find(
      (p) =>
        p.kind === 'project' && p.instance === account.instance && p.name.toLowerCase().includes('project'),
    );
    expect(project, 'a project of the default account is listed');
    const before = await countOf('create_item');
    const days = [tomorrow()];
    await page.fill('.capture-line input', 'Call the printer people mañana 10:00 #project');
    await until('the parse reaches the tokens', async () =>
      /#/.test(await page.locator('.token-project').innerText()),
    );
    await page.keyboard.press('Enter');
    await until('create_item is sent', async () => (await countOf('create_item')) > before);
    const [call] = await callsOf('create_item', before);
    days.push(tomorrow());
    expect(
      days.includes(call.args.req.dueDate),
      `due ${call.args.req.dueDate}, tomorrow ${days.join(' or ')}`,
    );
    const want = {
      kind: 'task',
      title: 'Call the printer people',
      dueDate: call.args.req.dueDate,
      dueTimeMinutes: 600,
      userId: null,
      projectId: project.project_id,
      instance: account.monogram,
      descripcion: null,
    };
    expect(
      JSON.stringify(call.args.req) === JSON.stringify(want),
      `create_item body ${JSON.stringify(call.args.req)} != ${JSON.stringify(want)}`,
    );
    await until(
      'the task is in Odoo',
      async () =>
        (await odooRead(account, 'project.task', [['name', '=', 'Call the printer people']], ['project_id']))
          .length === 1,
    );
    const [task] = await odooRead(
      account,
      'project.task',
      [['name', '=', 'Call the printer people']],
      ['project_id'],
    );
    expect(task.project_id[0] === project.project_id, 'in the project');
    await until('the overlay asks to close', async () => (await countOf('close_capture')) > 0);
    expect((await page.inputValue('.capture-line input')) === '', 'the line is emptied');
  },
);

await scenario(
  'Tab switches the kind; the menus and the description ask for their heights',
  { query: CAPTURE },
  async (page) => {
    await page.fill('.capture-line input', 'Something to do');
    await page.focus('.capture-line input');
    await page.keyboard.press('Tab');
    expect((await page.getAttribute('.kind.k-ticket', 'aria-pressed')) === 'true', 'Tab makes it a ticket');
    await page.keyboard.press('Tab');
    expect((await page.getAttribute('.kind.k-task', 'aria-pressed')) === 'true', 'Tab again makes it a task');
    const heights = async (since) => (await callsOf('resize_capture', since)).map((c) => c.args.extra);
    const since = await countOf('resize_capture');
    await page.click('.token-project');
    await page.keyboard.press('Escape');
    await page.click('.toggle-description');
    await until('three resizes', async () => (await heights(since)).length >= 3);
    expect(
      JSON.stringify(await heights(since)) === '[300,0,120]',
      `resize_capture ${JSON.stringify(await heights(since))}`,
    );
    expect(
      await page.evaluate(() => document.activeElement?.classList.contains('capture-description')),
      'the focus is in the description',
    );
  },
);

await scenario(
  'a create that cannot reach Odoo keeps the text and shows the error',
  { query: CAPTURE },
  async (page) => {
    const closes = await countOf('close_capture');
    await page.fill('.capture-line input', 'Keep this line');
    for (const a of accounts) await a.relay.close();
    try {
      await page.keyboard.press('Enter');
      await page.locator('.capture .error').waitFor();
    } finally {
      for (const a of accounts) await a.relay.listen(a.relayPort);
    }
    for (const a of accounts) {
      expect(
        (await odooRead(a, 'project.task', [['name', '=', 'Keep this line']], ['id'])).length === 0,
        `nothing reached ${a.name}`,
      );
    }
    expect((await page.inputValue('.capture-line input')) === 'Keep this line', 'the text stays');
    expect((await countOf('close_capture')) === closes, 'the overlay stays open');
  },
);

// The planner's window is made hidden at start-up: its page reads nothing (every open item) until
// it shows, and a pass meanwhile reads nothing either.
const startHidden = () => {
  let hidden = true;
  Object.defineProperty(document, 'visibilityState', { get: () => (hidden ? 'hidden' : 'visible') });
  window.__show = () => {
    hidden = false;
    document.dispatchEvent(new Event('visibilitychange'));
  };
  window.__hide = () => {
    hidden = true;
    document.dispatchEvent(new Event('visibilitychange'));
  };
};
await scenario(
  'a hidden planner reads its rows only once shown',
  { query: PLANNER, init: startHidden, hidden: true },
  async (page) => {
    const before = await countOf('planner_feed');
    await page.waitForSelector('.planner, main, #root > *', { state: 'attached' });
    await invoke('sync_now'); // ends with "sync:done"
    await new Promise((r) => setTimeout(r, 1000));
    expect(
      (await countOf('planner_feed')) === before,
      `no planner_feed while hidden, got ${(await countOf('planner_feed')) - before}`,
    );
    expect((await page.getAttribute('body', 'data-ready')) === null, 'not ready while hidden');
    await page.evaluate(() => window.__show());
    await page.waitForSelector('body[data-ready="1"]');
    expect((await countOf('planner_feed')) > before, 'showing it reads the rows');
    await page.locator('.card').first().waitFor();
  },
);

// ---- the planner, worked as a user works it ----

const place = async (title, quadrant, instance = alpha.instance) =>
  invoke('set_quadrant', { uid: (await rowNamed(title, instance)).uid, quadrant });
// A new task of the signed-in user on Alpha, synced and filed in `quadrant`: the seeded ones may
// be closed by earlier scenarios.
const newTaskIn = async (title, quadrant) => {
  const [me] = await odooRead(alpha, 'res.users', [['login', '=', alpha.login]], ['id']);
  await odooExecute(alpha, 'project.task', 'create', [{ name: title, user_ids: [[6, 0, [me.id]]] }]);
  await invoke('sync_now');
  await place(title, quadrant);
};
const quiet = (ms = 700) => new Promise((r) => setTimeout(r, ms));
// A spot of the page over no card: a quadrant's title.
const awayFromCards = (page) => page.locator('.q-do header h2').hover();
const shownIn = async (page, uid, where) =>
  (await page.locator(`[data-drop="${where}"] .card[data-uid="${uid}"]`).count()) === 1;

await scenario(
  'keys 1-4 and 0 move the card under the pointer, and nothing once the pointer left it',
  {
    query: PLANNER,
    setup: () => place('Plan the fair', 'unclassified'),
  },
  async (page) => {
    const fair = await rowNamed('Plan the fair', alpha.instance);
    let from = 'unclassified';
    for (const [key, where] of [
      ['1', 'do'],
      ['2', 'schedule'],
      ['3', 'delegate'],
      ['4', 'drop'],
      ['0', 'unclassified'],
    ]) {
      await until(`the card shows in ${from}`, () => shownIn(page, fair.uid, from));
      from = where;
      await card(page, fair.uid).hover();
      const before = await countOf('set_quadrant');
      await page.keyboard.press(key);
      await until(`set_quadrant for ${key}`, async () => (await countOf('set_quadrant')) > before);
      const [call] = await callsOf('set_quadrant', before);
      expect(
        call.args.uid === fair.uid && call.args.quadrant === where,
        `key ${key}: ${JSON.stringify(call.args)}`,
      );
      expect((await rowNamed('Plan the fair', alpha.instance)).quadrant === where, `reads back as ${where}`);
    }
    // The pointer goes over the card and leaves it: no key moves it any more.
    await until('the card shows in the tray', () => shownIn(page, fair.uid, 'unclassified'));
    await card(page, fair.uid).hover();
    expect(
      (await card(page, fair.uid).getAttribute('class')).includes('marked'),
      'the card under the pointer is marked',
    );
    await awayFromCards(page);
    expect(
      !(await card(page, fair.uid).getAttribute('class')).includes('marked'),
      'the mark goes with the pointer',
    );
    const before = await countOf('set_quadrant');
    for (const key of ['1', '2', '3', '4', '0']) await page.keyboard.press(key);
    await quiet();
    expect(
      (await countOf('set_quadrant')) === before,
      `no set_quadrant for a card the pointer left, got ${(await countOf('set_quadrant')) - before}`,
    );
    expect(
      (await rowNamed('Plan the fair', alpha.instance)).quadrant === 'unclassified',
      'the card stays where it was',
    );
  },
);

await scenario(
  'V and X open the decision for the approval under the pointer; Esc closes in order and returns to the conversation',
  { query: PLANNER },
  async (page) => {
    const approval = (await rows()).find((r) => r.kind === 'approval' && r.instance === alpha.instance);
    expect(approval, 'an approval is in the feed');
    expect(approval.approval?.canRefuse, 'the approval may be refused here');
    const dialogs = () => page.locator('.dialog').count();
    for (const key of ['v', 'x']) {
      await card(page, approval.uid).hover();
      await page.keyboard.press(key);
      await page.locator('.dialog').waitFor();
      expect((await dialogs()) === 1, `${key} opens one dialog`);
      await page.keyboard.press('Escape');
      await until(`Esc closes the decision opened by ${key}`, async () => (await dialogs()) === 0);
    }
    // The pointer away from the card: V opens nothing.
    await awayFromCards(page);
    await page.keyboard.press('v');
    await quiet();
    expect((await dialogs()) === 0, 'V without a marked card opens nothing');

    // From the conversation to the decision and back.
    await card(page, approval.uid).locator('[data-side="conversation"]').click();
    await page.locator('.dialog').waitFor();
    await page.locator('.dialog .row-actions button', { hasText: 'Approve' }).first().click();
    await until('the decision opens over the conversation', async () => (await dialogs()) === 2);
    await page.keyboard.press('Escape');
    await until('Esc closes the decision alone', async () => (await dialogs()) === 1);
    expect((await page.locator('.dialog .thread').count()) === 1, 'the conversation is back');
    await page.keyboard.press('Escape');
    await until('Esc closes the conversation', async () => (await dialogs()) === 0);

    // Then the batch confirmation, then the mark.
    await place('Plan the fair', 'do');
    await post('event', { event: 'sync:hint', payload: null }); // the page reads its rows again
    await page.locator('.q-do .batch').click();
    await page.locator('.q-do .batch-confirm').waitFor();
    await card(page, approval.uid).hover();
    await page.keyboard.press('Escape');
    await until(
      'Esc closes the confirmation',
      async () => (await page.locator('.batch-confirm').count()) === 0,
    );
    expect(
      (await card(page, approval.uid).getAttribute('class')).includes('marked'),
      'the mark stays while the confirmation closes',
    );
    await page.keyboard.press('Escape');
    await until(
      'Esc then clears the mark',
      async () => !(await card(page, approval.uid).getAttribute('class')).includes('marked'),
    );

    // Esc twice, the second once the first is drawn but before the page's effects ran: each acts
    // on what is on screen.
    await page.locator('.q-do .batch').click();
    await page.locator('.q-do .batch-confirm').waitFor();
    await card(page, approval.uid).hover();
    await until('the card is marked', async () =>
      (await card(page, approval.uid).getAttribute('class')).includes('marked'),
    );
    await page.evaluate(async () => {
      const esc = () =>
        document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      esc();
      for (let i = 0; i < 3; i++) await Promise.resolve();
      esc();
    });
    await until(
      'the two Esc close the confirmation and clear the mark',
      async () =>
        (await page.locator('.batch-confirm').count()) === 0 &&
        !(await card(page, approval.uid).getAttribute('class')).includes('marked'),
    );
  },
);

await scenario(
  'Mark urgent and Snooze all reach Odoo through the dispatcher, snooze with its date alone',
  {
    query: PLANNER,
    setup: async () => {
      for (const r of await rows()) await invoke('set_quadrant', { uid: r.uid, quadrant: 'unclassified' });
      await place('Plan the fair', 'do');
    },
  },
  async (page) => {
    const fair = await rowNamed('Plan the fair', alpha.instance);
    const id = odooId(fair.uid);
    const [before] = await odooRead(alpha, 'project.task', [['id', '=', id]], ['priority']);
    expect(before.priority !== '1', `starts not urgent: ${before.priority}`);
    let since = await countOf('run_action');
    await page.click('.q-do .batch');
    await page.click('.q-do .batch-confirm .primary');
    await until(
      'the batch ends',
      async () =>
        (await page.locator('.q-do .batch-confirm').count()) === 0 && (await countOf('run_action')) > since,
    );
    let [call] = await callsOf('run_action', since);
    expect(
      call.args.req.action === 'escalate' && JSON.stringify(call.args.req.params) === '{}',
      `escalate ${JSON.stringify(call.args.req)}`,
    );
    const [urgent] = await odooRead(alpha, 'project.task', [['id', '=', id]], ['priority']);
    expect(urgent.priority === '1', `the task is urgent in Odoo: ${urgent.priority}`);

    await place('Plan the fair', 'schedule');
    await post('event', { event: 'sync:hint', payload: null });
    await until(
      'the card shows in Schedule',
      async () => (await page.locator(`.q-schedule .card[data-uid="${fair.uid}"]`).count()) === 1,
    );
    since = await countOf('run_action');
    const days = [tomorrow()];
    await page.click('.q-schedule .batch');
    await page.locator('.q-schedule .batch-confirm .choice').first().click(); // Tomorrow
    await until('the snooze is sent', async () => (await countOf('run_action')) > since);
    [call] = await callsOf('run_action', since);
    days.push(tomorrow());
    const date = call.args.req.params.date;
    expect(
      call.args.req.action === 'snooze' &&
        sameList(Object.keys(call.args.req.params), ['date']) &&
        days.includes(date),
      `snooze params ${JSON.stringify(call.args.req.params)}, tomorrow ${days.join(' or ')}`,
    );
    await until('the deadline moves in Odoo', async () =>
      String(
        (await odooRead(alpha, 'project.task', [['id', '=', id]], ['date_deadline']))[0].date_deadline,
      ).startsWith(date),
    );
    expect((await page.locator('.batch-result').count()) === 0, 'nothing to report');
  },
);

await scenario(
  "a card's own action leaves another quadrant's confirmation open",
  {
    query: PLANNER,
    setup: async () => {
      for (const r of await rows()) await invoke('set_quadrant', { uid: r.uid, quadrant: 'unclassified' });
      await place('Plan the fair', 'schedule');
      const other = (await rows()).find(
        (r) => r.kind === 'task' && r.instance === alpha.instance && r.title.startsWith('Task '),
      );
      await invoke('set_quadrant', { uid: other.uid, quadrant: 'drop' });
    },
  },
  async (page) => {
    const other = (await rows()).find(
      (r) => r.kind === 'task' && r.instance === alpha.instance && r.title.startsWith('Task '),
    );
    await page.click('.q-schedule .batch');
    await page.locator('.q-schedule .batch-confirm').waitFor();
    await card(page, other.uid).locator('.card-main').click();
    await until(
      'the task is done in Odoo',
      async () =>
        (await odooRead(alpha, 'project.task', [['id', '=', odooId(other.uid)]], ['state']))[0].state ===
        '1_done',
    );
    await until('the page reloaded', async () => (await card(page, other.uid).count()) === 0);
    expect(
      (await page.locator('.q-schedule .batch-confirm').count()) === 1,
      'the Schedule confirmation stays open',
    );
    expect(!(await page.locator('.q-schedule .batch-confirm button').first().isDisabled()), 'and usable');
    expect(
      (await page.locator('.batch-confirm .muted', { hasText: ' of ' }).count()) === 0,
      "with no progress of the card's action",
    );
  },
);

await scenario(
  'one showing reads the rows once, each showing again',
  { query: PLANNER, init: startHidden, hidden: true },
  async (page) => {
    await page.waitForSelector('.planner', { state: 'attached' });
    const show = async () => {
      await page.evaluate(() => window.__show());
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await post('event', { event: 'planner:shown', payload: null });
    };
    let before = await countOf('planner_feed');
    const accountsBefore = await countOf('list_instances');
    await show();
    await until(
      'the accounts are read for planner:shown',
      async () => (await countOf('list_instances')) > accountsBefore,
    );
    await quiet(1500);
    expect(
      (await countOf('planner_feed')) - before === 1,
      `one planner_feed per showing, got ${(await countOf('planner_feed')) - before}`,
    );
    // Hidden and shown again: one more.
    await page.evaluate(() => {
      window.dispatchEvent(new Event('blur'));
      window.__hide();
    });
    before = await countOf('planner_feed');
    await show();
    await quiet(1500);
    expect(
      (await countOf('planner_feed')) - before === 1,
      `one planner_feed for the next showing, got ${(await countOf('planner_feed')) - before}`,
    );
  },
);

await scenario(
  'a failed first load says so with a retry, not as an empty matrix',
  { query: PLANNER, init: startHidden, hidden: true, base: viaRelay },
  async (page) => {
    await page.waitForSelector('.planner', { state: 'attached' });
    await hostRelay.close();
    try {
      await page.evaluate(() => window.__show());
      await page.locator('.load-error').waitFor();
      expect((await page.locator('.quadrant').count()) === 0, 'no empty quadrants for a load that failed');
      expect((await page.locator('.load-error .error').innerText()).trim() !== '', 'the error is shown');
      if (process.env.QV_E2E_SHOTS)
        await page.screenshot({ path: join(process.env.QV_E2E_SHOTS, 'planner-load-failed.png') });
    } finally {
      await hostRelay.listen(hostRelayPort);
    }
    await page.locator('.load-error button').click();
    await page.locator('.card').first().waitFor();
    expect((await page.locator('.load-error').count()) === 0, 'the error goes once the rows come');
  },
);

await scenario(
  'a failed batch and a failed drop show in the page, and nothing changes in Odoo',
  {
    query: PLANNER,
    base: viaRelay,
    setup: async () => {
      for (const r of await rows()) await invoke('set_quadrant', { uid: r.uid, quadrant: 'unclassified' });
      await place('Plan the fair', 'drop');
    },
  },
  async (page) => {
    const fair = await rowNamed('Plan the fair', alpha.instance);
    await page.locator(`.q-drop .card[data-uid="${fair.uid}"]`).waitFor();
    await hostRelay.close();
    try {
      await page.click('.q-drop .batch');
      await page.click('.q-drop .batch-confirm .danger');
      await page.locator('.batch-result', { hasText: 'could not be saved' }).waitFor();
      await card(page, fair.uid).dragTo(page.locator('[data-drop="do"]'));
      await page.locator('.toast').waitFor();
      expect(
        (await page.locator(`.q-drop .card[data-uid="${fair.uid}"]`).count()) === 1,
        'the card stays where it was',
      );
    } finally {
      await hostRelay.listen(hostRelayPort);
    }
    const [task] = await odooRead(alpha, 'project.task', [['id', '=', odooId(fair.uid)]], ['state']);
    expect(task.state !== '1_done', `the task is still open in Odoo: ${task.state}`);
    expect((await rowNamed('Plan the fair', alpha.instance)).quadrant === 'drop', 'the mark is unchanged');
  },
);

await scenario(
  'By source shows one column per family with its cards, and the quadrant button files a card',
  { query: PLANNER, shot: 'planner-by-source' },
  async (page) => {
    await page.getByRole('tab', { name: 'By source' }).click();
    const feed = await invoke('planner_feed', { tzOffsetSecs: tz });
    await until(
      'one column per family',
      async () => (await page.locator('.column').count()) === feed.kinds.length,
    );
    for (const kind of feed.kinds) {
      const want = feed.rows
        .filter((r) => r.kind === kind)
        .map((r) => r.uid)
        .sort();
      const shown = (
        await page.$$eval(`.column.k-${kind} .card`, (els) => els.map((e) => e.dataset.uid))
      ).sort();
      expect(sameList(shown, want), `${kind}: ${JSON.stringify(shown)} != ${JSON.stringify(want)}`);
      expect(
        (await page.locator(`.column.k-${kind} header .count`).innerText()) === String(want.length),
        `${kind} count`,
      );
    }
    const fair = await rowNamed('Plan the fair', alpha.instance);
    const before = await countOf('set_quadrant');
    await card(page, fair.uid).locator('[data-side="quadrant"]').click();
    await page.locator('.dialog .choice.q-delegate').click();
    await until('set_quadrant is sent', async () => (await countOf('set_quadrant')) > before);
    expect(
      (await rowNamed('Plan the fair', alpha.instance)).quadrant === 'delegate',
      'the quadrant reads back from planner_feed',
    );
    expect((await page.locator('.dialog').count()) === 0, 'the dialog closes');
  },
);

// ---- capture, changed in the page ----

await scenario(
  'a day chosen in the menu shows the parsed time that is sent with it',
  { query: CAPTURE },
  async (page) => {
    const title = 'Ring the venue';
    await page.fill('.capture-line input', `${title} mañana 10:00`);
    await until('the parse reaches the day', async () =>
      /10:00|10\.00/.test(await page.locator('.token-day').innerText()),
    );
    await page.click('.token-day');
    await page.locator('.capture-menu .choice').first().click(); // Today
    const token = await page.locator('.token-day').innerText();
    expect(/10:00|10\.00/.test(token), `the token shows the time that goes: ${token}`);
    const before = await countOf('create_item');
    await page.keyboard.press('Enter');
    await until('create_item is sent', async () => (await countOf('create_item')) > before);
    const [call] = await callsOf('create_item', before);
    const today = (() => {
      const d = new Date();
      return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    })();
    expect(
      call.args.req.dueDate === today && call.args.req.dueTimeMinutes === 600,
      `sent ${JSON.stringify(call.args.req)}`,
    );
    const account = accounts.find((a) => a.monogram === call.args.req.instance);
    await until(
      'the task is in Odoo',
      async () => (await odooRead(account, 'project.task', [['name', '=', title]], ['id'])).length === 1,
    );
    const [task] = await odooRead(account, 'project.task', [['name', '=', title]], ['date_deadline']);
    expect(String(task.date_deadline).includes('10:00'), `the time reached Odoo: ${task.date_deadline}`);
  },
);

await scenario(
  'a person chosen first stays when their own account is chosen, and gets the task in Odoo',
  { query: CAPTURE },
  async (page) => {
    const title = 'Check the stand';
    const people = await invoke('list_people');
    const jose = people.find((p) => p.name.startsWith('José') && p.instance === alpha.instance);
    expect(jose, 'José of Alpha is listed');
    await page.fill('.capture-line input', title);
    const chooseAlpha = async () => {
      await page.click('.token-account');
      await page
        .locator('.capture-menu .choice')
        .filter({ has: page.locator('span:first-child', { hasText: new RegExp(`^${alpha.monogram}$`) }) })
        .click();
    };
    await chooseAlpha();
    await page.click('.token-person');
    await page.locator('.capture-menu .choice', { hasText: 'José' }).click();
    await chooseAlpha();
    expect(
      (await page.locator('.token-person').innerText()).includes('José'),
      'the person stays on the token',
    );
    const before = await countOf('create_item');
    await page.keyboard.press('Enter');
    await until('create_item is sent', async () => (await countOf('create_item')) > before);
    const [call] = await callsOf('create_item', before);
    expect(
      call.args.req.userId === jose.user_id && call.args.req.instance === alpha.monogram,
      `sent ${JSON.stringify(call.args.req)}`,
    );
    await until(
      'the task is in Odoo',
      async () => (await odooRead(alpha, 'project.task', [['name', '=', title]], ['id'])).length === 1,
    );
    const [task] = await odooRead(alpha, 'project.task', [['name', '=', title]], ['user_ids']);
    expect(task.user_ids.includes(jose.user_id), `José has it in Odoo: ${JSON.stringify(task.user_ids)}`);
  },
);

await scenario(
  'a failed open in Odoo is said on a line (forced: the browser and a refusal the fake cannot produce)',
  {
    query: PLANNER,
    setup: async () => {
      for (const r of await rows()) await invoke('set_quadrant', { uid: r.uid, quadrant: 'unclassified' });
      await newTaskIn('Check the invoice', 'do');
    },
  },
  async (page) => {
    const report = await rowNamed('Check the invoice', alpha.instance);
    const refused = { op_id: 'x', uid: report.uid, outcome: 'failed', detail: null };
    const cases = [
      [{ error: { code: 'browser', params: {}, text: 'sin navegador' } }, 'The browser could not be opened.'],
      [{ ok: { ...refused, error: { code: 'no_link', params: {} } } }, 'This item has no link to Odoo.'],
    ];
    for (const [answer, said] of cases) {
      await post('script', { run_action: answer });
      const before = await countOf('run_action');
      await card(page, report.uid).dblclick();
      await until('the open is sent', async () => (await countOf('run_action')) > before);
      const toast = page.locator('.toast');
      await toast.waitFor();
      const text = (await toast.innerText()).trim();
      expect(text === said, `the line says why: ${text}`);
      await toast.click();
      await toast.waitFor({ state: 'detached' });
    }
    await post('script', { run_action: null });
  },
);

await scenario(
  "Odoo out of reach: a card's Mark done is kept for later and the result line says so; back, it is done",
  {
    query: PLANNER,
    shot: 'planner-kept',
    setup: () => newTaskIn('Renew the lease', 'do'),
  },
  async (page) => {
    const lease = await rowNamed('Renew the lease', alpha.instance);
    const state = async () =>
      (await odooRead(alpha, 'project.task', [['id', '=', odooId(lease.uid)]], ['state']))[0].state;
    await card(page, lease.uid).waitFor();
    await alpha.relay.close();
    let reopened = false;
    try {
      await card(page, lease.uid).locator('.card-main').click();
      const line = page.locator('.batch-result');
      await line.waitFor();
      const text = (await line.innerText()).trim();
      expect(
        text === 'Odoo cannot be reached: 1 is kept for later and goes to Odoo as soon as it answers.',
        `the kept line: ${JSON.stringify(text)}`,
      );
      expect((await state()) !== '1_done', 'nothing reached Odoo yet');
      await alpha.relay.listen(alpha.relayPort);
      reopened = true;
    } finally {
      if (!reopened) await alpha.relay.listen(alpha.relayPort);
    }
    await until('the replay marks the task done', async () => {
      await invoke('sync_now');
      return (await state()) === '1_done';
    });
  },
);

await scenario(
  'people that could not be read are said so in Assign, and read again when the planner shows',
  {
    query: PLANNER,
    setup: async () => {
      await post('script', {
        list_people: { error: { code: 'cache_failed', params: {}, text: 'caché envenenado' } },
      });
      await newTaskIn('Order the toner', 'do');
    },
  },
  async (page) => {
    try {
      const report = await rowNamed('Order the toner', alpha.instance);
      await card(page, report.uid).locator('[data-side="assign"]').click();
      const empty = page.locator('.dialog .people-empty');
      await empty.waitFor();
      const text = (await empty.innerText()).trim();
      expect(text.startsWith('The people of this Odoo could not be read:'), `says why: ${text}`);
      await post('script', { list_people: null });
      const reads = await countOf('list_people');
      await post('event', { event: 'planner:shown', payload: null });
      await until('the people are read again', async () => (await countOf('list_people')) > reads);
      await page.locator('.dialog .choice', { hasText: 'José' }).first().waitFor();
      expect(!(await empty.count()), 'the reason goes once someone shows');
    } finally {
      await post('script', { list_people: null });
    }
  },
);

await browser.close();
await hostRelay.close();
for (const a of accounts) await a.relay.close();
host.child.kill();
odoo.child.kill();
if (violations.length) {
  failures++;
  console.log('FAIL: page errors or policy violations:\n  ' + violations.join('\n  '));
}
console.log(failures ? `planner browser tests: ${failures} failed` : 'planner browser tests: all passed');
process.exit(failures ? 1 : 0);
