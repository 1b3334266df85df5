// Browser scenarios of the panel's surface against the real dispatcher and the fake Odoo program:
// the follow-up view, folded and dormant rows, where a snooze lands, the header at the window's
// own width in both languages, and the quadrant from a row. Each is taken from the page and
// checked in the fake Odoo's records, or read back through the application's own commands; the
// hint line of a panel with nothing connected is looked at on a second host, over an empty folder.
// Usage: node e2e/panel.mjs <web_host> <chromium> <fake_odoo_server>
import { join } from 'node:path';
import {
  connectAll,
  eventually,
  expect,
  launch,
  odooExecute,
  report,
  row,
  selectRow,
  startHost,
  startRun,
  odooRead as harnessRead,
} from './harness.mjs';

const { hostPath, chromiumPath, dir, odoo, host, accounts, url, post, calls, invoke, countOf } =
  await startRun('panel.mjs', 'panel');

await connectAll(invoke, accounts);
const [alpha, beta] = accounts;

// Archived records too: a closed record is often what a scenario looks for.
const odooRead = (account, model, domain, fields) =>
  harnessRead(account, model, domain, fields, { active_test: false });
const odooCreate = (account, model, values) => odooExecute(account, model, 'create', [values]);
const isoDay = (d) =>
  `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
const today = `${isoDay(new Date())} 12:00:00`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Two identical tasks of Ana's fold into one row; one task of José's for the follow-up view.
const jose = (await odooRead(alpha, 'res.users', [['login', '=', 'jose']], ['id']))[0].id;
const plumber = [];
for (let i = 0; i < 2; i++)
  plumber.push(
    await odooCreate(alpha, 'project.task', {
      name: 'Call the plumber',
      user_ids: [[6, 0, [alpha.uid]]],
      date_deadline: today,
    }),
  );
const joseTask = await odooCreate(alpha, 'project.task', {
  name: 'Order the banners',
  user_ids: [[6, 0, [jose]]],
  date_deadline: today,
});
// A task of today's that a snooze takes to later, and one of José's that a snooze takes there too.
await odooCreate(alpha, 'project.task', {
  name: 'Book the hall',
  user_ids: [[6, 0, [alpha.uid]]],
  date_deadline: today,
});
await odooCreate(alpha, 'project.task', {
  name: 'Print the flyers',
  user_ids: [[6, 0, [jose]]],
  date_deadline: today,
});
// José's task whose follow-up note Odoo will refuse.
const banners = await odooCreate(alpha, 'project.task', {
  name: 'Hang the banners',
  user_ids: [[6, 0, [jose]]],
  date_deadline: today,
});
// A second copy of Beta's dormant task, written as long ago: the dormant row stands for two.
const longAgo = new Date(Date.now() - 60 * 86_400_000);
await odooCreate(beta, 'project.task', {
  name: 'Archive the old deeds',
  user_ids: [[6, 0, [beta.uid]]],
  date_deadline: `${isoDay(longAgo)} 12:00:00`,
  write_date: `${isoDay(longAgo)} 12:00:00`,
});
await invoke('sync_now');

// Waits in the follow-up view until a colleague's item shows, asking for a round meanwhile.
const colleagueRow = (page, title) =>
  eventually(
    "the colleague's task shows",
    async () => {
      if (await row(page, title).count()) return true;
      await invoke('sync_follow').catch(() => {});
      await page.click('.view-switch .view-hoy');
      await page.click('.view-switch .view-seguimiento');
      return false;
    },
    30_000,
  );

// Follows José on Alpha, shows the panel again (which reads the follow-up state) and opens the
// follow-up view at the colleague's row `title`.
async function openFollowAt(page, title) {
  await invoke('set_follow', {
    instance: alpha.instance,
    ajuste: { activo: true, personas: [jose], delegado: false, sin_responsable: false },
  });
  await post('event', { event: 'panel:shown', payload: null });
  await page.waitForSelector('.view-switch');
  await page.click('.view-switch .view-seguimiento');
  await colleagueRow(page, title);
}

const browser = await launch(chromiumPath);
let failures = 0;
async function scenario(name, options, body) {
  if (process.env.QV_E2E_ONLY && !new RegExp(process.env.QV_E2E_ONLY).test(name)) return;
  const context = await browser.newContext({
    locale: options.locale ?? 'en-US',
    colorScheme: 'light',
    ...(options.viewport ? { viewport: options.viewport } : {}),
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  failures += await report(
    name,
    context,
    async () => {
      await invoke('set_language', { preference: options.language ?? 'system' });
      await page.goto((options.base ?? url) + 'index.html');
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

await scenario(
  'identical tasks show as one row with × 2; done covers both in Odoo',
  { shot: 'panel-folded' },
  async (page) => {
    const plumberRow = row(page, 'Call the plumber');
    await plumberRow.first().waitFor();
    expect(
      (await plumberRow.count()) === 1,
      `one row while the fold is closed, got ${await plumberRow.count()}`,
    );
    const sign = plumberRow.locator('.fold-sign');
    expect((await sign.textContent()) === '× 2', `the sign reads × 2: ${await sign.textContent()}`);
    expect(
      (await sign.getAttribute('aria-label')) === '2 identical items',
      `the sign's label counts what it reads: ${await sign.getAttribute('aria-label')}`,
    );
    await sign.click();
    await page.waitForSelector('.row.folded-copy');
    expect((await plumberRow.count()) === 2, 'the open fold shows the copy');
    // The keys reach the folded copy: Down from the row lands on it.
    await plumberRow.first().click({ position: { x: 200, y: 10 } });
    await page.keyboard.press('ArrowDown');
    expect(
      (await page.getAttribute('.row.folded-copy', 'aria-selected')) === 'true',
      'Down selects the folded copy',
    );
    await sign.click();
    await page.waitForSelector('.row.folded-copy', { state: 'detached' });
    await plumberRow.first().locator('.check').click();
    await page.waitForSelector('.undo-bar >> text=2 done: Call the plumber');
    await page.waitForSelector('.undo-bar', { state: 'detached', timeout: 10_000 });
    await eventually('both tasks are done in Odoo', async () => {
      const tasks = await odooRead(alpha, 'project.task', [['id', 'in', plumber]], ['state']);
      return (tasks.length === 2 && tasks.every((t) => t.state === '1_done')) || tasks;
    });
  },
);

