// Browser scenarios of the panel's actions against the real dispatcher and the fake Odoo program:
// each action is taken from the page (row, dialog or keyboard) and checked in the fake Odoo's own
// records afterwards, read over its JSON-RPC as any client would. Nothing here is scripted.
// Usage: node e2e/actions.mjs <web_host> <chromium> <fake_odoo_server>
import { join } from 'node:path';
import {
  connectAll,
  eventually,
  expect,
  hostApi,
  launch,
  odooExecute,
  odooRequests,
  programs,
  relay,
  scratch,
  startHost,
  report,
  row,
  selectRow,
  startOdoo,
  odooRead as harnessRead,
} from './harness.mjs';

const { hostPath, chromiumPath, odooPath } = programs('actions.mjs');
const dir = scratch('actions');
const requestLog = join(dir, 'odoo-requests.json');
const [odoo, host] = await Promise.all([
  startOdoo(odooPath, ['--request-log', requestLog]),
  startHost(hostPath, ['--data', join(dir, 'data'), '--memory-keys']),
]);
const { accounts } = odoo;
const { url } = host;

const { post, calls, invoke } = hostApi(url);

// Alpha is reached through a relay the scenarios close and open again.
const alphaRelay = relay(Number(new URL(accounts[0].url).port));
const alphaRelayPort = await alphaRelay.listen();
// Runs `body` while Alpha cannot be reached; Alpha answers again after it, also when it fails, so
// that the scenarios after it find it.
async function whileAlphaIsUnreachable(body) {
  await alphaRelay.close();
  try {
    await body();
  } finally {
    await alphaRelay.listen(alphaRelayPort);
  }
}

await connectAll(invoke, accounts, { [accounts[0].name]: `http://127.0.0.1:${alphaRelayPort}` });
await invoke('sync_now');
const [alpha, beta] = accounts;

// The fake Odoo's records, read and changed as any JSON-RPC client does.
// Archived records too: a closed record is often what a scenario looks for.
const odooRead = (account, model, domain, fields) =>
  harnessRead(account, model, domain, fields, { active_test: false });
const odooWrite = (account, model, ids, values) => odooExecute(account, model, 'write', [ids, values]);
const odooCreate = (account, model, values) => odooExecute(account, model, 'create', [values]);
const one = async (account, model, name, fields, key = 'name') =>
  (await odooRead(account, model, [[key, '=', name]], fields))[0];
