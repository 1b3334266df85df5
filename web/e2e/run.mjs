// Browser tests: Debian's Chromium, driven by playwright-core, against the loopback test host.
// The host answers through the application's dispatcher over a fresh data folder; the river comes
// from the fake Odoo program (two accounts, hostile texts), connected and synced through the real
// commands. A scenario forces an answer only for a fault the fake cannot produce, and says so in
// its name; "held" ones keep the real answer back for a while.
// Usage: node e2e/run.mjs <web_host> <chromium> <fake_odoo_server>
import { join } from 'node:path';
import { XSS_IMG, XSS_SCRIPT } from './fixture.mjs';
import {
  connectAll,
  expect,
  launch,
  odooExecute,
  relay,
  report,
  row,
  selectRow,
  startRun,
} from './harness.mjs';

const { chromiumPath, dir, odoo, host, accounts, url, post, calls, invoke, countOf } = await startRun(
  'run.mjs',
  'river',
);

// Both accounts connected and saved as the onboarding does, the key handed over in memory; one pass.
// Alpha is reached through a relay, closed where a scenario needs its server stopped.
const alphaRelay = relay(Number(new URL(accounts[0].url).port));
const alphaRelayPort = await alphaRelay.listen();
await connectAll(invoke, accounts, { [accounts[0].name]: `http://127.0.0.1:${alphaRelayPort}` });
await invoke('sync_now');
const [alpha, beta] = accounts;
// In the day's last 45 minutes the fake's stand-up falls on tomorrow, in the later group, closed.
const [standupEvent] = await odooExecute(
  alpha,
  'calendar.event',
  'search_read',
  [[['name', '=', 'Stand-up']]],
  { fields: ['start'] },
);
const standupToday = standupEvent.start.slice(0, 10) === new Date().toISOString().slice(0, 10);

const browser = await launch(chromiumPath);

// The last call of `cmd` once it satisfies `ok` (the page sends it after re-rendering, or after
// the 5 s hold).
async function lastCall(cmd, ok) {
  for (let i = 0; i < 100; i++) {
    const last = (await calls()).filter((c) => c.cmd === cmd).at(-1);
    if (last && ok(last)) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  return (await calls()).filter((c) => c.cmd === cmd).at(-1);
}

// Every scenario starts on the dispatcher alone: what a scenario forced is dropped.
const forced = new Set();
async function force(update) {
  for (const k of Object.keys(update)) forced.add(k);
  await post('script', update);
}
const noOverrides = () => Object.fromEntries([...forced].map((k) => [k, null]));

let failures = 0;
const violations = [];
async function scenario(name, options, body) {
  const context = await browser.newContext({
    locale: options.locale ?? 'es-ES',
    colorScheme: options.scheme ?? 'dark',
  });
  await context.addInitScript((stored) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    document.addEventListener('securitypolicyviolation', (e) => {
      (window.__csp ??= []).push(`${e.violatedDirective} ${e.blockedURI}`);
    });
  }, options.storage ?? {});
  if (options.init) await context.addInitScript(options.init);
  const page = await context.newPage();
  page.on('console', (m) => {
    if (/Content Security Policy/i.test(m.text())) violations.push(`${name}: ${m.text()}`);
  });
  page.on('pageerror', (e) => violations.push(`${name}: page error ${e.message}`));
  await post('script', noOverrides());
  // "System" follows the native side's language, as the tray does: a Spanish page needs a Spanish
  // desktop, so these scenarios choose the language where the application keeps it.
  await invoke('set_language', {
    preference: options.locale === 'es-ES' || !options.locale ? 'es' : 'system',
  });
  if (options.setup) await options.setup();
  failures += await report(name, context, async () => {
    await page.goto(url + 'index.html' + (options.query ?? ''));
    if (options.beforeReady) await options.beforeReady(page);
    await page.waitForSelector('body[data-ready="1"]');
    await body(page);
    const csp = await page.evaluate(() => window.__csp ?? []);
    for (const v of csp) violations.push(`${name}: ${v}`);
    if (await page.evaluate(() => window.__pwned !== undefined)) throw new Error('a hostile text ran script');
    const text = await page.evaluate(() => document.body.innerText);
    const raw =
      /\b(kind|source|icon|rio|panel|filter|action|approval|decision|document|signal|stage|snooze|note|error|repeated|capped|planner|follow)\.[a-zA-Z_.]+\b/.exec(
        text,
      );
    if (raw) throw new Error(`raw dictionary key on screen: ${raw[0]}`);
    if (options.shot)
      await page.screenshot({ path: join(process.env.QV_E2E_SHOTS ?? dir, `${options.shot}.png`) });
  });
}