await scenario('a quadrant chosen from a row is what the planner reads', {}, async (page) => {
  // Later starts collapsed: its header opens it.
  await page.click('.group[data-group="later"] .group-head[aria-expanded="false"]');
  const fair = row(page, 'Plan the fair');
  await fair.waitFor();
  await fair.locator('.side-quadrant').click();
  await page.click('.dialog .choice.q-schedule');
  await page.waitForSelector('.dialog', { state: 'detached' });
  await eventually('planner_feed reads schedule', async () => {
    const rows = (await invoke('planner_feed', { tzOffsetSecs: -new Date().getTimezoneOffset() * 60 })).rows;
    const r = rows.find((x) => x.title === 'Plan the fair' && x.instance === alpha.instance);
    return r?.quadrant === 'schedule' || r;
  });
});

await scenario(
  "follow-up on: a note on a colleague's item from the follow-up view, signed in Odoo",
  { shot: 'panel-follow' },
  async (page) => {
    expect((await page.locator('.view-switch').count()) === 0, 'no view switch while follow-up is off');
    await invoke('set_follow', {
      instance: alpha.instance,
      ajuste: { activo: true, personas: [jose], delegado: false, sin_responsable: false },
    });
    // Showing the panel looks at the follow-up state again: the switch appears without a restart.
    await post('event', { event: 'panel:shown', payload: null });
    await page.waitForSelector('.view-switch');
    const syncs = await countOf('sync_follow');
    await page.click('.view-switch .view-seguimiento');
    await page.waitForSelector('.follow-scope >> text=You only see what Odoo lets you see.');
    await eventually(
      'opening the view asks for one follow-up round',
      async () => (await countOf('sync_follow')) === syncs + 1 || (await countOf('sync_follow')) - syncs,
    );
    await colleagueRow(page, 'Order the banners');
    const banners = row(page, 'Order the banners');
    expect(
      (await banners.locator('.side-quadrant').count()) === 0,
      'no quadrant button in the follow-up view',
    );
    expect(
      (await banners.locator('.assignee').textContent()).includes('José Núñez'),
      'the assignee is named',
    );
    await banners.locator('.side-conversation').click();
    await page.fill('.dialog textarea', 'Banners ordered for Friday');
    await page.click('.dialog button.primary');
    await page.waitForSelector('.dialog', { state: 'detached' });
    await eventually("the note is on the colleague's task in Odoo", async () => {
      const notes = await odooRead(
        alpha,
        'mail.message',
        [
          ['model', '=', 'project.task'],
          ['res_id', '=', joseTask],
        ],
        ['body'],
      );
      return notes.some((m) => m.body.includes('Banners ordered for Friday')) || notes;
    });
  },
);