const isoDay = (d) =>
  `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;

const browser = await launch(chromiumPath);

let failures = 0;
async function scenario(name, options, body) {
  // QV_E2E_ONLY=<regex> runs the matching scenarios alone (while working on them).
  if (process.env.QV_E2E_ONLY && !new RegExp(process.env.QV_E2E_ONLY).test(name)) return;
  const context = await browser.newContext({
    locale: options.locale ?? 'en-US',
    colorScheme: options.scheme ?? 'dark',
    ...(options.viewport ? { viewport: options.viewport } : {}),
  });
  const page = await context.newPage();
  // The page's own clock, for what happens minutes later.
  if (options.clock) await page.clock.install();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  failures += await report(
    name,
    context,
    async () => {
      // "System" follows the native side's language, as the tray does: a Spanish page needs the
      // language chosen where the application keeps it.
      await invoke('set_language', {
        preference: options.language ?? (options.locale === 'es-ES' ? 'es' : 'system'),
      });
      await page.goto(url + 'index.html');
      await page.waitForSelector('body[data-ready="1"]');
      await body(page);
      if (errors.length) throw new Error(`page errors: ${errors.join('; ')}`);
      if (options.shot)
        await page.screenshot({ path: join(process.env.QV_E2E_SHOTS ?? dir, `${options.shot}.png`) });
    },
    () =>
      page.screenshot({
        path: join(process.env.QV_E2E_SHOTS ?? dir, `failed-${name.replace(/\W+/g, '-')}.png`),
      }),
  );
}
const runActions = async () => (await calls()).filter((c) => c.cmd === 'run_action');
const opens = async () => (await runActions()).filter((c) => c.args?.req?.action === 'open');
// The shell hides the panel on a focus loss: its page loses the focus and turns hidden, then
// visible again when the panel shows.
const panelHides = (page) =>
  page.evaluate(() => {
    window.dispatchEvent(new Event('blur'));
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    delete document.visibilityState;
    document.dispatchEvent(new Event('visibilitychange'));
  });

await scenario(
  'done from the row waits 5 s, then the task is done in Odoo',
  { shot: 'action-done-held' },
  async (page) => {
    await row(page, 'Write the report').locator('.check').click();
    await page.waitForSelector('.undo-bar >> text=Done: Write the report');
    expect(
      (await one(alpha, 'project.task', 'Write the report', ['state'])).state !== '1_done',
      'nothing sent while held',
    );
    await page.waitForSelector('.undo-bar', { state: 'detached', timeout: 10_000 });
    await eventually(
      'the task is done in Odoo',
      async () =>
        (await one(alpha, 'project.task', 'Write the report', ['state'])).state === '1_done' ||
        (await one(alpha, 'project.task', 'Write the report', ['state'])).state,
    );
  },
);

await scenario('undo within 5 s sends nothing', { locale: 'es-ES' }, async (page) => {
  const before = (await runActions()).length;
  await row(page, 'Sign the lease').locator('.check').click();
  await page.waitForSelector('.undo-bar >> text=Hecho: Sign the lease');
  await page.click('.undo-bar button.undo');
  await page.waitForSelector('.undo-bar', { state: 'detached' });
  await new Promise((r) => setTimeout(r, 6_000));
  expect((await runActions()).length === before, 'no run_action went out');
  expect(
    (await one(beta, 'project.task', 'Sign the lease', ['state'])).state !== '1_done',
    'the task is still open in Odoo',
  );
});

await scenario(
  'a held action stays held while the panel only loses the focus, and goes out at once when it hides',
  {},
  async (page) => {
    const sent = async () => (await runActions()).length;
    const before = await sent();
    await row(page, 'Sign the lease').locator('.check').click();
    await page.waitForSelector('.undo-bar >> text=Done: Sign the lease');
    // A pinned panel losing the focus, or New task opening the capture: still on screen.
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    await new Promise((r) => setTimeout(r, 1_000));
    expect((await sent()) === before, 'nothing sent on a focus loss');
    await page.click('.undo-bar button.undo');
    await page.waitForSelector('.undo-bar', { state: 'detached' });
    expect((await sent()) === before, 'the undo still held it back');
    expect(
      (await one(beta, 'project.task', 'Sign the lease', ['state'])).state !== '1_done',
      'the task is still open in Odoo',
    );

    await row(page, 'Sign the lease').locator('.check').click();
    await page.waitForSelector('.undo-bar >> text=Done: Sign the lease');
    const at = Date.now();
    await panelHides(page);
    await eventually(
      'the task is done in Odoo',
      async () => (await one(beta, 'project.task', 'Sign the lease', ['state'])).state === '1_done',
      3_000,
    );
    expect(Date.now() - at < 4_000, 'sent before the 5 s were over');
  },
);

await scenario('snooze to tomorrow moves the deadline in Odoo', {}, async (page) => {
  const tomorrow = new Date();
  tomorrow.setDate(tomorrow.getDate() + 1);
  await row(page, 'Task <img').locator('.side-snooze').click();
  await page.click('.dialog .choice >> nth=0');
  await page.waitForSelector('.undo-bar', { state: 'attached' });
  await page.waitForSelector('.undo-bar', { state: 'detached', timeout: 10_000 });
  await eventually('the deadline moved', async () => {
    const d = (await odooRead(alpha, 'project.task', [['name', 'like', 'Task <img']], ['date_deadline']))[0]
      .date_deadline;
    return String(d).startsWith(isoDay(tomorrow)) || d;
  });
});

await scenario('a note from the conversation is posted with its text escaped', {}, async (page) => {
  await row(page, 'Printer').locator('.side-conversation').click();
  await page.fill('.dialog textarea', '<b>call</b> & check');
  await page.click('.dialog button.primary');
  await page.waitForSelector('.dialog', { state: 'detached' });
  const ticket = await one(alpha, 'helpdesk.ticket', 'Printer', ['id']);
  const notes = await odooRead(
    alpha,
    'mail.message',
    [
      ['model', '=', 'helpdesk.ticket'],
      ['res_id', '=', ticket.id],
    ],
    ['body'],
  );
  expect(
    notes.some((m) => m.body.includes('&lt;b&gt;call&lt;/b&gt; &amp; check')),
    `escaped note: ${JSON.stringify(notes)}`,
  );
});

await scenario('lost with a reason: the deal is lost in Odoo with that reason', {}, async (page) => {
  await row(page, 'Acme deal').locator('.side-lost').click();
  await page.click('.dialog .choice >> text=Too expensive');
  await page.waitForSelector('.undo-bar >> text=Lost: Acme deal');
  await page.waitForSelector('.undo-bar', { state: 'detached', timeout: 10_000 });
  const reason = await one(alpha, 'crm.lost.reason', 'Too expensive', ['id']);
  await eventually('the deal is lost with the reason', async () => {
    const deal = await one(alpha, 'crm.lead', 'Acme deal', ['active', 'lost_reason_id']);
    return (
      (deal.active === false && Array.isArray(deal.lost_reason_id) && deal.lost_reason_id[0] === reason.id) ||
      deal
    );
  });
});

// Selects a row from the keyboard alone.
async function selectByKeys(page, title) {
  for (let i = 0; i < 20; i++) {
    if (
      (
        await page
          .locator('.row.selected .title')
          .textContent()
          .catch(() => '')
      ).includes(title)
    )
      return;
    await page.keyboard.press('ArrowDown');
  }
  throw new Error(`${title} was never selected`);
}

await scenario(
  'the decision dialog opened by V takes the focus and Esc closes it, Odoo reachable or not',
  {},
  async (page) => {
    const prepares = async () => (await calls()).filter((c) => c.cmd === 'prepare_decision').length;
    const leaveBefore = (await odooRead(alpha, 'hr.leave', [], ['state']))[0].state;
    for (const reachable of [true, false]) {
      if (!reachable) await alphaRelay.close();
      try {
        await selectByKeys(page, 'Ana Ruiz');
        const before = await prepares();
        await page.keyboard.press('v');
        await page.waitForSelector('.dialog');
        await eventually('the sheet was asked for', async () => (await prepares()) > before);
        if (reachable) await page.waitForSelector('.dialog button.primary:not([disabled])');
        else await page.waitForSelector('.dialog .error');
        const inside = await page.evaluate(() => !!document.activeElement?.closest('.dialog'));
        expect(inside, `the dialog has the focus (${reachable ? 'reachable' : 'unreachable'})`);
        if (reachable) {
          const focused = await page.evaluate(() =>
            document.activeElement?.matches('.dialog button.primary'),
          );
          expect(focused, 'the confirm button has the focus once it is enabled');
        }
        await page.keyboard.press('Escape');
        await page.waitForSelector('.dialog', { state: 'detached', timeout: 2_000 });
      } finally {
        if (!reachable) await alphaRelay.listen(alphaRelayPort);
      }
    }
    expect(
      (await odooRead(alpha, 'hr.leave', [], ['state']))[0].state === leaveBefore,
      'nothing was decided',
    );
  },
);

await scenario(
  'a decision Odoo sends to a form: Open in Odoo that cannot start the browser says so',
  {},
  async (page) => {
    const leaveBefore = (await odooRead(alpha, 'hr.leave', [], ['state']))[0].state;
    try {
      await row(page, 'Ana Ruiz').locator('.main-action').click();
      await page.waitForSelector('.dialog button.primary:not([disabled])');
      // Odoo answers the approval with a window of its own, through the real dispatcher.
      await odooExecute(alpha, 'fake.fault', 'open_window', [
        { method: 'action_approve', model: 'hr.leave', res_model: 'hr.leave.validation.wizard' },
      ]);
      await page.click('.dialog button.primary');
      await page.waitForSelector('.dialog .error >> text=Odoo asks for a form');
      expect(
        (await odooRead(alpha, 'hr.leave', [], ['state']))[0].state === leaveBefore,
        'nothing was decided in Odoo',
      );
      // The desktop's browser does not start: the real dispatcher answers the open as failed.
      await post('browser', { fails: 'xdg-open falló' });
      const opensBefore = (await opens()).length;
      await page.click('.dialog button >> text=Open in Odoo');
      await page.waitForSelector('.dialog .error >> text=The browser could not be opened.');
      expect(!!(await page.$('.dialog button >> text=Open in Odoo')), 'Open in Odoo stays offered');
      expect((await opens()).length === opensBefore + 1, 'the open went to the dispatcher once');
    } finally {
      await post('browser', { fails: null });
    }
    await page.keyboard.press('Escape');
  },
);

await scenario(
  'approve with its sheet: the time off is approved in Odoo',
  { shot: 'action-approve-sheet' },
  async (page) => {
    await row(page, 'Ana Ruiz').locator('.main-action').click();
    await page.waitForSelector('.dialog button.primary:not([disabled])');
    const sheet = await page.textContent('.dialog');
    expect(sheet.includes('Ana Ruiz'), 'the sheet names the requester');
    expect(sheet.includes('Days: 2 days'), `the sheet shows the days its token binds: ${sheet}`);
    await page.click('.dialog button.primary');
    await page.waitForSelector('.toast');
    await eventually('the leave is approved', async () => {
      const leave = (await odooRead(alpha, 'hr.leave', [], ['state']))[0];
      return leave.state === 'validate' || leave.state === 'validate1' || leave;
    });
  },
);

await scenario("assign offers only the row's own account and reassigns in Odoo", {}, async (page) => {
  await row(page, 'Plan the fair')
    .waitFor()
    .catch(async () => {
      await page.click('.group-head[aria-expanded="false"] >> nth=0');
    });
  await row(page, 'Stand-up').waitFor();
  const target = row(page, 'Task <img');
  await target.locator('.side-assign').click();
  await page.waitForSelector('.dialog .choice >> text=José Núñez');
  const names = await page.$$eval('.dialog .choice', (els) => els.map((e) => e.textContent.trim()));
  expect(!names.includes('Bea'), `Beta's people left out: ${names}`);
  expect(!(await page.$('.dialog .people-empty')), 'nothing said while people show');
  // A search that matches nobody says so, as the planner's does.
  await page.fill('.dialog input[type="search"]', 'zzz');
  await page.waitForSelector('.dialog .people-empty >> text=Nobody matches what you typed.');
  await page.fill('.dialog input[type="search"]', '');
  await page.click('.dialog .choice >> text=José Núñez');
  await page.waitForSelector('.undo-bar', { state: 'detached', timeout: 10_000 });
  const jose = await one(alpha, 'res.users', 'jose', ['id'], 'login');
  await eventually('the task is José’s', async () => {
    const task = (await odooRead(alpha, 'project.task', [['name', 'like', 'Task <img']], ['user_ids']))[0];
    return (Array.isArray(task.user_ids) && task.user_ids.includes(jose.id)) || task;
  });
});

