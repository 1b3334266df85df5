// Browser tests: Debian's Chromium, driven by playwright-core, against the loopback test host.
// Usage: node e2e/run.mjs <web_host> <chromium>
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { answers } from './fixture.mjs';

const [hostPath, chromiumPath = '/usr/bin/chromium'] = process.argv.slice(2);
if (!hostPath) {
  console.error('usage: node e2e/run.mjs <web_host> [chromium]');
  process.exit(2);
}

const dir = join(tmpdir(), `qv-e2e-${process.pid}`);
mkdirSync(dir, { recursive: true });
const scriptFile = join(dir, 'answers.json');
writeFileSync(scriptFile, JSON.stringify(answers));

const host = spawn(hostPath, ['--script', scriptFile], { stdio: ['ignore', 'pipe', 'inherit'] });
const url = await new Promise((resolve, reject) => {
  let out = '';
  host.stdout.on('data', (d) => {
    out += d;
    const m = /web_host: (http:\/\/127\.0\.0\.1:\d+\/\w+\/)index\.html/.exec(out);
    if (m) resolve(m[1]);
  });
  host.on('exit', (code) => reject(new Error(`web_host exited with ${code}`)));
});

const browser = await chromium.launch({
  executablePath: chromiumPath,
  headless: true,
  args: process.getuid?.() === 0 ? ['--no-sandbox'] : [],
});

const post = (path, body) => fetch(url + path, { method: 'POST', body: JSON.stringify(body) });
const calls = async () => (await fetch(url + 'calls')).json();
// The last call of `cmd` once it satisfies `ok` (the page sends it after re-rendering).
async function lastCall(cmd, ok) {
  for (let i = 0; i < 50; i++) {
    const last = (await calls()).filter((c) => c.cmd === cmd).at(-1);
    if (last && ok(last)) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  return (await calls()).filter((c) => c.cmd === cmd).at(-1);
}

let failures = 0;
const violations = [];
async function scenario(name, options, body) {
  const context = await browser.newContext({ locale: options.locale ?? 'es-ES', colorScheme: options.scheme ?? 'dark' });
  await context.addInitScript((stored) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    document.addEventListener('securitypolicyviolation', (e) => {
      (window.__csp ??= []).push(`${e.violatedDirective} ${e.blockedURI}`);
    });
  }, options.storage ?? {});
  const page = await context.newPage();
  page.on('console', (m) => {
    if (/Content Security Policy/i.test(m.text())) violations.push(`${name}: ${m.text()}`);
  });
  page.on('pageerror', (e) => violations.push(`${name}: page error ${e.message}`));
  await post('script', answers);
  try {
    await page.goto(url + 'index.html' + (options.query ?? ''));
    await page.waitForSelector('body[data-ready="1"]');
    await body(page);
    const csp = await page.evaluate(() => window.__csp ?? []);
    for (const v of csp) violations.push(`${name}: ${v}`);
    if (await page.evaluate(() => window.__pwned !== undefined)) throw new Error('a hostile text ran script');
    const text = await page.evaluate(() => document.body.innerText);
    const raw = /\b(kind|source|icon|rio|panel|filter|action|approval|decision|document|signal|stage|snooze|note|error|repeated|capped|planner|follow)\.[a-zA-Z_.]+\b/.exec(text);
    if (raw) throw new Error(`raw dictionary key on screen: ${raw[0]}`);
    if (options.shot) await page.screenshot({ path: join(process.env.QV_E2E_SHOTS ?? dir, `${options.shot}.png`) });
    console.log(`ok: ${name}`);
  } catch (e) {
    failures++;
    console.log(`FAIL: ${name}: ${e.message}`);
  } finally {
    await context.close();
  }
}

const expect = (cond, what) => {
  if (!cond) throw new Error(what);
};
const texts = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent.trim()));