await scenario(
  'a follow-up refresh Odoo refuses is named in the view, over the rows it had; the next one clears it',
  { shot: 'panel-follow-failed' },
  async (page) => {
    await openFollowAt(page, 'Order the banners');
    expect(!(await page.$('.follow-failed')), 'no failure before');
    await odooExecute(alpha, 'fake.fault', 'inject', [
      { method: 'search_read', model: 'project.task', message: 'You may not read these tasks.' },
    ]);
    await invoke('sync_follow');
    const line = page.locator('.follow-failed');
    await line.waitFor();
    const text = (await line.innerText()).trim();
    expect(
      text.startsWith('The work you follow could not be refreshed: Your Odoo user may not do this.'),
      `the failure and its reason: ${JSON.stringify(text)}`,
    );
    expect(!/Fetching the work you follow/.test(await page.innerText('.river')), 'no fetching line');
    expect((await row(page, 'Order the banners').count()) === 1, 'the last rows stay');
    await invoke('sync_follow');
    await line.waitFor({ state: 'detached' });
  },
);

// Words of the native side's Spanish that an English page must never show.
const SPANISH =
  /[¿¡]|\b(sin|conexión|esta|este|esa|ese|pendiente|instancia|registro|puede|acción|nota|seguimiento|hizo|deshizo|temporizador|equipo|ninguna|hay|no se)\b/i;

await scenario(
  "in English: a colleague's done whose follow-up note Odoo refuses is put back, and says why",
  {},
  async (page) => {
    await openFollowAt(page, 'Hang the banners');
    const stateBefore = (await odooRead(alpha, 'project.task', [['id', '=', banners]], ['state']))[0].state;
    await odooExecute(alpha, 'fake.fault', 'inject', [
      { method: 'message_post', model: 'project.task', message: 'You may not post on this task.' },
    ]);
    await row(page, 'Hang the banners').locator('.check').click();
    await page.waitForSelector('.undo-bar.failed', { timeout: 15_000 });
    const text = (await page.locator('.undo-bar.failed .undo-text').innerText()).trim();
    expect(
      text ===
        'Could not save: The follow-up note could not be left (your Odoo user may not do this), so the action was undone. The record is as it was.\nYou may not post on this task.',
      `the failure, in English with Odoo's words below: ${JSON.stringify(text)}`,
    );
    expect(!SPANISH.test(text), `no Spanish: ${text}`);
    const after = (await odooRead(alpha, 'project.task', [['id', '=', banners]], ['state']))[0];
    expect(after.state === stateBefore, `the task is as it was in Odoo: ${JSON.stringify(after)}`);
    const notes = await odooRead(
      alpha,
      'mail.message',
      [
        ['model', '=', 'project.task'],
        ['res_id', '=', banners],
      ],
      ['body'],
    );
    expect(!notes.some((m) => /Quorvalen/.test(m.body)), 'no follow-up note was left');
  },
);

await scenario('in English: a timer Odoo will not start says why', {}, async (page) => {
  // Support keeps no timesheets now: Odoo answers the start and starts nothing, as Odoo does.
  const [team] = await odooRead(alpha, 'helpdesk.team', [['name', '=', 'Support']], ['id']);
  await odooExecute(alpha, 'helpdesk.team', 'write', [[team.id], { use_helpdesk_timesheet: false }]);
  try {
    await selectRow(page, 'Printer');
    await page.keyboard.press('t');
    const error = page.locator('.action-error');
    await error.waitFor({ timeout: 15_000 });
    const text = (await error.innerText()).trim();
    expect(
      text === 'This ticket has no timer: its team does not use timesheets.',
      `the refusal in English: ${JSON.stringify(text)}`,
    );
    expect(!SPANISH.test(text), `no Spanish: ${text}`);
    const [ticket] = await odooRead(
      alpha,
      'helpdesk.ticket',
      [['name', '=', 'Printer']],
      ['is_timer_running'],
    );
    expect(ticket.is_timer_running === false, 'no timer runs in Odoo');
    expect(!(await invoke('timer_state')).uid, 'no timer is shown as running');
  } finally {
    await odooExecute(alpha, 'helpdesk.team', 'write', [[team.id], { use_helpdesk_timesheet: true }]);
  }
});