await scenario('undo last reverts the last write in Odoo', {}, async (page) => {
  const button = page.locator('.undo-last');
  await button.waitFor();
  const label = await button.getAttribute('aria-label');
  expect(label.includes('Task <img'), `the undo names what it reverts: ${label}`);
  await button.click();
  const jose = await one(alpha, 'res.users', 'jose', ['id'], 'login');
  await eventually('the assignment is reverted', async () => {
    const task = (await odooRead(alpha, 'project.task', [['name', 'like', 'Task <img']], ['user_ids']))[0];
    return (Array.isArray(task.user_ids) && !task.user_ids.includes(jose.id)) || task;
  });
});

await scenario('from the keyboard: I cycles importance, D marks done in Odoo', {}, async (page) => {
  // Snoozed to tomorrow, the task waits in the folded later group.
  const later = page.locator('.group-head', { hasText: 'Later' });
  if ((await later.getAttribute('aria-expanded')) === 'false') await later.click();
  for (let i = 0; i < 15; i++) {
    await page.keyboard.press('ArrowDown');
    if (
      (
        await page
          .locator('.row.selected .title')
          .textContent()
          .catch(() => '')
      ).includes('Task <img')
    )
      break;
  }
  expect(
    (await page.locator('.row.selected .title').textContent()).includes('Task <img'),
    'the row is selected',
  );
  const before = (await calls()).filter((c) => c.cmd === 'set_importance').length;
  for (const key of ['i', 'i', 'i']) await page.keyboard.press(key);
  await eventually('three importance steps', async () => {
    const sent = (await calls())
      .filter((c) => c.cmd === 'set_importance')
      .slice(before)
      .map((c) => c.args.importance);
    return sent.join() === 'important,notimportant,unset' || sent;
  });
  // Down, then D once the Down is drawn but before the page's effects ran: D is for the row Down
  // selected.
  await page.keyboard.press('ArrowUp');
  await eventually(
    'Up left the row',
    async () =>
      !(
        await page
          .locator('.row.selected .title')
          .textContent()
          .catch(() => '')
      ).includes('Task <img'),
  );
  await page.evaluate(async () => {
    const press = (key) => document.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
    press('ArrowDown');
    for (let i = 0; i < 3; i++) await Promise.resolve();
    press('d');
  });
  await page.waitForSelector('.undo-bar >> text=Done: Task');
  await eventually('the task is done in Odoo', async () => {
    const task = (await odooRead(alpha, 'project.task', [['name', 'like', 'Task <img']], ['state']))[0];
    return task.state === '1_done' || task;
  });
});

await scenario(
  'a background reload waits behind the stale bar while the pointer is on the panel',
  { shot: 'stale-bar' },
  async (page) => {
    await row(page, 'Printer').waitFor();
    await page.hover('.river');
    const ticket = await one(alpha, 'helpdesk.ticket', 'Printer', ['id']);
    await odooWrite(alpha, 'helpdesk.ticket', [ticket.id], { name: 'Printer, renamed in Odoo' });
    await invoke('sync_now');
    await page.waitForSelector('.stale-bar');
    expect(!(await page.$('.title >> text=renamed in Odoo')), 'the rows under the pointer did not move');
    await page.mouse.move(1200, 700);
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    await page.waitForSelector('.title >> text=Printer, renamed in Odoo');
    expect(!(await page.$('.stale-bar')), 'the bar goes with the parked river');
  },
);

await scenario(
  'five minutes after the last sync the stale bar shows, and it syncs now',
  { clock: true },
  async (page) => {
    await row(page, 'Printer').waitFor();
    // Away from the panel, so that the reload the sync brings is applied, not parked.
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    const feeds = async () => (await calls()).filter((c) => c.cmd === 'rio_feed').length;
    const seen = await feeds();
    await invoke('sync_now');
    // The page reloads on "sync:done": from then on it knows when the last sync was.
    await eventually('the page heard the sync', async () => (await feeds()) > seen || 'no reload');
    await page.waitForSelector('.stale-bar', { state: 'detached' });
    await page.clock.runFor(31_000);
    expect(!(await page.$('.stale-bar')), 'fresh data shows no bar');
    // A busy machine may hand the page its "sync:done" within the 31 s just run, and the periodic
    // sync may run a round meanwhile: five minutes count from the last sync the page heard.
    for (let tries = 0; ; tries++) {
      const heard = await feeds();
      await page.clock.runFor(330_000);
      if (
        await page
          .locator('.stale-bar')
          .waitFor({ timeout: 5_000 })
          .then(
            () => true,
            () => false,
          )
      )
        break;
      expect(
        tries < 3 && (await feeds()) > heard,
        'the stale bar shows five minutes after the last sync the page heard',
      );
    }
    expect(
      (await page.getAttribute('.stale-bar', 'data-tip')) === 'Data older than 5 minutes',
      'its tooltip says why',
    );
    const syncs = async () => (await calls()).filter((c) => c.cmd === 'sync_now').length;
    const before = await syncs();
    await page.click('.stale-bar');
    await eventually('the bar asks for a sync', async () => (await syncs()) > before || 'no sync_now');
    // The click put the pointer on the panel: the synced river waits for it to leave.
    await page.mouse.move(1200, 700);
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    await page.waitForSelector('.stale-bar', { state: 'detached' });
  },
);