await scenario('river in Spanish, dark', { locale: 'es-ES', scheme: 'dark', shot: 'river-es-dark' }, async (page) => {
  expect((await texts(page, '.group-head span:first-child')).join('|') === 'Vencido|Hoy|Más tarde', 'Spanish group names');
  expect((await page.$$('.row')).length === 4, 'four rows shown, the later group collapsed');
  expect(await page.evaluate(() => document.documentElement.lang) === 'es', 'document language es');
  expect(await page.evaluate(() => !document.documentElement.hasAttribute('data-theme')), 'system theme');
});

await scenario('river in English, light, stored theme', { locale: 'en-US', scheme: 'light', storage: { 'quorvalen.theme': 'light', 'quorvalen.locale': 'en' }, shot: 'river-en-light' }, async (page) => {
  expect((await texts(page, '.group-head span:first-child')).join('|') === 'Overdue|Today|Later', 'English group names');
  expect(await page.evaluate(() => document.documentElement.getAttribute('data-theme')) === 'light', 'light theme applied');
  const titles = await texts(page, '.title');
  expect(titles.includes('Time off: Ana Ruiz'), 'approval titled with its family label');
  const meta = await texts(page, '.row-meta');
  expect(meta.some((m) => m.includes('€12,346')), 'document amount without decimals');
});

await scenario('hostile texts stay text', { locale: 'en-US' }, async (page) => {
  const titles = await texts(page, '.title');
  expect(titles.some((t) => t.includes('<img src=x onerror=')), 'the title shows the tag literally');
  expect((await page.$$('.river img, .river script')).length === 0, 'no element made from a title');
  await page.click('[data-uid="A|project.task|1"] .side-conversation');
  await page.waitForSelector('.message');
  const bodies = await texts(page, '.message');
  expect(bodies.some((b) => b.includes('<script>window.__pwned=2</script>')), 'chatter body shown literally');
  expect(bodies.some((b) => b.startsWith('Odoo')), 'a message without author is from Odoo');
  expect((await page.$$('.dialog img, .dialog script')).length === 0, 'no element made from chatter');
});

await scenario('filters and account cycling', { locale: 'en-US' }, async (page) => {
  await page.click('.filter-button');
  await page.click('.popover [aria-label="Only Beta SL"]');
  await page.waitForSelector('.filter-line');
  const last = await lastCall('rio_feed', (c) => JSON.stringify(c.args.instances) === '["B"]');
  expect(JSON.stringify(last.args.instances) === '["B"]', `rio_feed asked for account B: ${JSON.stringify(last.args)}`);
  expect((await page.textContent('.filter-button')).includes('1 active'), 'button counts one filter');
  const stored = await page.evaluate(() => localStorage.getItem('quorvalen.filtro.instancia'));
  expect(JSON.parse(stored).hoy === 'B', 'choice stored under "hoy"');
  await page.keyboard.press('Escape');
  await page.keyboard.press('Control+ArrowRight');
  await page.waitForFunction(() => !document.querySelector('.filter-line'));
  await page.keyboard.press('Control+1');
  await page.waitForSelector('.filter-line');
  const after = await lastCall('rio_feed', (c) => JSON.stringify(c.args.instances) === '["A"]');
  expect(JSON.stringify(after.args.instances) === '["A"]', 'Ctrl+1 picks the first account');
  await page.keyboard.press('Control+3');
  await page.keyboard.press('Control+0');
  await page.waitForFunction(() => !document.querySelector('.filter-line'));
});

await scenario('conversation: posting a note, and its failure', { locale: 'en-US' }, async (page) => {
  await page.click('[data-uid="A|project.task|1"] .side-conversation');
  await page.fill('.dialog textarea', '  looks good  ');
  await page.keyboard.press('Control+Enter');
  await page.waitForSelector('.dialog', { state: 'detached' });
  const note = await lastCall('run_action', (c) => c.args.action === 'note');
  expect(note.args.action === 'note' && note.args.params.body === 'looks good', 'note posted trimmed');
  await post('script', { run_action: { error: '[upstream_error] fallo de red al enviar' } });
  await page.click('[data-uid="A|project.task|1"] .side-conversation');
  await page.fill('.dialog textarea', 'again');
  await page.click('.dialog button.primary');
  await page.waitForSelector('.dialog .error');
  expect((await page.textContent('.dialog .error')).includes('Network failure while talking to Odoo.'), 'mapped error shown');
});