await scenario('a snoozed task lands in its group, opened, and is highlighted there', {}, async (page) => {
  const report = row(page, 'Write the report');
  await report.locator('.side-snooze').click();
  // The first choice is tomorrow: the task moves from today to later, a group closed by default.
  // The row may land as soon as the held snooze is sent: looked for from the choice on, and read
  // while the highlight lasts (2.6 s), row and group in one look. Polled from here: the page's
  // content policy forbids the evaluation waitForFunction uses.
  let landed = null;
  let pending = true;
  const landing = eventually(
    'the snoozed task lands in the later group',
    async () => {
      landed = await page.evaluate(() => {
        const row = document.querySelector('.group[data-group="later"] .row.landed');
        const head = document.querySelector('.group[data-group="later"] .group-head');
        return (
          row && {
            title: row.querySelector('.title')?.textContent,
            open: head?.getAttribute('aria-expanded'),
          }
        );
      });
      return landed !== null;
    },
    60_000,
  ).finally(() => {
    pending = false;
  });
  landing.catch(() => {}); // awaited below; not unhandled meanwhile
  await page.click('.dialog .choice >> nth=0');
  await page.waitForSelector('.undo-bar', { state: 'detached', timeout: 10_000 });
  // The next sync brings the new date; showing the panel applies it at once.
  if (pending) {
    await invoke('sync_now');
    await post('event', { event: 'panel:shown', payload: null });
  }
  await landing;
  expect(landed.open === 'true', 'its group is open');
  expect(landed.title === 'Write the report', `the landed row is the snoozed one: ${landed.title}`);
});

await scenario(
  'a snooze undone within 5 s does not land: no group opens, no row is highlighted',
  {},
  async (page) => {
    const hall = row(page, 'Book the hall');
    await hall.locator('.side-snooze').click();
    await page.click('.dialog .choice >> nth=0');
    await page.click('.undo-bar button.undo');
    await page.waitForSelector('.undo-bar', { state: 'detached' });
    // The next reload brings the item, still where it was.
    const feeds = await countOf('rio_feed');
    await post('event', { event: 'panel:shown', payload: null });
    await eventually('showing the panel reloads the river', async () => (await countOf('rio_feed')) > feeds);
    for (let i = 0; i < 10; i++) {
      expect((await page.locator('.row.landed').count()) === 0, 'no row is highlighted as landed');
      await sleep(200);
    }
    expect(
      (await hall.count()) === 1 &&
        (await page.locator('.group[data-group="today"]').filter({ has: hall }).count()) === 1,
      "the task is still today's",
    );
    expect(
      (await page.getAttribute('.group[data-group="later"] .group-head', 'aria-expanded')) === 'false',
      'later stays closed',
    );
  },
);

await scenario(
  "a colleague's row: I does nothing; a snooze there lands in its group, highlighted",
  {},
  async (page) => {
    await page.waitForSelector('.view-switch');
    await page.click('.view-switch .view-seguimiento');
    await colleagueRow(page, 'Print the flyers');
    await selectRow(page, 'Print the flyers');
    // I is a row key there, one the follow-up view does not take: it neither marks nor opens the palette.
    const marks = await countOf('set_importance');
    await page.keyboard.press('i');
    await sleep(500);
    expect((await page.locator('.palette-query').count()) === 0, 'I does not open the palette');
    expect((await countOf('set_importance')) === marks, "no importance is set on a colleague's item");
    // Tomorrow takes it to later, closed by default: it opens there, highlighted while it lasts.
    let landed = null;
    const landing = eventually(
      "the snoozed task lands in the follow-up view's later group",
      async () => {
        landed = await page.evaluate(() => {
          const row = document.querySelector('.river.follow .group[data-group="later"] .row.landed');
          const head = document.querySelector('.river.follow .group[data-group="later"] .group-head');
          return (
            row && {
              title: row.querySelector('.title')?.textContent,
              open: head?.getAttribute('aria-expanded'),
            }
          );
        });
        return landed !== null;
      },
      30_000,
    );
    landing.catch(() => {}); // awaited below; not unhandled meanwhile
    await row(page, 'Print the flyers').locator('.side-snooze').click();
    await page.click('.dialog .choice >> nth=0');
    await landing;
    expect(
      landed.open === 'true' && landed.title === 'Print the flyers',
      `the snoozed row, its group open: ${JSON.stringify(landed)}`,
    );
  },
);