await scenario('Esc closes the panel and sends the held action at once', {}, async (page) => {
  const later = page.locator('.group-head', { hasText: 'Later' });
  if ((await later.getAttribute('aria-expanded')) === 'false') await later.click();
  await row(page, 'Plan the fair').locator('.check').click();
  await page.waitForSelector('.undo-bar >> text=Done: Plan the fair');
  const before = (await calls()).filter((c) => c.event?.event === 'panel:close').length;
  await page.keyboard.press('Escape');
  await eventually(
    'the task is done in Odoo',
    async () => (await one(alpha, 'project.task', 'Plan the fair', ['state'])).state === '1_done',
    3_000,
  );
  await eventually(
    'the panel asked to close',
    async () => (await calls()).filter((c) => c.event?.event === 'panel:close').length === before + 1,
  );
});

const shot = (page, name) => page.screenshot({ path: join(process.env.QV_E2E_SHOTS ?? dir, `${name}.png`) });
const paletteEntry = (page, cls) => page.locator(`.palette-entry.${cls}`);
async function choosePaletteEntry(page, cls) {
  await paletteEntry(page, cls).waitFor();
  for (let i = 0; i < 12 && (await paletteEntry(page, cls).getAttribute('aria-selected')) !== 'true'; i++)
    await page.keyboard.press('ArrowDown');
  expect((await paletteEntry(page, cls).getAttribute('aria-selected')) === 'true', `${cls} is selected`);
  await page.keyboard.press('Enter');
}

// Odoo holds the next call of `method` on `model`, then refuses it when released.
const holdThenRefuse = async (method, model, message) => {
  await odooExecute(alpha, 'fake.fault', 'hold', [{ method, model }]);
  await odooExecute(alpha, 'fake.fault', 'inject', [{ method, model, message }]);
};
const releaseOdoo = () => odooExecute(alpha, 'fake.fault', 'release', []);
const actionLineSays = (page, ...parts) =>
  eventually(`the action line says ${parts.join(' · ')}`, async () => {
    const lines = await page.locator('.action-error').allInnerTexts();
    return lines.some((l) => parts.every((p) => l.includes(p))) || lines;
  });

await scenario(
  'a note whose conversation closed before Odoo refused it is told with its text, which waits in the conversation',
  {},
  async (page) => {
    await holdThenRefuse('message_post', 'helpdesk.ticket', 'Notes are closed on this ticket');
    const before = (await runActions()).length;
    await row(page, 'Printer').locator('.side-conversation').click();
    await page.fill('.dialog textarea', 'Toner ordered');
    await page.click('.dialog button.primary');
    await eventually('the note is on its way', async () => (await runActions()).length > before);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.dialog', { state: 'detached' });
    await releaseOdoo();
    await actionLineSays(page, 'Toner ordered', 'Notes are closed on this ticket');
    await row(page, 'Printer').locator('.side-conversation').click();
    const kept = await page.inputValue('.dialog textarea');
    expect(kept === 'Toner ordered', `the text waits in the conversation: ${JSON.stringify(kept)}`);
    await page.keyboard.press('Escape');
  },
);

await scenario(
  'a palette creation whose palette closed before Odoo refused it is told with its text',
  {},
  async (page) => {
    await holdThenRefuse('create', 'project.task', 'No new tasks this week');
    await page.keyboard.press('Control+k');
    await page.keyboard.type('Renew the domain');
    const before = (await calls()).filter((c) => c.cmd === 'create_item').length;
    await choosePaletteEntry(page, 'create-task');
    await eventually(
      'the creation is on its way',
      async () => (await calls()).filter((c) => c.cmd === 'create_item').length > before,
    );
    await page.keyboard.press('Escape');
    await page.waitForSelector('.palette-query', { state: 'detached' });
    await releaseOdoo();
    await actionLineSays(page, 'Renew the domain', 'No new tasks this week');
    expect(
      !(await odooRead(alpha, 'project.task', [['name', 'like', 'Renew the domain']], ['id'])).length,
      'nothing created',
    );
  },
);

await scenario(
  'the palette creates a task in Odoo: an event parse stays a task, the project hint picks a project of that account by name',
  { shot: 'palette-create' },
  async (page) => {
    const tomorrow = new Date();
    tomorrow.setDate(tomorrow.getDate() + 1);
    await page.keyboard.press('Control+k');
    await page.keyboard.type('Reunión con el notario mañana #project');
    await paletteEntry(page, 'create-ticket').waitFor();
    expect(
      (await paletteEntry(page, 'create-task').textContent()).includes(
        'Task: Reunión con el notario mañana #project',
      ),
      'the entry shows the query',
    );
    const before = (await calls()).filter((c) => c.cmd === 'create_item').length;
    await choosePaletteEntry(page, 'create-task');
    await page.waitForSelector('.toast >> text=Created in Odoo');
    const sent = (await calls()).filter((c) => c.cmd === 'create_item').slice(before);
    expect(
      sent.length === 1 && sent[0].args.req.kind === 'task',
      `one create_item, a task: ${JSON.stringify(sent)}`,
    );
    expect(!(await page.$('.palette-query')), 'the palette closed');
    const project = (await odooRead(alpha, 'project.project', [['name', 'like', 'Project ']], ['id']))[0];
    await eventually('the task is in Alpha’s Odoo, in its project, due tomorrow', async () => {
      const task = (
        await odooRead(
          alpha,
          'project.task',
          [['name', 'like', 'con el notario']],
          ['name', 'project_id', 'date_deadline', 'user_ids'],
        )
      )[0];
      if (!task) return 'no task';
      return (
        (task.name === 'Reunión con el notario' &&
          Array.isArray(task.project_id) &&
          task.project_id[0] === project.id &&
          String(task.date_deadline).startsWith(isoDay(tomorrow))) ||
        task
      );
    });
    expect(
      !(await odooRead(beta, 'project.task', [['name', 'like', 'con el notario']], ['id'])).length,
      'nothing created in Beta',
    );
  },
);