const texts = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent.trim()));

const HOSTILE = `Task ${XSS_IMG}`;
// Waits (through selectors: the page's policy forbids evaluating strings) for Beta's river alone.
async function onlyBeta(page) {
  await page.locator('.title', { hasText: 'Sign the lease' }).waitFor();
  await page.locator('.title', { hasText: 'Write the report' }).waitFor({ state: 'detached' });
  expect(
    (await texts(page, '.title')).join('|') === 'Sign the lease',
    `only Beta's river: ${await texts(page, '.title')}`,
  );
}

await scenario(
  'river in Spanish, dark',
  { locale: 'es-ES', scheme: 'dark', shot: 'river-es-dark' },
  async (page) => {
    {
      const groups = (await texts(page, '.group-head span:first-child')).join('|');
      expect(groups === 'Vencido|Hoy|Después|Sin fecha', `Spanish group names: ${groups}`);
    }
    const shown = (await page.$$('.row')).length;
    expect(shown === (standupToday ? 7 : 6), `${shown} rows shown, the later group collapsed`);
    expect((await page.evaluate(() => document.documentElement.lang)) === 'es', 'document language es');
    expect(await page.evaluate(() => !document.documentElement.hasAttribute('data-theme')), 'system theme');
  },
);

// The page's first river held at the host, and the wait until the page has asked for it.
let heldBefore = 0;
const holdFirstFeed = async () => {
  heldBefore = await countOf('rio_feed');
  await force({ rio_feed: { hold: true } });
};
const untilFeedAsked = async () => {
  for (let i = 0; i < 100 && (await countOf('rio_feed')) === heldBefore; i++)
    await new Promise((r) => setTimeout(r, 50));
};

// The page says it is ready only once its first feed answer is on screen: a test (or the shell)
// that waits for it never reads a river still empty.
await scenario(
  'ready only once the river is on screen (answer held)',
  {
    locale: 'en-US',
    beforeReady: async (page) => {
      await untilFeedAsked();
      expect((await countOf('rio_feed')) > heldBefore, 'the page asked for its river');
      expect(
        await page.evaluate(() => document.body.dataset.ready === undefined),
        'not ready while the river is on its way',
      );
      await post('release', { cmd: 'rio_feed' });
    },
    setup: holdFirstFeed,
  },
  async (page) => {
    {
      const groups = (await texts(page, '.group-head span:first-child')).join('|');
      expect(groups === 'Overdue|Today|Later|No date', `groups shown at once: ${groups}`);
    }
    expect((await texts(page, '.title')).includes('Write the report'), 'rows shown at once');
  },
);

