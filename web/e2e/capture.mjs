// Browser tests of the capture surface: Debian's Chromium against the loopback test host, whose
// dispatcher talks to the fake Odoo program (two accounts) connected and synced through the real
// commands. What each token changes is checked in the fake Odoo's own records, and the keys are
// checked with the focus where a click on an empty area leaves it.
// Usage: node e2e/capture.mjs <web_host> <chromium> <fake_odoo_server>
import { expect, launch, startRun, until, odooExecute, odooRead } from './harness.mjs';

const { chromiumPath, odoo, host, accounts, url, post, invoke, countOf } = await startRun(
  'capture.mjs',
  'capture',
);

const named = (a, model, name, fields) => odooRead(a, model, [['name', '=', name]], fields);

for (const a of accounts) {
  const connected = await invoke('connect_instance', { url: a.url, db: a.db, login: a.login, apiKey: a.key });
  await invoke('save_instance', { config: connected.config });
  a.instance = connected.config.instance;
  a.monogram = connected.config.monogram;
}
await invoke('sync_now');
const defaultMonogram = String(await invoke('default_instance')).toLowerCase();
const home = accounts.find((a) => a.monogram.toLowerCase() === defaultMonogram) ?? accounts[0];
const away = accounts.find((a) => a !== home);

const browser = await launch(chromiumPath);

let failures = 0;
const violations = [];
async function scenario(name, body) {
  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 560, height: 480 } });
  const page = await context.newPage();
  page.on('pageerror', (e) => violations.push(`${name}: page error ${e.message}`));
  await post('script', { create_item: null });
  try {
    await page.goto(url + 'index.html?surface=capture');
    await page.waitForSelector('body[data-ready="1"]');
    await body(page);
    console.log(`ok: ${name}`);
  } catch (e) {
    failures++;
    console.log(`FAIL: ${name}: ${e.message}`);
  } finally {
    await context.close();
  }
}

const tomorrow = (() => {
  const d = new Date();
  d.setDate(d.getDate() + 1);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
})();

// Types the line and waits until its parse shows in the tokens.
async function typeLine(page, text, parsed) {
  await page.fill('.capture-line input', text);
  await until(`the parse of "${text}" reaches the tokens`, parsed);
}
const dayToken = (page) => page.locator('.token-day').innerText();
const choice = (page, text) => page.locator('.capture-menu .choice', { hasText: text }).first();
// A click on the key hints, which take no focus: the focus goes to the page's body.
async function clickEmptyArea(page) {
  await page.click('.capture-foot .muted');
  expect(await page.evaluate(() => document.activeElement === document.body), 'the focus is on the body');
}

await scenario('Enter saves and Esc closes with the focus on the page body', async (page) => {
  await typeLine(page, 'Saved from the body', async () => (await countOf('parse_capture')) > 0);
  await clickEmptyArea(page);
  const closes = await countOf('close_capture');
  await page.keyboard.press('Enter');
  await until(
    'the task is in Odoo',
    async () => (await named(home, 'project.task', 'Saved from the body', ['id'])).length === 1,
  );
  await until(
    'the overlay asks to close after saving',
    async () => (await countOf('close_capture')) > closes,
  );

  await page.fill('.capture-line input', 'Never saved');
  await clickEmptyArea(page);
  const creates = await countOf('create_item');
  const before = await countOf('close_capture');
  await page.keyboard.press('Escape');
  await until('Esc asks to close', async () => (await countOf('close_capture')) > before);
  expect((await page.inputValue('.capture-line input')) === '', 'Esc empties the line');
  expect((await countOf('create_item')) === creates, 'Esc saves nothing');
});

await scenario('Esc while the line is on its way keeps it, and a refusal is told with it', async (page) => {
  const panel = await page.context().newPage();
  await panel.goto(url + 'index.html');
  await panel.waitForSelector('body[data-ready="1"]');
  await odooExecute(home, 'fake.fault', 'hold', [{ method: 'create', model: 'project.task' }]);
  await odooExecute(home, 'fake.fault', 'inject', [
    { method: 'create', model: 'project.task', message: 'Creating tasks is closed this week' },
  ]);
  const line = 'Order the new chairs';
  await typeLine(page, line, async () => (await page.locator('.save:not([disabled])').count()) === 1);
  const creates = await countOf('create_item');
  await page.keyboard.press('Enter');
  await until('the line is on its way', async () => (await countOf('create_item')) > creates);
  const closes = await countOf('close_capture');
  await page.keyboard.press('Escape');
  await until('Esc asks to close', async () => (await countOf('close_capture')) > closes);
  expect((await page.inputValue('.capture-line input')) === line, 'the line stays while it is on its way');
  await odooExecute(home, 'fake.fault', 'release', []);
  await until('the panel says what became of the line', async () =>
    (await panel.locator('.action-error').allInnerTexts()).some(
      (l) => l.includes(line) && l.includes('Creating tasks is closed this week'),
    ),
  );
  const draft = await invoke('capture_draft');
  expect(draft?.line === line, `the draft keeps the line: ${JSON.stringify(draft)}`);
  // Shown again, the capture holds the line and says why.
  const lists = await countOf('list_people');
  await post('event', { event: 'capture:shown', payload: null });
  await until('the capture shows again', async () => (await countOf('list_people')) > lists);
  await page.waitForSelector('.capture .error');
  expect((await page.inputValue('.capture-line input')) === line, 'the line is back');
  expect((await named(home, 'project.task', line, ['id'])).length === 0, 'nothing was created');
  await panel.close();
});