await scenario(
  'the palette creates a task whose #project names no project: it says the task has none',
  {},
  async (page) => {
    await page.keyboard.press('Control+k');
    await page.keyboard.type('Buy the stamps #nosuchproject');
    await choosePaletteEntry(page, 'create-task');
    const toast = page.locator('.toast');
    await toast.waitFor();
    const text = (await toast.innerText()).trim();
    expect(
      text === 'Created in Odoo without a project: none is called “nosuchproject”. Buy the stamps',
      `says there is no project: ${JSON.stringify(text)}`,
    );
    await eventually('the task is in Odoo, without a project', async () => {
      const [task] = await odooRead(alpha, 'project.task', [['name', '=', 'Buy the stamps']], ['project_id']);
      return (task && task.project_id === false) || task || 'no task';
    });
  },
);

await scenario(
  'Odoo stopped: done is kept and said so, a create fails keeping its text; back, the replay writes once',
  { shot: 'odoo-stopped-queued' },
  async (page) => {
    const id = await odooCreate(alpha, 'project.task', {
      name: 'Call the bank',
      user_ids: [[6, 0, [alpha.uid]]],
      date_deadline: `${isoDay(new Date())} 12:00:00`,
    });
    await invoke('sync_now');
    await page.reload();
    await page.waitForSelector('body[data-ready="1"]');
    await row(page, 'Call the bank').waitFor();
    await whileAlphaIsUnreachable(async () => {
      await row(page, 'Call the bank').locator('.check').click();
      await page.waitForSelector('.undo-bar >> text=Done: Call the bank');
      await panelHides(page);
      await page.waitForSelector('.toast >> text=Odoo cannot be reached');
      expect(
        (await one(alpha, 'project.task', 'Call the bank', ['state'])).state !== '1_done',
        'nothing reached Odoo yet',
      );

      await page.keyboard.press('Control+k');
      await page.keyboard.type('Book the flights');
      await choosePaletteEntry(page, 'create-task');
      await page.waitForSelector('.palette-error');
      const kept = await page.inputValue('.palette-query');
      expect(kept === 'Book the flights', `the text stays: ${JSON.stringify(kept)}`);
      await shot(page, 'palette-create-failed');
      expect(
        !(await odooRead(alpha, 'project.task', [['name', 'like', 'Book the flights']], ['id'])).length,
        'nothing created',
      );
      await page.keyboard.press('Escape');
    });
    await eventually(
      'the replay marks the task done',
      async () => {
        await invoke('sync_now');
        return (await one(alpha, 'project.task', 'Call the bank', ['state'])).state === '1_done';
      },
      20_000,
    );
    await invoke('sync_now');
    const writes = (await odooRequests(odoo.child, requestLog)).filter(
      (r) =>
        r.account === 'Alpha' &&
        r.model === 'project.task' &&
        (r.method === 'write' || r.method.startsWith('action_')) &&
        [r.args[0]].flat().includes(id),
    );
    expect(writes.length === 1, `one write of the task: ${JSON.stringify(writes)}`);
  },
);

await scenario(
  'Odoo stopped: two kept actions Odoo then refuses are both told in the panel, each with its title and why',
  { shot: 'kept-refused' },
  async (page) => {
    const names = ['Renew the van insurance', 'Book the boiler service'];
    for (const name of names)
      await odooCreate(alpha, 'project.task', {
        name,
        user_ids: [[6, 0, [alpha.uid]]],
        date_deadline: `${isoDay(new Date())} 12:00:00`,
      });
    await invoke('sync_now');
    await page.reload();
    await page.waitForSelector('body[data-ready="1"]');
    for (const name of names) await row(page, name).waitFor();
    await whileAlphaIsUnreachable(async () => {
      for (const name of names) {
        await row(page, name).locator('.check').click();
        await page.waitForSelector(`.undo-bar >> text=Done: ${name}`);
      }
      await panelHides(page);
      await eventually('both kept', async () =>
        (await runActions()).filter((c) => c.args?.req?.action === 'done').length >= 2 ? true : 'not sent',
      );
      // Odoo refuses both writes once it is back.
      for (let i = 0; i < 2; i++)
        await odooExecute(alpha, 'fake.fault', 'inject', [
          { method: 'write', model: 'project.task', message: 'This task is locked.' },
        ]);
    });
    await invoke('sync_now');
    await eventually('two failures under the header', async () => {
      const lines = await page.locator('.action-error').allInnerTexts();
      return lines.length === 2 || lines;
    });
    const lines = (await page.locator('.action-error').allInnerTexts()).map((l) => l.trim());
    for (const [i, name] of names.entries()) {
      const said = lines.find((l) => l.includes(name));
      expect(
        said?.startsWith(`A kept action was not done in Odoo: Done · ${name}.`) &&
          said.includes('This task is locked.'),
        `the refusal of ${name}: ${JSON.stringify(lines)} (${i})`,
      );
    }
    // One click puts them away together.
    await page.locator('.action-error').first().click();
    await page.waitForSelector('.action-error', { state: 'detached' });
  },
);