// The page's start-up (main.tsx) says the panel listens only once its first sight is on screen:
// the events the native side held meanwhile cannot delay that sight. Recorded as the page calls it.
const recordListening = () => {
  let bridge;
  Object.defineProperty(window, 'webkit', {
    configurable: true,
    get: () => bridge,
    set: (value) => {
      const inner = value.messageHandlers.qvListening;
      value.messageHandlers.qvListening = {
        postMessage(m) {
          (window.__listened ??= []).push({
            ready: document.body?.dataset.ready ?? null,
            rows: document.querySelectorAll('.row').length,
          });
          inner.postMessage(m);
        },
      };
      bridge = value;
    },
  });
};
await scenario(
  'the panel says it listens only once its first sight is on screen (answer held)',
  {
    locale: 'en-US',
    init: recordListening,
    setup: holdFirstFeed,
    beforeReady: async (page) => {
      await untilFeedAsked();
      await new Promise((r) => setTimeout(r, 300));
      expect(
        (await page.evaluate(() => (window.__listened ?? []).length)) === 0,
        'not listening while the river is on its way',
      );
      await force({ rio_feed: null });
      await post('release', { cmd: 'rio_feed' });
    },
  },
  async (page) => {
    await page.waitForFunction(() => (window.__listened ?? []).length > 0);
    const listened = await page.evaluate(() => window.__listened);
    expect(listened.length === 1, `said once: ${JSON.stringify(listened)}`);
    expect(
      listened[0].ready === '1' && listened[0].rows > 0,
      `after the river was shown: ${JSON.stringify(listened)}`,
    );
  },
);

// Answers come back out of order when the filter changes while the first river is on its way: the
// older answer must not replace the newer, filtered river.
await scenario(
  'a late answer (held) does not replace a newer river',
  {
    locale: 'en-US',
    setup: holdFirstFeed,
    beforeReady: async (page) => {
      await untilFeedAsked();
      await force({ rio_feed: null });
      await page.click('.filter-button');
      await page.click('.popover [aria-label="Only Beta SL"]');
    },
  },
  async (page) => {
    await onlyBeta(page);
    const late = page.waitForResponse(
      (r) =>
        r.url().endsWith('/invoke') &&
        /"cmd":"rio_feed"/.test(r.request().postData() ?? '') &&
        /"instances":null/.test(r.request().postData() ?? ''),
    );
    await post('release', { cmd: 'rio_feed' });
    await (await late).finished();
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
    expect((await texts(page, '.title')).join('|') === 'Sign the lease', 'the filtered river stays');
  },
);

await scenario(
  'river in English, light, stored theme',
  {
    locale: 'en-US',
    scheme: 'light',
    storage: { 'quorvalen.theme': 'light', 'quorvalen.locale': 'en' },
    shot: 'river-en-light',
  },
  async (page) => {
    {
      const groups = (await texts(page, '.group-head span:first-child')).join('|');
      expect(groups === 'Overdue|Today|Later|No date', `English group names: ${groups}`);
    }
    expect(
      (await page.evaluate(() => document.documentElement.getAttribute('data-theme'))) === 'light',
      'light theme applied',
    );
    const titles = await texts(page, '.title');
    expect(titles.includes('Time off: Ana Ruiz'), 'approval titled with its family label');
    const meta = await texts(page, '.row-meta');
    expect(
      meta.some((m) => m.includes('€12,346')),
      'document amount without decimals',
    );
  },
);

await scenario('hostile texts stay text', { locale: 'en-US' }, async (page) => {
  const titles = await texts(page, '.title');
  expect(titles.includes(HOSTILE), 'the title shows the tag literally');
  expect(
    (await texts(page, '.row-meta')).some((m) => m.includes(`Project ${XSS_SCRIPT}`)),
    'the project name shows the tag literally',
  );
  expect((await page.$$('.river img, .river script')).length === 0, 'no element made from a title');
  await row(page, HOSTILE).locator('.side-conversation').click();
  await page.waitForSelector('.message');
  const bodies = await texts(page, '.message');
  expect(
    bodies.some((b) => b.includes(`Eve ${XSS_IMG}`)),
    'author shown literally',
  );
  expect(
    bodies.some((b) => b.includes(XSS_SCRIPT)),
    'chatter body shown literally',
  );
  expect(
    bodies.some((b) => b.startsWith('Odoo')),
    'a message without author is from Odoo',
  );
  const times = await texts(page, '.message-time');
  expect(
    times.length === 2 && times.every((x) => /\d:\d\d/.test(x)),
    `each message shows its date and time: ${times}`,
  );
  expect((await page.$$('.dialog img, .dialog script')).length === 0, 'no element made from chatter');
});