await scenario(
  "with follow-up on, a round's end does not move the rows under the pointer",
  {},
  async (page) => {
    await page.waitForSelector('.view-switch');
    await row(page, 'Printer').waitFor();
    const [ticket] = await odooRead(alpha, 'helpdesk.ticket', [['name', '=', 'Printer']], ['id']);
    const rename = (name) => odooExecute(alpha, 'helpdesk.ticket', 'write', [[ticket.id], { name }]);
    // In the follow-up view the river is not on screen: a background load there holds nothing back.
    await page.click('.view-switch .view-seguimiento');
    await page.hover('.river');
    await rename('Printer, renamed in Odoo');
    let feeds = await countOf('rio_feed');
    await invoke('sync_now');
    await eventually("the sync's end reads the river", async () => (await countOf('rio_feed')) > feeds);
    await sleep(500);
    expect((await page.locator('.stale-bar').count()) === 0, 'no stale bar over the follow-up view');
    await page.click('.view-switch .view-hoy');
    await page.waitForSelector('.title >> text=Printer, renamed in Odoo');
    // The river under the pointer: a sync parks its change, and a follow-up round's end keeps it parked.
    await page.hover('.river');
    await rename('Printer, renamed twice');
    await invoke('sync_now');
    await page.waitForSelector('.stale-bar');
    feeds = await countOf('rio_feed');
    await post('event', { event: 'follow:done', payload: null });
    await eventually("the round's end reads the river", async () => (await countOf('rio_feed')) > feeds);
    await sleep(500);
    expect(
      (await page.locator('.title', { hasText: 'renamed twice' }).count()) === 0,
      'the rows under the pointer did not change',
    );
    expect((await page.locator('.stale-bar').count()) === 1, 'the stale bar stays');
    await page.mouse.move(1200, 700);
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    await page.waitForSelector('.title >> text=Printer, renamed twice');
  },
);

for (const [language, locale] of [
  ['en', 'en-US'],
  ['es', 'es-ES'],
]) {
  await scenario(
    `${language}: in the 382 px window the header holds the switch and every button, Filters third`,
    {
      language,
      locale,
      viewport: { width: 382, height: 560 },
      shot: `panel-head-${language}`,
    },
    async (page) => {
      await page.waitForSelector('.view-switch');
      await page.waitForSelector('.undo-last');
      const order = await page.$$eval('.panel-head .head-buttons > button', (els) =>
        els.map((e) => e.classList[1]),
      );
      expect(
        JSON.stringify(order) ===
          JSON.stringify([
            'new-task',
            'search',
            'filter-button',
            'plan',
            'sync',
            'undo-last',
            'open-settings',
          ]),
        `the buttons' order: ${order}`,
      );
      const boxes = await page.$$eval('.panel-head button, .panel-head .view-switch', (els) =>
        els.map((e) => {
          const r = e.getBoundingClientRect();
          return {
            what: e.className,
            left: r.left,
            right: r.right,
            top: r.top,
            bottom: r.bottom,
            width: r.width,
          };
        }),
      );
      expect(
        boxes.length === 10,
        `the switch, its two buttons and seven buttons: ${boxes.map((b) => b.what)}`,
      );
      const window = await page.evaluate(() => ({
        width: document.documentElement.clientWidth,
        height: window.innerHeight,
      }));
      for (const b of boxes) {
        expect(
          b.width > 0 && b.left >= 0 && b.right <= window.width && b.top >= 0 && b.bottom <= window.height,
          `${b.what} inside the ${window.width} px window: ${JSON.stringify(b)}`,
        );
      }
    },
  );
}