await scenario(
  'Disconnect counts what it would drop, and a count that comes late is never another account’s',
  {},
  async (page) => {
    await odooCreate(alpha, 'project.task', {
      name: 'Water the plants',
      user_ids: [[6, 0, [alpha.uid]]],
      date_deadline: `${isoDay(new Date())} 12:00:00`,
    });
    await invoke('sync_now');
    await page.reload();
    await page.waitForSelector('body[data-ready="1"]');
    await row(page, 'Water the plants').waitFor();
    const ids = Object.fromEntries(
      (await invoke('list_instances')).map((c) => [c.label ?? c.company, c.instance]),
    );
    const [alphaId, betaId] = (await invoke('list_instances')).map((c) => c.instance);
    expect(alphaId && betaId, `two accounts: ${JSON.stringify(ids)}`);
    await whileAlphaIsUnreachable(async () => {
      await row(page, 'Water the plants').locator('.check').click();
      await page.waitForSelector('.undo-bar >> text=Done: Water the plants');
      await panelHides(page);
      await page.waitForSelector('.toast >> text=Odoo cannot be reached');
      // The first count is held on its way back until the other account's question is open.
      let release;
      const held = new Promise((r) => (release = r));
      const timer = setTimeout(() => release(), 20_000);
      let seen = 0;
      await page.route(url + 'invoke', async (route) => {
        const cmd = JSON.parse(route.request().postData() ?? '{}').cmd;
        if (cmd === 'kept_actions' && seen++ === 0) await held;
        await route.continue();
      });
      await page.click('.open-settings');
      const account = (id) => `[data-section="accounts"] [data-instance="${id}"]`;
      await page.waitForSelector(account(alphaId));
      await page.click(`${account(alphaId)} .disconnect`);
      await page.waitForSelector('.confirm-remove');
      await page.click('.confirm-remove .cancel');
      await page.click(`${account(betaId)} .disconnect`);
      await page.waitForSelector('.confirm-remove');
      // The page asked both: the first is still held on its way.
      await eventually('both counts asked', async () => (seen >= 2 ? true : `asked ${seen}`));
      release();
      clearTimeout(timer);
      await page.waitForTimeout(500);
      const question = (await page.locator('.confirm-remove').innerText()).trim();
      expect(
        !/kept for Odoo/.test(question),
        `Beta's question holds no count of Alpha's: ${JSON.stringify(question)}`,
      );
      await page.click('.confirm-remove .cancel');
      await page.click(`${account(alphaId)} .disconnect`);
      await eventually('Alpha counts its kept action', async () => {
        const q = (await page.locator('.confirm-remove').innerText()).trim();
        return q.includes('It has 1 action kept for Odoo that has not reached it yet') || q;
      });
      await page.click('.confirm-remove .cancel');
      await page.unroute(url + 'invoke');
      // A count that cannot be had is said, not left out: the kept action goes all the same.
      await page.route(url + 'invoke', async (route) => {
        const cmd = JSON.parse(route.request().postData() ?? '{}').cmd;
        if (cmd === 'kept_actions') await route.abort();
        else await route.continue();
      });
      await page.click(`${account(alphaId)} .disconnect`);
      await eventually('the question says the count failed', async () => {
        const q = (await page.locator('.confirm-remove').innerText()).trim();
        return q.includes('Its actions kept for Odoo could not be counted') || q;
      });
      await page.click('.confirm-remove .cancel');
      await page.unroute(url + 'invoke');
    });
    await eventually(
      'the kept done reaches Odoo',
      async () => {
        await invoke('sync_now');
        return (await one(alpha, 'project.task', 'Water the plants', ['state'])).state === '1_done';
      },
      20_000,
    );
  },
);

await scenario(
  'Odoo stopped: a note is kept, the dialog closes saying so; back, it reaches Odoo once',
  { locale: 'es-ES', shot: 'note-kept-es' },
  async (page) => {
    const id = await odooCreate(alpha, 'project.task', {
      name: 'Ring the notary',
      user_ids: [[6, 0, [alpha.uid]]],
      date_deadline: `${isoDay(new Date())} 12:00:00`,
    });
    await invoke('sync_now');
    await page.reload();
    await page.waitForSelector('body[data-ready="1"]');
    await row(page, 'Ring the notary').waitFor();
    const body = 'Llamé, vuelve el lunes';
    const notes = async () =>
      (
        await odooRead(
          alpha,
          'mail.message',
          [
            ['model', '=', 'project.task'],
            ['res_id', '=', id],
          ],
          ['body'],
        )
      ).filter((m) => m.body.includes(body));
    await whileAlphaIsUnreachable(async () => {
      await row(page, 'Ring the notary').locator('.side-conversation').click();
      await page.fill('.dialog textarea', body);
      await page.click('.dialog button.primary');
      await page.waitForSelector('.dialog', { state: 'detached' });
      const toast = (await page.textContent('.toast')).trim();
      expect(toast.startsWith('No se llega a Odoo: la nota queda guardada'), `the kept notice: ${toast}`);
      expect(!/queued/.test(toast), `no raw outcome: ${toast}`);
      expect(!(await notes()).length, 'nothing reached Odoo yet');
    });
    await eventually(
      'the replay posts the note',
      async () => {
        await invoke('sync_now');
        return (await notes()).length > 0;
      },
      20_000,
    );
    await invoke('sync_now');
    const posted = await notes();
    expect(posted.length === 1, `one note in Odoo: ${JSON.stringify(posted)}`);
  },
);

await scenario('an importance that cannot be stored (forced) is put back, and says why', {}, async (page) => {
  const mark = async () => /\bimp-(\w+)/.exec(await row(page, 'Printer').getAttribute('class'))[1];
  const before = await mark();
  await post('script', { set_importance: { error: { code: 'cache_failed', params: {}, text: 'disco' } } });
  try {
    await selectRow(page, 'Printer');
    await page.keyboard.press('i');
    await page.waitForSelector('.action-error');
    await eventually('the mark is back', async () => (await mark()) === before || (await mark()));
  } finally {
    await post('script', { set_importance: null });
  }
});

await scenario('a failed undo shows why, and the list reloads anyway', {}, async (page) => {
  const id = await odooCreate(alpha, 'project.task', {
    name: 'Water the plants',
    user_ids: [[6, 0, [alpha.uid]]],
    date_deadline: `${isoDay(new Date())} 12:00:00`,
  });
  await invoke('sync_now');
  await page.reload();
  await page.waitForSelector('body[data-ready="1"]');
  await row(page, 'Water the plants').locator('.side-assign').click();
  await page.click('.dialog .choice >> text=José Núñez');
  await panelHides(page);
  const jose = await one(alpha, 'res.users', 'jose', ['id'], 'login');
  await eventually('the task is José’s', async () =>
    (await odooRead(alpha, 'project.task', [['id', '=', id]], ['user_ids']))[0].user_ids.includes(jose.id),
  );
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await page.waitForSelector('.undo-last[aria-label*="Water the plants"]');
  // Someone deletes the task in Odoo before the undo.
  await odooExecute(alpha, 'project.task', 'unlink', [[id]]);
  const feeds = (await calls()).filter((c) => c.cmd === 'rio_feed').length;
  await page.click('.undo-last');
  await page.waitForSelector('.toast');
  const text = (await page.textContent('.toast')).trim();
  expect(text.length > 0 && !/\[\w+\]/.test(text), `the failure is said, mapped: ${text}`);
  await eventually(
    'the list reloads',
    async () => (await calls()).filter((c) => c.cmd === 'rio_feed').length > feeds,
  );
});