await scenario('filters and account cycling', { locale: 'en-US' }, async (page) => {
  await page.click('.filter-button');
  await page.click('.popover [aria-label="Only Beta SL"]');
  await page.waitForSelector('.filter-line');
  const only = JSON.stringify([beta.instance]);
  const last = await lastCall('rio_feed', (c) => JSON.stringify(c.args.instances) === only);
  expect(
    JSON.stringify(last.args.instances) === only,
    `rio_feed asked for account B: ${JSON.stringify(last.args)}`,
  );
  await onlyBeta(page);
  expect(
    (await page.getAttribute('.filter-button', 'aria-label')) === 'Filters, 1 active',
    'button counts one filter',
  );
  expect((await page.textContent('.filter-button .badge')) === '1', 'its badge shows the count');
  const stored = await page.evaluate(() => localStorage.getItem('quorvalen.filtro.instancia'));
  expect(JSON.parse(stored).hoy === beta.instance, 'choice stored under "hoy"');
  await page.keyboard.press('Escape');
  await page.keyboard.press('Control+ArrowRight');
  await page.waitForSelector('.filter-line', { state: 'detached' });
  await page.keyboard.press('Control+1');
  await page.waitForSelector('.filter-line');
  const first = JSON.stringify([alpha.instance]);
  const after = await lastCall('rio_feed', (c) => JSON.stringify(c.args.instances) === first);
  expect(JSON.stringify(after.args.instances) === first, 'Ctrl+1 picks the first account');
  await page.keyboard.press('Control+3');
  await page.keyboard.press('Control+0');
  await page.waitForSelector('.filter-line', { state: 'detached' });
});

await scenario(
  'dialogs: focus on the first choice, Tab stays inside, Esc gives the focus back',
  { locale: 'en-US' },
  async (page) => {
    const opener = row(page, 'Write the report').locator('.side-snooze');
    await opener.click();
    await page.waitForSelector('.dialog');
    expect(
      await page
        .locator('.dialog .choice')
        .first()
        .evaluate((el) => el === document.activeElement),
      'the first choice has the focus',
    );
    for (let i = 0; i < 8; i++) {
      await page.keyboard.press('Tab');
      expect(
        await page.evaluate(() => !!document.activeElement?.closest('.dialog')),
        `Tab ${i + 1} stays in the dialog`,
      );
    }
    expect(
      (await page.getAttribute('.dialog .dialog-head button', 'aria-label')) === 'Close',
      'the close button is labelled',
    );
    await page.keyboard.press('Escape');
    await page.waitForSelector('.dialog', { state: 'detached' });
    expect(await opener.evaluate((el) => el === document.activeElement), 'the row button has the focus back');
  },
);

await scenario(
  'the filter popover closes when the focus leaves it, and owns the account keys',
  { locale: 'en-US' },
  async (page) => {
    await page.click('.filter-button');
    await page.waitForSelector('.popover');
    const before = await countOf('rio_feed');
    await page.keyboard.press('Control+2');
    await new Promise((r) => setTimeout(r, 500));
    expect((await countOf('rio_feed')) === before, 'no account chosen while the popover is open');
    await page.focus('.open-settings');
    await page.waitForSelector('.popover', { state: 'detached' });
  },
);

// Notes on the hostile task, as Odoo keeps them.
const hostileNotes = async () => {
  const [task] = await odooExecute(alpha, 'project.task', 'search_read', [[['name', '=', HOSTILE]]], {
    fields: ['id'],
  });
  const notes = await odooExecute(
    alpha,
    'mail.message',
    'search_read',
    [
      [
        ['model', '=', 'project.task'],
        ['res_id', '=', task.id],
      ],
    ],
    { fields: ['body'] },
  );
  return notes.map((n) => n.body);
};