await scenario(
  'a dormant row stands for its copies without a sign that would open nothing',
  {},
  async (page) => {
    const feed = await invoke('rio_feed', {
      tzOffsetSecs: -new Date().getTimezoneOffset() * 60,
      kinds: [],
      instances: null,
      companies: null,
    });
    const deeds = feed.dormant?.rows.find((r) => r.title === 'Archive the old deeds');
    expect(deeds?.folded?.length === 1, `the dormant row folds its copy: ${JSON.stringify(feed.dormant)}`);
    await page.click('.dormant-toggle');
    const dormantRow = page.locator('.dormant .row', {
      has: page.locator('.title', { hasText: 'Archive the old deeds' }),
    });
    await dormantRow.waitFor();
    expect((await dormantRow.count()) === 1, 'one row for both copies');
    expect((await page.locator('.dormant .fold-sign').count()) === 0, 'no fold sign in the dormant block');
  },
);

await scenario('a double click opens the row in Odoo', {}, async (page) => {
  const deal = row(page, 'Acme deal');
  await deal.waitFor();
  const before = (await calls()).filter((c) => c.cmd === 'run_action').length;
  await deal.locator('.title').dblclick();
  await eventually('a double click runs open on the row', async () => {
    const opened = (await calls()).filter((c) => c.cmd === 'run_action').slice(before);
    return (
      opened.some((c) => c.args.req.action === 'open' && c.args.req.uid === opened[0]?.args.req.uid) || opened
    );
  });
  const uid = await deal.getAttribute('data-uid');
  const sent = (await calls()).filter((c) => c.cmd === 'run_action').slice(before);
  expect(
    sent.length === 1 && sent[0].args.req.uid === uid && sent[0].args.req.action === 'open',
    `one open for the deal: ${JSON.stringify(sent.map((c) => c.args))}`,
  );
});

await scenario(
  'keys: a collapsed group drops the selection; Up from the first row wraps to the last, scrolled into view',
  {},
  async (page) => {
    for (let i = 0; i < 40; i++)
      await odooCreate(alpha, 'project.task', {
        name: `Label box ${String(i).padStart(2, '0')}`,
        user_ids: [[6, 0, [alpha.uid]]],
        date_deadline: today,
      });
    await invoke('sync_now');
    await page.reload();
    await page.waitForSelector('body[data-ready="1"]');
    await page.waitForSelector('.group-head.hot');
    await page.keyboard.press('ArrowDown');
    await page.waitForSelector('.row.selected');
    await page.click('.group-head.hot');
    expect((await page.locator('.row.selected').count()) === 0, 'collapsing a group clears the selection');
    await page.click('.group-head.hot');
    await page.keyboard.press('ArrowDown');
    const first = await page.$$eval('.window .row', (rows) => rows[0]?.getAttribute('data-uid'));
    expect(
      (await page.getAttribute('.row.selected', 'data-uid')) === first,
      'Down with nothing selected selects the first row',
    );
    await page.keyboard.press('ArrowUp');
    const last = page.locator('.row.selected');
    await last.waitFor({ timeout: 3_000 });
    const [box, river] = [await last.boundingBox(), await page.locator('main.river').boundingBox()];
    expect(
      box && river && box.y >= river.y - 1 && box.y + box.height <= river.y + river.height + 1,
      `the wrapped-to row is in view: ${JSON.stringify({ box, river })}`,
    );
    const uids = await page.$$eval('.window .row', (rows) => rows.map((r) => r.getAttribute('data-uid')));
    const chosen = await last.getAttribute('data-uid');
    expect(
      uids[uids.length - 1] === chosen,
      `the last row is the one selected: ${chosen} of ${uids.slice(-3)}`,
    );
  },
);