await scenario(
  'a typed key opens the palette, Backspace closes it; Esc closes the palette alone, a second Esc the panel',
  {},
  async (page) => {
    const closes = async () => (await calls()).filter((c) => c.event?.event === 'panel:close').length;
    const before = await closes();
    // A printable key that is no row key opens the palette with it; deleting it closes the palette.
    await page.keyboard.press('q');
    await page.waitForSelector('.palette-query');
    expect((await page.inputValue('.palette-query')) === 'q', 'the key starts the query');
    await page.keyboard.press('Backspace');
    await page.waitForSelector('.palette-query', { state: 'detached' });
    await page.keyboard.press('Control+k');
    await page.waitForSelector('.palette-query');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.palette-query', { state: 'detached' });
    await new Promise((r) => setTimeout(r, 500));
    expect((await closes()) === before, 'the first Esc only closed the palette');
    await page.keyboard.press('Escape');
    await eventually('the panel asked to close', async () => (await closes()) === before + 1);
  },
);

await scenario('T starts the timer in Odoo and the row counts; the palette stops it', {}, async (page) => {
  const id = await odooCreate(alpha, 'project.task', {
    name: 'Draft the budget',
    user_ids: [[6, 0, [alpha.uid]]],
    date_deadline: `${isoDay(new Date())} 12:00:00`,
  });
  await invoke('sync_now');
  await page.reload();
  await page.waitForSelector('body[data-ready="1"]');
  await selectRow(page, 'Draft the budget');
  await page.keyboard.press('t');
  await eventually(
    'the timer runs in Odoo',
    async () =>
      (await odooRead(alpha, 'project.task', [['id', '=', id]], ['is_timer_running']))[0].is_timer_running ===
      true,
  );
  const timer = row(page, 'Draft the budget').locator('.timer-run');
  await timer.waitFor();
  const first = await timer.textContent();
  expect(/^\d{2}:\d{2}$/.test(first), `mm:ss on the row: ${first}`);
  await eventually(
    'the row counts up',
    async () => (await timer.textContent()) !== first || (await timer.textContent()),
    4_000,
  );
  await shot(page, 'timer-running');
  await page.keyboard.press('Control+k');
  await choosePaletteEntry(page, 'action-timerStop');
  await eventually(
    'the timer stopped in Odoo',
    async () =>
      (await odooRead(alpha, 'project.task', [['id', '=', id]], ['is_timer_running']))[0].is_timer_running ===
      false,
  );
  await row(page, 'Draft the budget').locator('.timer-run').waitFor({ state: 'detached' });
});

await scenario('the panel asks for the timer only while one runs', {}, async (page) => {
  const id = await odooCreate(alpha, 'project.task', {
    name: 'Book the venue',
    user_ids: [[6, 0, [alpha.uid]]],
    date_deadline: `${isoDay(new Date())} 12:00:00`,
  });
  await invoke('sync_now');
  await page.reload();
  await page.waitForSelector('body[data-ready="1"]');
  const asked = async () => (await calls()).filter((c) => c.cmd === 'timer_state').length;
  const quiet = async (what) => {
    const before = await asked();
    await new Promise((r) => setTimeout(r, 2_500));
    expect((await asked()) === before, `${what}: ${(await asked()) - before} timer_state calls in 2.5 s`);
  };
  await eventually('the page asked once on showing', async () => (await asked()) > 0 || 'not asked');
  await quiet('no timer running');
  // Started from the row: the native side's "timer:changed" brings it to the row.
  await selectRow(page, 'Book the venue');
  await page.keyboard.press('t');
  const timer = row(page, 'Book the venue').locator('.timer-run');
  await timer.waitFor();
  const { uid } = await invoke('timer_state');
  const running = await asked();
  await eventually(
    'it is asked every second while it runs',
    async () => (await asked()) >= running + 2 || `${(await asked()) - running} calls`,
    5_000,
  );
  // Stopped from outside the page (as another window would): the row hears it and polling ends.
  await invoke('toggle_timer', { uid, title: 'Book the venue' });
  await timer.waitFor({ state: 'detached' });
  expect(
    (await odooRead(alpha, 'project.task', [['id', '=', id]], ['is_timer_running']))[0].is_timer_running ===
      false,
    'the timer stopped in Odoo',
  );
  await quiet('after the stop');
});

await scenario(
  'snooze to a day from the calendar, in the page’s language on a system in another',
  { locale: 'en-US', language: 'es', shot: 'snooze-calendar-es' },
  async (page) => {
    const id = await odooCreate(alpha, 'project.task', {
      name: 'Renew the passport',
      user_ids: [[6, 0, [alpha.uid]]],
      date_deadline: `${isoDay(new Date())} 12:00:00`,
    });
    await invoke('sync_now');
    await page.reload();
    await page.waitForSelector('body[data-ready="1"]');
    await row(page, 'Renew the passport').locator('.side-snooze').click();
    await page.click('.dialog .on-date');
    const today = new Date();
    const title = (d) => {
      const m = new Intl.DateTimeFormat('es', { month: 'long', year: 'numeric' }).format(d);
      return m[0].toUpperCase() + m.slice(1);
    };
    expect(
      (await page.textContent('.datepicker-title')) === title(today),
      `this month in Spanish: ${await page.textContent('.datepicker-title')}`,
    );
    const next = new Date(today.getFullYear(), today.getMonth() + 1, 10);
    await page.click('.datepicker-head button >> nth=1');
    expect((await page.textContent('.datepicker-title')) === title(next), 'next month in Spanish');
    const label = await page.getAttribute(`.day[data-day="${isoDay(next)}"]`, 'aria-label');
    expect(
      label ===
        new Intl.DateTimeFormat('es', {
          weekday: 'long',
          day: 'numeric',
          month: 'long',
          year: 'numeric',
        }).format(next),
      `the day's name in Spanish: ${label}`,
    );
    await shot(page, 'snooze-calendar-open-es');
    await page.click(`.day[data-day="${isoDay(next)}"]`);
    await page.waitForSelector('.undo-bar');
    await panelHides(page);
    await eventually('the deadline is that day in Odoo', async () => {
      const d = (await odooRead(alpha, 'project.task', [['id', '=', id]], ['date_deadline']))[0]
        .date_deadline;
      return String(d).startsWith(isoDay(next)) || d;
    });
  },
);