await scenario(
  'conversation: posting a note, and one kept for later while Alpha’s server is stopped',
  { locale: 'en-US' },
  async (page) => {
    await row(page, HOSTILE).locator('.side-conversation').click();
    await page.fill('.dialog textarea', '  looks good  ');
    await page.keyboard.press('Control+Enter');
    await page.waitForSelector('.dialog', { state: 'detached' });
    const note = await lastCall('run_action', (c) => c.args.req?.action === 'note');
    expect(
      note.args.req.action === 'note' && note.args.req.params.body === 'looks good',
      'note posted trimmed',
    );
    await alphaRelay.close();
    try {
      await row(page, HOSTILE).locator('.side-conversation').click();
      await page.fill('.dialog textarea', 'again');
      await page.click('.dialog button.primary');
      // Kept, not refused: the dialog closes, so that a second press cannot keep a second copy.
      await page.waitForSelector('.dialog', { state: 'detached' });
      const kept = (await page.textContent('.toast')).trim();
      expect(
        kept.startsWith('Odoo cannot be reached: the note is kept here'),
        `the kept notice, in English: ${kept}`,
      );
      expect(
        !(await hostileNotes()).some((b) => b.includes('again')),
        'nothing reached Odoo while it was down',
      );
    } finally {
      await alphaRelay.listen(alphaRelayPort);
    }
    // A pass that ran while the server was down put the note off for its backoff: sync until it lands.
    let landed = false;
    for (let i = 0; i < 20 && !landed; i++) {
      await invoke('sync_now');
      landed = (await hostileNotes()).some((b) => b.includes('again'));
      if (!landed) await new Promise((r) => setTimeout(r, 2_500));
    }
    expect(landed, 'the kept note reached Odoo once it was back');
    const copies = (await hostileNotes()).filter((b) => b.includes('again')).length;
    expect(copies === 1, `the kept note is in Odoo once: ${copies}`);
  },
);

// The store refusing keys, a source down and a key about to expire are states the fake cannot reach.
const health = (h) => ({
  instance_health: {
    ok: {
      offline: false,
      failing: [],
      credential_blocked: [],
      disabled_sources: [],
      key_expires_in_days: null,
      key_expiring_soon: false,
      key_expiring_instance: null,
      old_servers: [],
      server_notice: null,
      ...h,
    },
  },
});
await scenario(
  'health notices: key expiring with its renewal, blocked store, unreachable over offline (forced)',
  {
    locale: 'en-US',
    setup: () =>
      force(
        health({
          offline: true,
          failing: ['BE'],
          credential_blocked: ['AC'],
          key_expires_in_days: 0,
          key_expiring_soon: true,
          key_expiring_instance: alpha.instance,
        }),
      ),
  },
  async (page) => {
    await page.waitForSelector('.notice.key-expiring');
    expect(
      (await page.textContent('.notice.key-expiring')).startsWith('Your API key expires today.'),
      'expiry today',
    );
    expect(
      (await page.textContent('.notice.credential-blocked')).includes('keys of AC'),
      'blocked store names the source',
    );
    expect(
      (await page.textContent('.notice.unreachable')).startsWith('No response from BE.'),
      'unreachable names the source',
    );
    expect(!(await page.$('.notice.offline')), 'offline says nothing while a source is failing');
    // The lines keep the rows' margin, off the window's left edge.
    for (const box of await page.$$eval('.panel > .notice', (ps) =>
      ps.map((p) => p.getBoundingClientRect().x),
    ))
      expect(box === 12, `a notice line starts at the rows' margin: ${box}`);
    await page.click('.notice.key-expiring button');
    const renew = await lastCall('abrir_renovacion_key', () => true);
    expect(
      renew?.args.instancia === alpha.instance,
      `renewal opened for the expiring account: ${JSON.stringify(renew?.args)}`,
    );
    await force(health({ offline: true }));
    await page.reload();
    await page.waitForSelector('.notice.offline');
    expect(
      !(await page.$('.notice.key-expiring')) && !(await page.$('.notice.unreachable')),
      'only offline is left',
    );
  },
);