await scenario('a line created after the capture was put away empties only that line', async (page) => {
  await odooExecute(home, 'fake.fault', 'hold', [{ method: 'create', model: 'project.task' }]);
  await typeLine(
    page,
    'Water the ficus',
    async () => (await page.locator('.save:not([disabled])').count()) === 1,
  );
  const creates = await countOf('create_item');
  await page.keyboard.press('Enter');
  await until('the line is on its way', async () => (await countOf('create_item')) > creates);
  await page.keyboard.press('Escape');
  // Opened again (the page reads its lists anew), another line typed before Odoo answers the first.
  const lists = await countOf('list_people');
  await post('event', { event: 'capture:shown', payload: null });
  await until('the capture shows again', async () => (await countOf('list_people')) > lists);
  await page.fill('.capture-line input', 'Book the meeting room');
  await odooExecute(home, 'fake.fault', 'release', []);
  await until(
    'the first line is in Odoo',
    async () => (await named(home, 'project.task', 'Water the ficus', ['id'])).length === 1,
  );
  await page.waitForTimeout(500);
  const now = await page.inputValue('.capture-line input');
  expect(now === 'Book the meeting room', `the new line stays: ${JSON.stringify(now)}`);
});

await scenario(
  'a task for someone else, with a deadline and a description, reaches Odoo as chosen',
  async (page) => {
    const [jose] = await odooRead(home, 'res.users', [['login', '=', 'jose']], ['id', 'name']);
    expect(jose, 'the account has another user');
    await typeLine(page, 'Review the contract mañana 10:00', async () => /10:00/.test(await dayToken(page)));
    await page.click('.token-person');
    await choice(page, 'José').click();
    expect(/José/.test(await page.locator('.token-person').innerText()), 'the person token names the choice');
    await page.click('.toggle-description');
    await page.keyboard.type('Clause 4 needs a second look');
    await page.keyboard.press('Control+Enter');
    await until(
      'the task is in Odoo',
      async () => (await named(home, 'project.task', 'Review the contract', ['id'])).length === 1,
    );
    const [task] = await named(home, 'project.task', 'Review the contract', [
      'user_ids',
      'date_deadline',
      'description',
    ]);
    expect(
      JSON.stringify(task.user_ids) === JSON.stringify([jose.id]),
      `assigned to ${JSON.stringify(task.user_ids)}, not José`,
    );
    const deadline = String(task.date_deadline);
    expect(deadline.startsWith(tomorrow), `deadline ${deadline}, not ${tomorrow}`);
    expect(
      deadline.length === 10 || deadline.slice(11) === '10:00:00',
      `deadline ${deadline}: the time is lost`,
    );
    expect(
      String(task.description).includes('Clause 4 needs a second look'),
      `description ${task.description}`,
    );
  },
);

await scenario('a ticket goes to the team chosen, for the person chosen', async (page) => {
  const [jose] = await odooRead(home, 'res.users', [['login', '=', 'jose']], ['id']);
  const [team] = await odooRead(home, 'helpdesk.team', [['name', '=', 'Support']], ['id']);
  expect(team, 'the account has a team');
  await typeLine(
    page,
    'Printer on fire',
    async () => (await page.locator('.save:not([disabled])').count()) === 1,
  );
  await page.focus('.capture-line input');
  await page.keyboard.press('Tab');
  expect((await page.getAttribute('.kind.k-ticket', 'aria-pressed')) === 'true', 'Tab makes it a ticket');
  await page.click('.token-project');
  await choice(page, 'Support').click();
  await page.click('.token-person');
  await choice(page, 'José').click();
  await page.keyboard.press('Enter');
  await until(
    'the ticket is in Odoo',
    async () => (await named(home, 'helpdesk.ticket', 'Printer on fire', ['id'])).length === 1,
  );
  const [ticket] = await named(home, 'helpdesk.ticket', 'Printer on fire', ['user_id', 'team_id']);
  expect(ticket.user_id && ticket.user_id[0] === jose.id, `ticket for ${JSON.stringify(ticket.user_id)}`);
  expect(ticket.team_id && ticket.team_id[0] === team.id, `ticket in ${JSON.stringify(ticket.team_id)}`);
  expect(
    (await named(home, 'project.task', 'Printer on fire', ['id'])).length === 0,
    'no task was made of it',
  );
});

await scenario('another account chosen in the page and a cleared day reach Odoo', async (page) => {
  expect(away, 'two accounts');
  await typeLine(
    page,
    'Plan the offsite mañana',
    async () => (await dayToken(page)) !== 'no date' && (await countOf('parse_capture')) > 0,
  );
  await page.click('.token-account');
  await choice(page, away.monogram).click();
  expect(
    (await page.locator('.token-account').innerText()) === `@${away.monogram}`,
    'the account token names the choice',
  );
  await page.click('.token-day');
  await choice(page, 'Clear the date').click();
  await page.keyboard.press('Enter');
  await until(
    'the task is in the other Odoo',
    async () => (await named(away, 'project.task', 'Plan the offsite', ['id'])).length === 1,
  );
  const [task] = await named(away, 'project.task', 'Plan the offsite', ['date_deadline']);
  expect(task.date_deadline === false, `deadline ${task.date_deadline} after clearing the day`);
  expect(
    (await named(home, 'project.task', 'Plan the offsite', ['id'])).length === 0,
    'nothing in the default account',
  );
});

await browser.close();
host.child.kill();
odoo.child.kill();
if (violations.length) {
  failures++;
  console.log('FAIL: page errors:\n  ' + violations.join('\n  '));
}
console.log(failures ? `capture browser tests: ${failures} failed` : 'capture browser tests: all passed');
process.exit(failures ? 1 : 0);