await scenario(
  'the header moves the panel and the end of the drag stores its place once, a mouse-up or the panel hiding; its buttons do not',
  {},
  async (page) => {
    const drags = async () => (await calls()).filter((c) => c.event?.event === 'panel:drag').length;
    const stores = async () => (await calls()).filter((c) => c.cmd === 'recordar_posicion_panel').length;
    const [dragsBefore, storesBefore] = [await drags(), await stores()];
    await page.click('.panel-head .search');
    await page.keyboard.press('Escape');
    await page.hover('.panel-head h1');
    await page.mouse.down({ button: 'right' });
    await page.mouse.up({ button: 'right' });
    expect((await drags()) === dragsBefore, 'neither a button nor the right button drags');
    await page.mouse.down();
    await eventually(
      'the window is handed to the window manager',
      async () => (await drags()) === dragsBefore + 1 || (await drags()),
    );
    expect((await stores()) === storesBefore, 'nothing stored while the button is down');
    await page.mouse.move(40, 300, { steps: 4 });
    await page.mouse.up();
    await eventually(
      'the place is stored once',
      async () => (await stores()) === storesBefore + 1 || (await stores()),
    );
    await page.mouse.click(40, 300);
    await new Promise((r) => setTimeout(r, 300));
    expect((await stores()) === storesBefore + 1, 'a later click stores nothing more');
    // The window manager keeps the drag's release: a click into another window hides the panel
    // before any mouse-up reaches it.
    await page.hover('.panel-head h1');
    await page.mouse.down();
    await eventually('a second drag', async () => (await drags()) === dragsBefore + 2 || (await drags()));
    await panelHides(page);
    await eventually(
      'the place is stored when the panel hides',
      async () => (await stores()) === storesBefore + 2 || (await stores()),
    );
    await page.mouse.up();
    await page.mouse.click(40, 300);
    await new Promise((r) => setTimeout(r, 300));
    expect((await stores()) === storesBefore + 2, 'the next clicks store nothing more');
  },
);

await scenario(
  'the update banner: offered by the updater, a failure said, a system package (forced) sent to its tool',
  { locale: 'es-ES', scheme: 'light' },
  async (page) => {
    await post('event', { event: 'update:available', payload: { hay: true, version: '9.9.9', notas: null } });
    await page.waitForSelector('.update-banner >> text=9.9.9');
    // This host has no updater to install with: the real answer is a failure.
    await page.click('.update-install');
    await page.waitForSelector('.update-error >> text=No se pudo actualizar');
    // A refused check says why, as the updater gives it.
    await post('script', {
      install_update: {
        error: {
          code: 'update_failed',
          params: { cause: { code: 'update_server', params: { status: 503 } } },
          text: 'https://x: el servidor respondió 503',
        },
      },
    });
    await page.click('.update-install');
    await page.waitForSelector(
      '.update-error >> text="No se pudo actualizar (el servidor de actualizaciones respondió con el error 503). Se volverá a intentar más tarde."',
    );
    // The new program does not start, so nothing is installed (forced: this host installs nothing): the
    // banner says so and stays, this version running on.
    await post('script', {
      install_update: {
        error: {
          code: 'update_no_start',
          params: {},
          text: 'la nueva versión no arranca: terminó con el estado 127',
        },
      },
    });
    await page.click('.update-install');
    await page.waitForSelector(
      '.update-error >> text="La actualización no se instaló: la nueva versión no arranca. Esta versión sigue en marcha."',
    );
    expect(!!(await page.$('.update-banner >> text=9.9.9')), 'the banner stays, this version runs on');
    await post('script', {
      install_update: {
        error: { code: 'update_system_package', params: {}, text: 'actualizar_con_el_sistema' },
      },
    });
    await page.click('.update-install');
    await page.waitForSelector('.update-error.system-package');
    await shot(page, 'update-banner-system-package-es');
    expect(!(await page.$('.update-install')), 'no in-place update for a system package');
    await post('script', { install_update: null });
    await page.click('.update-later');
    await page.waitForSelector('.update-banner', { state: 'detached' });
  },
);

await scenario(
  'an install still under way past the wait for other commands is not called failed (held)',
  { clock: true },
  async (page) => {
    await post('event', { event: 'update:available', payload: { hay: true, version: '9.9.9', notas: null } });
    await page.waitForSelector('.update-banner >> text=9.9.9');
    // A slow download: the install answers only when let go.
    await post('script', { install_update: { hold: true } });
    await page.click('.update-install');
    await page.waitForSelector('.update-install:disabled >> text=Updating');
    // Longer than the page waits for any other command.
    await page.clock.runFor(200_000);
    expect(!(await page.$('.update-error')), 'a failure shown while the install still runs');
    expect(await page.isDisabled('.update-install'), 'the banner no longer says it is updating');
    // This host has no updater: once let go, the real answer is a failure, and it is said.
    await post('release', { cmd: 'install_update' });
    await page.waitForSelector('.update-error >> text=Could not update');
    await post('script', { install_update: null });
  },
);

// Screenshots kept as build artifacts: the panel, its palette, the settings and the first start
// (a host over an empty data folder), in both languages and both themes, at the panel's own size.
{
  const empty = await startHost(hostPath, ['--data', join(dir, 'empty'), '--memory-keys']);
  const emptyApi = hostApi(empty.url);
  try {
    for (const language of ['en', 'es']) {
      for (const scheme of ['dark', 'light']) {
        const name = `${language}-${scheme}`;
        await scenario(
          `looks: ${name}`,
          { locale: language === 'es' ? 'es-ES' : 'en-US', scheme, viewport: { width: 382, height: 560 } },
          async (page) => {
            await shot(page, `look-panel-${name}`);
            await page.keyboard.press('Control+k');
            await page.keyboard.type(language === 'es' ? 'informe' : 'report');
            await shot(page, `look-palette-${name}`);
            await page.keyboard.press('Escape');
            await page.click('.open-settings');
            await page.waitForSelector('[data-screen="settings"]');
            await shot(page, `look-settings-${name}`);
            await page.keyboard.press('Escape');
            await emptyApi.invoke('set_language', { preference: language === 'es' ? 'es' : 'system' });
            await page.goto(empty.url + 'index.html');
            await page.waitForSelector('.empty-notConnected .connect-first');
            await shot(page, `look-welcome-${name}`);
            // A short list leaves the footer at the window's bottom edge.
            const foot = await page.locator('.panel-foot').boundingBox();
            expect(
              Math.abs(foot.y + foot.height - 560) <= 1,
              `the footer ends at the bottom edge: ${foot.y + foot.height}`,
            );
          },
        );
      }
    }
  } finally {
    empty.child.kill();
  }
}

await browser.close();
await alphaRelay.close();
host.child.kill();
odoo.child.kill();
console.log(failures ? `action tests: ${failures} failed` : 'action tests: all passed');
process.exit(failures ? 1 : 0);