// Beta's task due two months ago and untouched since sleeps in the dormant block.
await scenario(
  'the dormant block: its count, Review opens its rows, Hide closes them',
  { locale: 'en-US' },
  async (page) => {
    await page.waitForSelector('.dormant');
    expect(
      (await page.textContent('.dormant-count')) === '1 stalled',
      `count: ${await page.textContent('.dormant-count')}`,
    );
    expect(
      (await page.textContent('.dormant-head')).includes('no activity for over a month'),
      'the block says why',
    );
    // The line keeps the rows' margin, and its count and its reason read as two words.
    const [count, why] = await page.$$eval('.dormant-head > span', (spans) =>
      spans.map((s) => {
        const r = s.getBoundingClientRect();
        return { x: r.x, right: r.right };
      }),
    );
    expect(count.x === 12, `the dormant line starts at the rows' margin: ${count.x}`);
    expect(why.x - count.right >= 4, `the count and its reason stand apart: ${JSON.stringify([count, why])}`);
    expect(!(await page.$('.dormant .row')), 'closed at first');
    await page.click('.dormant-toggle');
    await page.waitForSelector('.dormant .row');
    expect(
      (await texts(page, '.dormant .title')).join('|') === 'Archive the old deeds',
      `the old task: ${await texts(page, '.dormant .title')}`,
    );
    expect((await page.textContent('.dormant-toggle')) === 'Hide', 'the toggle says Hide');
    // Open, its rows are in reach of the keys: Down selects the first row, Up wraps to the last, the dormant one.
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowUp');
    expect(
      (await page.getAttribute('.dormant .row', 'aria-selected')) === 'true',
      'Up wraps onto the dormant row',
    );
    // Keys faster than the page renders: two Downs before any render step twice, from the dormant
    // row (the last) to the first row and on to the second.
    await page.evaluate(() => {
      for (const key of ['ArrowDown', 'ArrowDown'])
        document.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
    });
    await page.waitForSelector('.window .row[aria-selected="true"]', { timeout: 3_000 });
    const second = await page.$$eval('.window .row', (rows) => rows[1]?.getAttribute('data-uid'));
    expect(
      (await page.getAttribute('.row[aria-selected="true"]', 'data-uid')) === second,
      'two quick Downs reach the second row',
    );
    await page.click('.dormant-toggle');
    await page.waitForSelector('.dormant .row', { state: 'detached' });
  },
);

await scenario('conversation load failure (forced key expiry)', { locale: 'es-ES' }, async (page) => {
  await force({
    item_chatter: { error: { code: 'key_expired', params: {}, text: '[key_expired] caducada' } },
  });
  await row(page, HOSTILE).locator('.side-conversation').click();
  await page.waitForSelector('.dialog .error');
  expect(
    (await page.textContent('.dialog .error')).includes('La API key de Odoo caducó'),
    'mapped in Spanish',
  );
  await page.keyboard.press('Escape');
  await page.waitForSelector('.dialog', { state: 'detached' });
});

await scenario(
  'conversation load failure (forced key expiry), in English',
  { locale: 'en-US' },
  async (page) => {
    await force({
      item_chatter: { error: { code: 'key_expired', params: {}, text: '[key_expired] caducada' } },
    });
    await row(page, HOSTILE).locator('.side-conversation').click();
    await page.waitForSelector('.dialog .error');
    const text = await page.textContent('.dialog .error');
    expect(
      text.includes('The Odoo API key has expired') && !text.includes('caducada'),
      `mapped in English: ${text}`,
    );
    await page.keyboard.press('Escape');
    await page.waitForSelector('.dialog', { state: 'detached' });
  },
);

await scenario(
  'decision: refusing while Alpha’s server is stopped is not kept for later',
  { locale: 'en-US' },
  async (page) => {
    const [leave] = await odooExecute(
      alpha,
      'hr.leave',
      'search_read',
      [[['employee_id.name', '=', 'Ana Ruiz']]],
      { fields: ['state'] },
    );
    await row(page, 'Ana Ruiz').locator('.side-refuse').click();
    await page.waitForSelector('.dialog button.primary:not([disabled])');
    await alphaRelay.close();
    try {
      await page.click('.dialog button.primary');
      await page.waitForSelector('.dialog .error');
      expect(
        (await page.textContent('.dialog .error')).includes('No connection to Odoo'),
        'not_queued mapped',
      );
      expect(
        (await texts(page, '.dialog .row-actions button')).includes('Try again'),
        'one way out: try again',
      );
    } finally {
      await alphaRelay.listen(alphaRelayPort);
    }
    const [after] = await odooExecute(alpha, 'hr.leave', 'search_read', [[['id', '=', leave.id]]], {
      fields: ['state'],
    });
    expect(
      leave.state === 'confirm' && after.state === 'confirm',
      `the request is untouched in Odoo: ${leave.state} → ${after.state}`,
    );
  },
);