await scenario('conversation load failure', { locale: 'es-ES' }, async (page) => {
  await post('script', { item_chatter: { error: '[key_expired] caducada' } });
  await page.click('[data-uid="A|project.task|1"] .side-conversation');
  await page.waitForSelector('.dialog .error');
  expect((await page.textContent('.dialog .error')).includes('La API key de Odoo caducó'), 'mapped in Spanish');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.dialog', { state: 'detached' });
});

await scenario('decision: approve, then a stale token and an error', { locale: 'en-US' }, async (page) => {
  await page.click('[data-uid="B|hr.leave|7"] .main-action');
  await page.waitForSelector('.dialog button.primary:not([disabled])');
  await page.click('.dialog button.primary');
  await page.waitForSelector('.toast');
  expect((await page.textContent('.toast')).includes('Approved: Ana Ruiz'), 'approval reported');
  const sent = await lastCall('run_action', (c) => c.args.action === 'approve');
  expect(sent.args.action === 'approve' && sent.args.params.confirmacion === 'tok-1', 'confirmation token sent');
  await post('script', { run_action: { ok: { outcome: 'failed', detail: '[not_queued] sin conexión' } } });
  await page.click('[data-uid="B|hr.leave|7"] .side-refuse');
  await page.waitForSelector('.dialog button.primary:not([disabled])');
  await page.click('.dialog button.primary');
  await page.waitForSelector('.dialog .error');
  expect((await page.textContent('.dialog .error')).includes('No connection to Odoo'), 'not_queued mapped');
  expect((await texts(page, '.dialog .row-actions button')).includes('Try again'), 'one way out: try again');
});

await scenario('snooze, lost reason and assign dialogs', { locale: 'en-US' }, async (page) => {
  await page.click('[data-uid="A|project.task|1"] .side-snooze');
  await page.click('.dialog .choice >> nth=0');
  let sent = await lastCall('run_action', (c) => c.args.action === 'snooze');
  expect(sent.args.action === 'snooze' && /^\d{4}-\d{2}-\d{2}$/.test(sent.args.params.until), 'snooze sends a day');
  await page.click('[data-uid="A|crm.lead|9"] .side-lost');
  await page.click('.dialog >> text=Too expensive');
  sent = await lastCall('run_action', (c) => c.args.action === 'lost');
  expect(sent.args.action === 'lost' && sent.args.params.reason_id === 4, 'lost reason handed back as a number');
  await post('script', { item_options: { error: '[access_error] no' } });
  await page.click('[data-uid="A|crm.lead|9"] .side-lost');
  await page.waitForSelector('.dialog .error');
  await page.click('.dialog >> text=No reason');
  await page.click('[data-uid="A|project.task|1"] .side-assign');
  await page.waitForSelector('.dialog .choice >> text=Maria Smith');
  await page.fill('.dialog input', 'jose');
  await page.waitForSelector('.dialog .choice >> text=Maria Smith', { state: 'detached' });
  await page.keyboard.press('Enter');
  sent = await lastCall('run_action', (c) => c.args.action === 'assign');
  expect(sent.args.action === 'assign' && sent.args.params.user_id === 2, 'assign picks the only match, accents folded');
});

await scenario('a command a later change builds answers its error on the row', { locale: 'en-US' }, async (page) => {
  await post('script', { run_action: { error: 'comando desconocido: run_action' } });
  await page.click('[data-uid="A|project.task|1"] .check');
  await page.waitForSelector('[data-uid="A|project.task|1"] .row-error');
});

await browser.close();
host.kill();
if (violations.length) {
  failures++;
  console.log('FAIL: content security policy violations or page errors:\n  ' + violations.join('\n  '));
} else {
  console.log('ok: no content security policy violation over the whole run');
}
console.log(failures ? `browser tests: ${failures} failed` : 'browser tests: all passed');
process.exit(failures ? 1 : 0);