await scenario(
  'a long river shows its first rows at once, then every row, each group counted whole',
  {},
  async (page) => {
    // More rows in one group than the panel's first sight holds.
    for (let i = 0; i < 60; i++)
      await odooCreate(alpha, 'project.task', {
        name: `Shelf ${String(i).padStart(2, '0')}`,
        user_ids: [[6, 0, [alpha.uid]]],
        date_deadline: today,
      });
    await invoke('sync_now');
    const whole = await invoke('rio_feed', {
      tzOffsetSecs: -new Date().getTimezoneOffset() * 60,
      kinds: [],
      instances: null,
      companies: null,
    });
    const long = whole.groups.reduce((a, b) => (b.rows.length > a.rows.length ? b : a));
    expect(
      long.rows.length > 50,
      `a group longer than the first sight: ${whole.groups.map((g) => g.rows.length)}`,
    );
    // The most rows a first sight could hold; a background sync may still move a row or two.
    const firstSight = whole.groups.reduce((n, g) => n + Math.min(g.rows.length, 50), 0);
    await page.reload();
    await page.waitForSelector('body[data-ready="1"]');
    const head = page.locator(`.group[data-group="${long.key}"] .group-head .count`);
    expect(
      (await head.textContent()) === String(long.count ?? long.rows.length),
      `the long group counted whole: ${await head.textContent()}`,
    );
    await eventually('the river holds more rows than a first sight', async () => {
      const rows = Number(await page.getAttribute('main.river', 'data-rows'));
      return rows > firstSight || `${rows} rows`;
    });
    // A row from past the first sight is there to scroll to: down a screen at a time, then from the top.
    const beyond = long.rows.slice(50).map((r) => r.uid);
    await eventually(
      'a row past the first sight shows while scrolling',
      () =>
        page.$eval(
          '.river',
          (r, uids) => {
            if (
              [...document.querySelectorAll('.row')].some((row) =>
                uids.includes(row.getAttribute('data-uid')),
              )
            )
              return true;
            r.scrollTop = r.scrollTop + r.clientHeight >= r.scrollHeight ? 0 : r.scrollTop + r.clientHeight;
            return r.scrollTop;
          },
          beyond,
        ),
      30_000,
    );
  },
);

await scenario(
  'the palette has the keys as soon as it opens: nothing typed right after Ctrl+K is lost',
  {},
  async (page) => {
    await page.reload();
    await page.waitForSelector('body[data-ready="1"]');
    // Ctrl+K, then where the next key would go once the page has drawn, before any frame is painted.
    const focused = await page.evaluate(async () => {
      document.body.dispatchEvent(
        new KeyboardEvent('keydown', { key: 'k', ctrlKey: true, bubbles: true, cancelable: true }),
      );
      for (let i = 0; i < 5; i++) await Promise.resolve();
      return document.activeElement?.className ?? null;
    });
    expect(
      focused === 'palette-query',
      `the palette's field has the focus before the next frame: ${focused}`,
    );
  },
);

// A panel with no rows at all (nothing connected yet) still has its hint line.
{
  const empty = await startHost(hostPath, ['--memory-keys']);
  // Answering once, it listens: a stop asked for before that could be missed.
  await fetch(empty.url + 'calls');
  await scenario('the hint line shows with no rows', { base: empty.url }, async (page) => {
    await page.waitForSelector('.empty-notConnected');
    expect((await page.locator('.row').count()) === 0, 'no rows');
    expect((await page.locator('.hint-line').innerText()).includes('↑↓ move'), 'the hint line is there');
  });
  await scenario(
    'in English: a create from the palette with no account connected says so, and keeps the line',
    { base: empty.url },
    async (page) => {
      await page.keyboard.press('Control+k');
      await page.keyboard.type('Book the flights');
      await page.locator('.palette-entry.create-task').waitFor();
      for (
        let i = 0;
        i < 12 && (await page.locator('.palette-entry.create-task').getAttribute('aria-selected')) !== 'true';
        i++
      )
        await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Enter');
      await page.waitForSelector('.palette-error');
      const text = (await page.locator('.palette-error').innerText()).trim();
      expect(text === 'There is no Odoo connected.', `the refusal in English: ${JSON.stringify(text)}`);
      expect(!SPANISH.test(text), `no Spanish: ${text}`);
      expect((await page.inputValue('.palette-query')) === 'Book the flights', 'the line stays');
    },
  );
  empty.child.kill();
}

await browser.close();
odoo.child.kill();
host.child.kill();
process.exit(failures ? 1 : 0);