await scenario(
  'decision: approve with the token the dispatcher prepared',
  { locale: 'en-US' },
  async (page) => {
    await row(page, 'Ana Ruiz').locator('.main-action').click();
    await page.waitForSelector('.dialog button.primary:not([disabled])');
    await page.click('.dialog button.primary');
    await page.waitForSelector('.toast');
    expect((await page.textContent('.toast')).includes('Approved: Ana Ruiz'), 'approval reported');
    const sent = await lastCall('run_action', (c) => c.args.req?.action === 'approve');
    expect(
      typeof sent.args.req.params.confirmacion === 'string' && sent.args.req.params.confirmacion.length > 8,
      `the prepared token sent: ${JSON.stringify(sent.args.req.params)}`,
    );
    const [leave] = await odooExecute(
      alpha,
      'hr.leave',
      'search_read',
      [[['employee_id.name', '=', 'Ana Ruiz']]],
      { fields: ['state'] },
    );
    expect(leave.state === 'validate', `approved in Odoo: ${leave.state}`);
  },
);

// Each failure the fake Odoo can give, said in English only, and Odoo left as it was.
const SPANISH =
  /[¿¡ñ]|\b(sin|conexión|esta|este|esa|ese|pendiente|pendientes|instancia|enlace|registro|puede|acción|repítela|no se)\b/i;
// The last action's error, shown once under the header.
const rowError = async (page, title, previous = '') => {
  const error = page.locator('.action-error');
  await error.waitFor();
  let text = (await error.textContent()).trim();
  // The line is one for the whole panel: wait for the new failure's text, which may take a time-out.
  for (let i = 0; i < 300 && text === previous; i++) {
    await new Promise((r) => setTimeout(r, 100));
    text = ((await error.textContent().catch(() => '')) ?? '').trim();
  }
  expect(!SPANISH.test(text), `no Spanish under the English interface: ${text}`);
  return text;
};
await scenario(
  'failures from Odoo, in English: no video link, an answer Odoo refuses, a timer while Odoo is down',
  { locale: 'en-US' },
  async (page) => {
    if (!standupToday) await page.click('.group[data-group="later"] .group-head');
    await selectRow(page, 'Stand-up');
    await page.keyboard.press('j');
    const noLink = await rowError(page, 'Stand-up');
    expect(noLink === 'This event has no video-call link.', `no video link: ${noLink}`);

    const [standup] = await odooExecute(
      alpha,
      'calendar.event',
      'search_read',
      [[['name', '=', 'Stand-up']]],
      { fields: ['id'] },
    );
    const attendees = () =>
      odooExecute(alpha, 'calendar.attendee', 'search_read', [[['event_id', '=', standup.id]]], {
        fields: ['state'],
      });
    const before = await attendees();
    expect(
      before.length === 1 && before[0].state === 'needsAction',
      `Ana's invitation is open: ${JSON.stringify(before)}`,
    );
    await selectRow(page, 'Stand-up');
    await page.keyboard.press('y');
    const refused = await rowError(page, 'Stand-up', noLink);
    // Odoo's own words follow the page's sentence, on a line of their own.
    expect(
      refused.startsWith('Your Odoo user may not do this.') && /not allowed/i.test(refused),
      `the refused answer: ${refused}`,
    );
    expect(
      JSON.stringify(await attendees()) === JSON.stringify(before),
      'the invitation is unanswered in Odoo',
    );

    await alphaRelay.close();
    try {
      await selectRow(page, 'Write the report');
      await page.keyboard.press('t');
      const text = await rowError(page, 'Write the report', refused);
      expect(
        text ===
          'No connection to Odoo (Odoo could not be reached). The timer isn’t left pending: try again when you’re back online.',
        `the timer while Odoo is down: ${text}`,
      );
    } finally {
      await alphaRelay.listen(alphaRelayPort);
    }
    const running = await invoke('timer_state');
    expect(!running.uid, `no timer left running: ${JSON.stringify(running)}`);
  },
);

await scenario(
  'a held action Odoo never got shows why on the undo bar, in English',
  { locale: 'en-US' },
  async (page) => {
    const deal = () =>
      odooExecute(alpha, 'crm.lead', 'search_read', [[['name', '=', 'Acme deal']]], {
        fields: ['probability', 'stage_id', 'active'],
      });
    const before = await deal();
    await alphaRelay.close();
    try {
      await selectRow(page, 'Acme deal');
      await page.keyboard.press('v');
      await page.waitForSelector('.undo-bar.failed', { timeout: 10_000 });
      const text = (await page.textContent('.undo-bar.failed .undo-text')).trim();
      expect(
        text.startsWith('Could not save: No connection to Odoo (Odoo could not be reached).') &&
          !SPANISH.test(text),
        `the failure said in English: ${text}`,
      );
    } finally {
      await alphaRelay.listen(alphaRelayPort);
    }
    expect(JSON.stringify(await deal()) === JSON.stringify(before), 'the deal is as it was in Odoo');
  },
);

await scenario(
  'the lost-reason list failing (forced) still allows no reason',
  { locale: 'en-US' },
  async (page) => {
    await force({ item_options: { error: { code: 'access_error', params: {}, text: '[access_error] no' } } });
    await row(page, 'Acme deal').locator('.side-lost').click();
    await page.waitForSelector('.dialog .error');
    await page.click('.dialog >> text=No reason');
    await page.waitForSelector('.undo-bar >> text=Lost: Acme deal');
    await page.click('.undo-bar button.undo');
    await page.waitForSelector('.undo-bar', { state: 'detached' });
  },
);

await scenario(
  'snooze, lost reason and assign send the keys the write path reads',
  { locale: 'en-US' },
  async (page) => {
    await row(page, HOSTILE).locator('.side-snooze').click();
    await page.click('.dialog .choice >> nth=0');
    let sent = await lastCall('run_action', (c) => c.args.req?.action === 'snooze');
    expect(
      sent?.args.req.action === 'snooze' && /^\d{4}-\d{2}-\d{2}$/.test(sent.args.req.params.date),
      'snooze sends a date',
    );
    await row(page, 'Acme deal').locator('.side-lost').click();
    await page.click('.dialog >> text=Too expensive');
    sent = await lastCall('run_action', (c) => c.args.req?.action === 'lost');
    expect(
      sent?.args.req.action === 'lost' && Number.isInteger(sent.args.req.params.lost_reason_id),
      'lost reason handed back as a number',
    );
    await row(page, 'Write the report').locator('.side-assign').click();
    await page.waitForSelector('.dialog .choice >> text=José Núñez');
    await page.fill('.dialog input', 'jose');
    await page.waitForSelector('.dialog .choice >> text=Ana', { state: 'detached' });
    await page.keyboard.press('Enter');
    sent = await lastCall('run_action', (c) => c.args.req?.action === 'assign');
    expect(
      sent?.args.req.action === 'assign' && Number.isInteger(sent.args.req.params.user_id),
      'assign picks the only match, accents folded',
    );
  },
);

await browser.close();
await alphaRelay.close();
host.child.kill();
odoo.child.kill();
if (violations.length) {
  failures++;
  console.log('FAIL: content security policy violations or page errors:\n  ' + violations.join('\n  '));
} else {
  console.log('ok: no content security policy violation over the whole run');
}
console.log(failures ? `browser tests: ${failures} failed` : 'browser tests: all passed');
process.exit(failures ? 1 : 0);
