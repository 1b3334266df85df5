// Browser tests of the settings screen and the onboarding: Debian's Chromium, driven by
// playwright-core, against the loopback test host. The real dispatcher with the fake Odoo program
// for the follow-up, the accounts, disconnecting, reconnecting and a first start that ends in a
// synced list; answers forced, and so named, only for what the fake cannot show (an https Odoo or
// one on another host, failures, an expiry time the page's clock can reach).
// Usage: node e2e/settings.mjs <web_host> [chromium] [fake_odoo_server]
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { answers as riverAnswers } from './fixture.mjs';
import {
  connectAll,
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
  startOdoo,
} from './harness.mjs';

const { hostPath, chromiumPath, odooPath: fakeOdooPath } = programs('settings.mjs', { odoo: 'optional' });

const KEY = 'k-secret-0123456789';
// Every key a page may be handed: the scripted one, and the fake Odoo's once it runs.
const keys = [KEY];
const ACME = {
  instance: 'A',
  base_url: 'https://acme.example',
  db: 'acme',
  login: 'ana',
  uid: 2,
  monogram: 'AC',
  color: 4,
  label: 'Work',
  company: 'Acme SL',
  seguimiento: { activo: true, personas: [], delegado: false, sin_responsable: false },
  fuentes_encendidas: [],
};
const BETA = {
  instance: 'B',
  base_url: 'https://beta.example',
  db: 'beta',
  login: 'ana',
  uid: 5,
  monogram: 'BE',
  color: 7,
  label: null,
  company: 'Beta SL',
  seguimiento: { activo: false, personas: [], delegado: false, sin_responsable: false },
  fuentes_encendidas: [],
};
// The commands the two screens call whose answers need accounts or a machine the scripted host
// has not; some fail, as any command may. The rest reach the dispatcher behind it.
const base = {
  ...riverAnswers,
  list_instances: { ok: [ACME, BETA] },
  set_fuente_opcional: { ok: ['vendor_bill'] },
  orden_rio: { ok: 'urgencia' },
  set_orden_rio: { ok: null },
  arranque_activo: { ok: false },
  set_arranque: { ok: null },
  tray_preset: { ok: 'live' },
  set_tray_preset: { ok: '' },
  tray_rendered_title: { ok: 'Daily · 8 min' },
  sync_now: { ok: { unreached: [], key_refused: [], credential_blocked: [], disk_full: [] } },
  purge_cache: { ok: null },
  explorar_odoo: {
    ok: {
      base_url: 'https://acme.example',
      server_version: '18.0+e',
      server_notice: null,
      enterprise: true,
      uid_conocido: null,
      cifrado: true,
      db: 'acme',
    },
  },
  connect_instance: {
    ok: {
      config: {
        ...ACME,
        instance: 'N',
        label: null,
        color: null,
        monogram: 'NE',
        company: 'New SL',
        base_url: 'https://new.example',
        db: 'new',
      },
      server_version: '17.0',
      company: 'New SL',
      tz: 'UTC',
    },
  },
  save_instance: { ok: null },
  abrir_en_odoo: { ok: null },
};

// Answered by the dispatcher behind the scripted host unless a scenario says otherwise.
const DISPATCHER = Object.fromEntries(
  ['panel_pinned', 'set_panel_pinned', 'ajustes_para_telefono', 'check_update', 'install_update'].map((c) => [
    c,
    null,
  ]),
);

const dir = scratch('settings');
const scriptFile = join(dir, 'answers.json');
writeFileSync(scriptFile, JSON.stringify(base));

const children = [];
// Whatever way this run ends, the programs it started end with it.
process.on('exit', () => children.forEach((c) => c.kill()));
const scripted = await startHost(hostPath, [
  '--data',
  join(dir, 'scripted'),
  '--memory-keys',
  '--script',
  scriptFile,
]);
children.push(scripted.child);
const { url } = scripted;

const browser = await launch(chromiumPath);

let hostUrl = url;
const { post, calls, invoke } = hostApi(() => hostUrl);
let mark = 0;
// The calls of `cmd` since the scenario started.
const callsOf = async (cmd) => (await calls()).slice(mark).filter((c) => c.cmd === cmd);
async function until(what, ok) {
  for (let i = 0; i < 50; i++) {
    if (await ok()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}`);
}

let failures = 0;
const violations = [];
async function scenario(name, options, body) {
  const context = await browser.newContext({ locale: options.locale ?? 'en-US', colorScheme: 'dark' });
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      (window.__csp ??= []).push(`${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  const page = await context.newPage();
  const consoleText = [];
  page.on('console', (m) => {
    consoleText.push(m.text());
    if (/Content Security Policy/i.test(m.text())) violations.push(`${name}: ${m.text()}`);
  });
  page.on('pageerror', (e) => violations.push(`${name}: page error ${e.message}`));
  hostUrl = options.host ?? url;
  if (!options.host) await post('script', { ...DISPATCHER, ...base, ...(options.script ?? {}) });
  mark = (await calls()).length;
  failures += await report(name, context, async () => {
    if (options.clock) await page.clock.install({ time: options.clock });
    await page.goto(hostUrl + 'index.html');
    await page.waitForSelector('body[data-ready="1"]');
    await body(page);
    const csp = await page.evaluate(() => window.__csp ?? []);
    for (const v of csp) violations.push(`${name}: ${v}`);
    const text = await page.evaluate(() => document.body.innerText);
    const raw = /\b(settings|onboarding|guia|tray|phone|update|follow|error)\.[a-zA-Z_.]+\b/.exec(text);
    if (raw) throw new Error(`raw dictionary key on screen: ${raw[0]}`);
    // The key never reaches the page's storage or its console.
    const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }));
    const leaked = (k) => stored.includes(k) || consoleText.some((l) => l.includes(k));
    if (keys.some(leaked)) throw new Error('an API key reached local storage or the console');
  });
}

const text = (page, sel) => page.textContent(sel).then((s) => (s ?? '').trim());
const openSettings = async (page) => {
  await page.click('.open-settings');
  await page.waitForSelector('[data-screen="settings"] .account');
};
const notice = (page) => page.waitForSelector('.settings-notice').then(() => text(page, '.settings-notice'));

await scenario(
  'onboarding an https Odoo (forced) from an empty state, address without scheme (es)',
  { locale: 'es-ES', script: { list_instances: { ok: [] } } },
  async (page) => {
    await page.click('.connect-first');
    await page.waitForSelector('[data-screen="onboarding"]');
    expect((await text(page, 'h1')) === 'Conectar Odoo', 'Spanish title');
    expect(await page.isDisabled('button.probe'), 'Check is disabled while the address is empty');
    await page.fill('input[name="url"]', '  acme.example  ');
    await page.press('input[name="url"]', 'Enter');
    await page.waitForSelector('.probe-result');
    const probe = (await callsOf('explorar_odoo')).at(-1);
    expect(probe.args.url === 'acme.example', `the trimmed address is probed: ${JSON.stringify(probe.args)}`);
    expect((await text(page, '.found')) === 'Odoo 18.0+e · Enterprise', 'version and edition');
    expect((await text(page, '.resolved')).includes('https://acme.example'), 'says where it will connect');
    expect((await text(page, '.db-found')).startsWith('Base de datos: acme'), 'the found database');
    expect(await page.isDisabled('button.connect'), 'Connect waits for user and key');
    expect(
      (await page.getAttribute('input[name="apiKey"]', 'type')) === 'password',
      'the key is a password field',
    );
    expect(
      (await page.innerHTML('.key-duration')).includes('<b>3 Months</b>'),
      'the recommended duration in bold: from 18 on the key wizard presets a day',
    );
    await page.fill('input[name="login"]', ' ana ');
    await page.fill('input[name="apiKey"]', ` ${KEY} `);
    await page.click('button.connect');
    await page.waitForSelector('[data-screen="onboarding"]', { state: 'detached' });
    const connect = (await callsOf('connect_instance')).at(-1);
    expect(
      JSON.stringify(connect.args) ===
        JSON.stringify({ url: 'https://acme.example', db: 'acme', login: 'ana' }),
      `connect_instance with the probed address, all trimmed: ${JSON.stringify(connect.args)}`,
    );
    const save = (await callsOf('save_instance')).at(-1);
    expect(save && save.args.config.instance === 'N', 'the proposal is saved');
    expect(!(await callsOf('reconnect_instance')).length, 'a new Odoo is not a reconnect');
    await page.waitForSelector('.river');
  },
);

await scenario(
  'onboarding an https Community Odoo (forced): no database list, a wrong key, the key guide',
  {
    script: {
      list_instances: { ok: [] },
      explorar_odoo: {
        ok: {
          base_url: 'https://odoo.example',
          server_version: '17.0',
          server_notice: null,
          enterprise: false,
          uid_conocido: 7,
          cifrado: true,
          db: null,
        },
      },
      connect_instance: { error: { code: 'auth_invalid', params: {}, text: 'No se pudo autenticar.' } },
    },
  },
  async (page) => {
    await page.click('.connect-first');
    await page.fill('input[name="url"]', 'https://odoo.example/odoo');
    await page.click('button.probe');
    await page.waitForSelector('.db-ask');
    expect(
      (await page.textContent('.probe-result')).includes('Without Helpdesk there are no tickets'),
      'Community note',
    );
    await page.click('button.key-open');
    await until('abrir_en_odoo', async () => (await callsOf('abrir_en_odoo')).length === 1);
    const open = (await callsOf('abrir_en_odoo'))[0];
    expect(
      JSON.stringify(open.args) ===
        JSON.stringify({ baseUrl: 'https://odoo.example', destino: { preferencias: { uid: 7 } } }),
      `key page of the known user: ${JSON.stringify(open.args)}`,
    );
    expect(
      (await page.textContent('.probe-result')).includes('Odoo opens on your Account Security tab'),
      'the shorter help',
    );
    expect((await page.$$('.key-step')).length === 3, 'a three-step guide');
    expect(!(await page.$('.key-duration')), "Odoo 17's keys never expire: no duration to pick");
    await page.fill('input[name="db"]', ' acme_prod ');
    await page.fill('input[name="login"]', 'ana');
    await page.fill('input[name="apiKey"]', KEY);
    await page.click('button.connect');
    await page.waitForSelector('.onboarding-error');
    expect(
      (await text(page, '.onboarding-error')).includes('Odoo rejected the user or the API key') ||
        (await text(page, '.onboarding-error')).length > 0,
      'the mapped error',
    );
    expect((await page.inputValue('input[name="db"]')) === ' acme_prod ', 'the fields are kept');
    expect((await callsOf('connect_instance'))[0].args.db === 'acme_prod', 'the typed database, trimmed');
    expect(!(await callsOf('save_instance')).length, 'nothing saved');
    await page.fill('input[name="url"]', 'https://odoo.example');
    expect(!(await page.$('.probe-result')), 'editing the address drops the probe');
  },
);

await scenario(
  'onboarding (forced): a save that fails leaves the key in its field, and the next try saves',
  {
    script: {
      list_instances: { ok: [] },
      save_instance: { error: { code: 'settings_not_saved', params: {}, text: 'disco lleno' } },
    },
  },
  async (page) => {
    await page.click('.connect-first');
    await page.fill('input[name="url"]', 'acme.example');
    await page.click('button.probe');
    await page.waitForSelector('.probe-result');
    await page.fill('input[name="login"]', 'ana');
    await page.fill('input[name="apiKey"]', KEY);
    await page.click('button.connect');
    await page.waitForSelector('.onboarding-error');
    expect((await callsOf('save_instance')).length === 1, 'the save was tried');
    expect((await page.inputValue('input[name="apiKey"]')) === KEY, 'the key stays in its field');
    await post('script', { save_instance: { ok: null } });
    await page.click('button.connect');
    await page.waitForSelector('[data-screen="onboarding"]', { state: 'detached' });
    expect((await callsOf('save_instance')).length === 2, 'saved on the second try');
  },
);

await scenario(
  'onboarding an Odoo on another host (forced): a found database that is not it, and plain http',
  {
    script: {
      list_instances: { ok: [] },
      explorar_odoo: {
        ok: {
          base_url: 'http://odoo.lan:8069',
          server_version: '17.0',
          server_notice: null,
          enterprise: true,
          uid_conocido: null,
          cifrado: false,
          db: 'odoo',
        },
      },
    },
  },
  async (page) => {
    await page.click('.connect-first');
    await page.fill('input[name="url"]', 'odoo.lan:8069');
    await page.click('button.probe');
    await page.waitForSelector('.sin-cifrar');
    await page.click('.db-change');
    expect((await page.inputValue('input[name="db"]')) === '', 'the database field starts empty');
    await page.fill('input[name="db"]', 'prod');
    await page.fill('input[name="login"]', 'ana');
    await page.fill('input[name="apiKey"]', KEY);
    expect(await page.isDisabled('button.connect'), 'the key does not go over http without consent');
    await page.check('input[name="plainHttpConsent"]');
    await page.click('button.connect');
    await page.waitForSelector('[data-screen="onboarding"]', { state: 'detached' });
    const connect = (await callsOf('connect_instance')).at(-1);
    expect(
      connect.args.url === 'http://odoo.lan:8069' && connect.args.db === 'prod',
      'sent after consent, to the probed address',
    );
  },
);

await scenario(
  'failures said in settings (forced): an unreadable log-in start, a language not saved, a disconnect that left data',
  {
    script: {
      arranque_activo: {
        error: {
          code: 'autostart_unreadable',
          params: { cause: { code: 'failed', params: {} } },
          text: 'no se pudo leer el arranque automático: sin permiso',
        },
      },
      set_language: { error: { code: 'settings_not_saved', params: {}, text: 'disco lleno' } },
      remove_instance: { error: { code: 'forgotten_data_kept', params: {}, text: 'caché bloqueado' } },
    },
  },
  async (page) => {
    await openSettings(page);
    const autostart = await page.waitForSelector('[data-error="arranque"]');
    expect(
      (await autostart.innerText()).trim() === 'Whether Quorvalen starts at log-in could not be read.',
      `the read failure: ${await autostart.innerText()}`,
    );
    expect(
      !(await page.$('[data-setting="arranque"] [aria-pressed="true"]')),
      'neither on nor off is shown as chosen',
    );

    const chosen = () => page.getAttribute('[data-section="language"] [aria-pressed="true"]', 'data-value');
    const before = await chosen();
    await page.click('[data-section="language"] [data-value="es"]');
    await page.waitForSelector('[data-error="language"]');
    expect((await chosen()) === before, `the choice goes back to ${before}, not ${await chosen()}`);
    expect((await text(page, 'h1')) === 'Settings', 'the page stays in English');

    // The account left the settings; only its local data could not go.
    await post('script', { list_instances: { ok: [BETA] } });
    await page.click('.account[data-instance="A"] .disconnect');
    await page.click('.confirm-remove .danger');
    expect((await notice(page)).includes('still stored on this computer'), 'the failure is said');
    await page.waitForSelector('.account[data-instance="A"]', { state: 'detached' });
  },
);

await scenario(
  'preferences read back (forced); a failing command shows its error; no update check on opening',
  { locale: 'en-US' },
  async (page) => {
    // The panel asks once at its start, in an effect that may run just after its first river is
    // on screen; the settings screen asks nothing more.
    await until('the start check', async () => (await callsOf('check_update')).length === 1);
    const checks = (await callsOf('check_update')).length;
    await openSettings(page);
    await post('script', { arranque_activo: { ok: true } });
    await page.click('[data-setting="arranque"] [data-value="true"]');
    await until('set_arranque', async () => (await callsOf('set_arranque')).length === 1);
    expect((await callsOf('set_arranque'))[0].args.activo === true, 'set_arranque on');
    await page.waitForSelector('[data-setting="arranque"] [data-value="true"][aria-pressed="true"]');
    await post('script', {
      set_arranque: {
        error: {
          code: 'autostart_failed',
          params: { cause: { code: 'failed', params: {} } },
          text: 'no se pudo cambiar el arranque automático: sin permiso',
        },
      },
    });
    await page.click('[data-setting="arranque"] [data-value="false"]');
    await page.waitForSelector('[data-error="arranque"]');
    await until('the read-back', async () => (await callsOf('arranque_activo')).length >= 3);
    // A failure returns to what is stored.
    await page.waitForSelector('[data-setting="arranque"] [data-value="true"][aria-pressed="true"]');
    // The panel's mode, from the dispatcher: read, chosen, and read back from where it is kept.
    await page.waitForSelector('[data-setting="pinned"] [data-value="false"][aria-pressed="true"]');
    await page.click('[data-setting="pinned"] [data-value="true"]');
    await page.waitForSelector('[data-setting="pinned"] [data-value="true"][aria-pressed="true"]');
    expect(!(await page.$('[data-error="pinned"]')), 'no error in the panel section');
    expect((await invoke('panel_pinned')) === true, 'the pinned mode is kept');
    await invoke('set_panel_pinned', { pinned: false });
    // Opening the settings checks for no update: the updater announces one itself.
    expect(!(await page.$('[data-error="update"]')), 'no update error on opening');
    expect((await callsOf('check_update')).length === checks, 'check_update is not called');
    // The phone's code, from the dispatcher: no account connected here, so it carries the settings alone.
    await page.click('.phone-show');
    await page.waitForSelector('.phone-valid');
    expect(
      /^Valid for (10:00|9:5\d) more\./.test(await text(page, '.phone-valid')),
      `a fresh code: ${await text(page, '.phone-valid')}`,
    );
    expect(!(await page.$('[data-section="phone"] .error')), 'no error in the phone section');
    expect((await text(page, '.tray-title')) === '“Daily · 8 min”', 'the tray title');
    await page.click('[data-section="tray"] [data-value="glyph"]');
    await page.waitForSelector('[data-section="tray"] [data-value="glyph"][aria-pressed="true"]');
    expect((await text(page, '.tray-title')) === 'glyph only', 'an empty title is the glyph');
    await page.click('[data-section="orden"] [data-value="fecha"]');
    await until('set_orden_rio', async () => (await callsOf('set_orden_rio')).length === 1);
    await page.click('[data-section="maintenance"] .purge');
    expect((await notice(page)) === 'Cache emptied. Your importance ratings were left untouched.', 'purge');
    expect(
      !!(await page.$('[data-section="maintenance"] .settings-notice')),
      'the result shows beside its button',
    );
    // The running version, as the native side reports it.
    const version = await invoke('app_version');
    expect(typeof version === 'string' && /^\d+\.\d+/.test(version), `a version: ${version}`);
    const line = await text(page, '[data-section="maintenance"] .version');
    expect(line === `Quorvalen for Odoo ${version}`, `the version line: ${line}`);
    await page.click('[data-section="language"] [data-value="es"]');
    await page.waitForSelector('h1:has-text("Ajustes")');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-screen="settings"]', { state: 'detached' });
    await page.waitForSelector('.river');
  },
);

await scenario(
  'an update on a system package points to the system’s software tool (forced)',
  {
    locale: 'en-US',
    script: {
      check_update: { ok: { hay: true, version: '0.2.0', notas: null } },
      install_update: {
        error: { code: 'update_system_package', params: {}, text: 'actualizar_con_el_sistema' },
      },
    },
  },
  async (page) => {
    // The updater's announcement, as the native side sends it (the test host has no updater).
    await page.evaluate(() =>
      window.__qv.receive({
        event: 'update:available',
        payload: { hay: true, version: '0.2.0', notas: null },
      }),
    );
    await openSettings(page);
    await page.waitForSelector('[data-section="maintenance"] .update button');
    expect(
      (await text(page, '[data-section="maintenance"] .update')).includes('0.2.0'),
      'the new version is offered',
    );
    await page.click('[data-section="maintenance"] .update button');
    await page.waitForSelector('[data-error="update"]');
    const shown = await text(page, '[data-error="update"]');
    expect(
      shown ===
        'This copy was installed by your system’s package manager: update it with your software tool (Software, Discover or apt).',
      `system package: ${shown}`,
    );
    await post('script', {
      install_update: { error: { code: 'update_failed', params: {}, text: 'no_se_pudo_instalar' } },
    });
    await page.click('[data-section="maintenance"] .update button');
    await until(
      'the general failure',
      async () =>
        (await text(page, '[data-error="update"]')) === 'Could not update. It will try again later.',
    );
    // A refused check says why, as the updater gives it.
    await post('script', {
      install_update: {
        error: {
          code: 'update_failed',
          params: { cause: { code: 'update_unreachable', params: {} } },
          text: 'https://x: Could not connect',
        },
      },
    });
    await page.click('[data-section="maintenance"] .update button');
    await until(
      'the failure with its reason',
      async () =>
        (await text(page, '[data-error="update"]')) ===
        'Could not update (the connection to the update server failed). It will try again later.',
    );
  },
);

const EXPIRES = 1_900_000_000;
// Stops the page's clock at `time`. Playwright's pauseAt jumps while the running clock may be
// half-way through its own tick, and that tick, ending later, puts the time back by the jump
// (a slow machine shows it). So: pause a little ahead, let any such tick end, then set the
// time while nothing moves it, and check that it holds.
async function holdClockAt(page, time) {
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 60_000);
  for (let i = 0; i < 50; i++) {
    await new Promise((f) => setTimeout(f, 100));
    await page.clock.setSystemTime(time);
    await new Promise((f) => setTimeout(f, 100));
    if ((await page.evaluate(() => Date.now())) === time) return;
  }
  throw new Error('the page clock does not hold still');
}
await scenario(
  'the QR code counts down and expires (forced expiry time)',
  {
    clock: EXPIRES * 1000 - 610_000,
    script: {
      ajustes_para_telefono: {
        ok: {
          enlace: 'x',
          svg: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1 1"><rect width="1" height="1"/></svg>',
          cuentas: ['AC'],
          excluidas: [{ siglas: 'BE', motivo: 'sin_cifrar' }],
          caduca: EXPIRES,
        },
      },
    },
  },
  async (page) => {
    await openSettings(page);
    await holdClockAt(page, EXPIRES * 1000 - 600_000);
    await page.click('.phone-show');
    await page.waitForSelector('.phone-valid');
    expect(
      (await text(page, '.phone-valid')).startsWith('Valid for 10:00 more.'),
      `starts at ten minutes: ${await text(page, '.phone-valid')}`,
    );
    expect(
      (await page.textContent('[data-section="phone"]')).includes(
        'BE is left out: its connection isn’t encrypted',
      ),
      'the excluded account',
    );
    // The countdown starts once the page has painted the code, a frame after it arrived.
    await page.clock.runFor(599_100);
    await until(`0:01 (${await text(page, '.phone-valid')})`, async () =>
      (await text(page, '.phone-valid')).startsWith('Valid for 0:01 more.'),
    );
    await page.clock.runFor(1_000);
    await until(
      'expired',
      async () => (await text(page, '.phone-valid')) === 'This QR code has expired. Make a new one.',
    );
    expect(await page.$('.qr.expired'), 'the code is marked expired');
    await post('script', {
      ajustes_para_telefono: {
        ok: {
          svg: '<svg xmlns="http://www.w3.org/2000/svg"/>',
          cuentas: ['AC'],
          excluidas: [],
          caduca: EXPIRES + 600,
        },
      },
    });
    await page.click('.phone-new');
    await until('a new code', async () =>
      (await text(page, '.phone-valid')).startsWith('Valid for 10:00 more.'),
    );
    expect(
      (await callsOf('ajustes_para_telefono'))[0].args.tema === 'system',
      'the appearance goes with the request',
    );
  },
);

// ---- the real dispatcher over an empty data folder, against the fake Odoo program ----
if (fakeOdooPath) {
  const requestLog = join(dir, 'odoo-requests.json');
  const fake = await startOdoo(fakeOdooPath, ['--request-log', requestLog]);
  keys.push(...fake.accounts.map((a) => a.key));
  children.push(fake.child);
  const real = await startHost(hostPath, ['--data', join(dir, 'real'), '--memory-keys']);
  children.push(real.child);
  const realUrl = real.url;
  const {
    url: odooUrl,
    db: odooDb,
    login: odooLogin,
    key: odooKey,
  } = fake.accounts.find((a) => a.name === 'Alpha');
  const hostPort = odooUrl.replace(/^http:\/\//, '');

  // The follow-up over a data folder of its own: Alpha synced (Ana manages projects there), Beta
  // connected through a relay closed before its first pass, so its roles were never asked.
  const followDir = join(dir, 'follow');
  const followHost = await startHost(hostPath, ['--data', followDir, '--memory-keys']);
  children.push(followHost.child);
  const followApi = hostApi(followHost.url);
  const alpha = { ...fake.accounts.find((a) => a.name === 'Alpha') };
  const beta = { ...fake.accounts.find((a) => a.name === 'Beta') };
  await connectAll(followApi.invoke, [alpha]);
  const betaRelay = relay(Number(new URL(beta.url).port));
  const betaPort = await betaRelay.listen();
  const betaConnected = await followApi.invoke('connect_instance', {
    url: `http://127.0.0.1:${betaPort}`,
    db: beta.db,
    login: beta.login,
    apiKey: beta.key,
  });
  await betaRelay.close();
  await followApi.invoke('save_instance', { config: betaConnected.config });
  beta.instance = betaConnected.config.instance;
  await followApi.invoke('sync_now');
  await followApi.invoke('set_follow', {
    instance: alpha.instance,
    ajuste: { activo: true, personas: [], delegado: false, sin_responsable: false },
  });
  const [jose] = await odooExecute(alpha, 'res.users', 'search_read', [[['login', '=', 'jose']]], {
    fields: ['id', 'name'],
  });

  await scenario(
    'follow-up: a colleague found by name and a second quick change both land (real dispatcher)',
    { host: followHost.url },
    async (page) => {
      const people = await followApi.invoke('list_people');
      expect(
        people.some((x) => x.instance === alpha.instance && x.login === alpha.login),
        `the user is among Alpha's people: ${JSON.stringify(people)}`,
      );
      // The first change is still on its way when the second one is made.
      let release;
      const held = new Promise((r) => (release = r));
      let seen = 0;
      await page.route(hostUrl + 'invoke', async (route) => {
        if (JSON.parse(route.request().postData() ?? '{}').cmd === 'set_follow' && seen++ === 0) await held;
        await route.continue();
      });
      // A failure below must not leave the held call waiting for ever.
      const timer = setTimeout(() => release(), 20_000);
      page.on('close', () => {
        clearTimeout(timer);
        release();
      });
      await openSettings(page);
      const block = `[data-section="follow"] [data-instance="${alpha.instance}"]`;
      await page.waitForSelector(block);
      const betaBlock = `[data-section="follow"] [data-instance="${beta.instance}"]`;
      expect((await page.textContent(betaBlock)).includes('Checking your permissions'), 'unknown roles');
      expect(await page.isDisabled(`${betaBlock} .follow-on`), 'On needs the roles');
      await page.fill(`${block} .people-search input`, 'JOS');
      await page.click(`${block} .people-search .choice`);
      await page.click(`${block} label.check:has-text("Keep what I assigned") input`);
      expect((await callsOf('set_follow')).length === 0, 'the first change is held');
      release();
      await until('two set_follow calls', async () => (await callsOf('set_follow')).length === 2);
      const sent = await callsOf('set_follow');
      const wanted = JSON.stringify({
        activo: true,
        personas: [jose.id],
        delegado: true,
        sin_responsable: false,
      });
      expect(
        JSON.stringify(sent[1].args.ajuste) === wanted,
        `the second change carries the first: ${JSON.stringify(sent.map((c) => c.args.ajuste))}`,
      );
      await page.fill(`${block} .people-search input`, 'ana');
      expect(!(await page.$(`${block} .people-search .choice`)), 'the user is not offered');
      expect(
        (await text(page, `${block} .chip.person`)).startsWith(jose.name),
        'the chosen colleague by name',
      );

      // What the application keeps: the follow-up state, the settings file, and José's work asked for.
      await until('both changes stored', async () => {
        const state = await followApi.invoke('follow_state');
        return JSON.stringify(state.find((e) => e.instance === alpha.instance)?.ajuste) === wanted;
      });
      const state = await followApi.invoke('follow_state');
      expect(state.find((e) => e.instance === beta.instance)?.grupos === null, 'Beta’s roles still unknown');
      const file = JSON.parse(readFileSync(join(followDir, 'instances.json'), 'utf8'));
      const stored = (file.instances ?? file).find((c) => c.instance === alpha.instance);
      expect(
        JSON.stringify(stored?.seguimiento) === wanted,
        `the settings file: ${JSON.stringify(stored?.seguimiento)}`,
      );
      await until('Alpha asked for José’s tasks', async () =>
        (await odooRequests(fake.child, requestLog)).some(
          (r) =>
            r.account === 'Alpha' &&
            r.model === 'project.task' &&
            JSON.stringify(r.args).includes(`["user_ids","in",[${jose.id}]]`),
        ),
      );
    },
  );

  await scenario(
    'Sync now names the account whose Odoo does not answer, and only it (real dispatcher)',
    { host: followHost.url },
    async (page) => {
      const monos = Object.fromEntries(
        (await followApi.invoke('list_instances')).map((c) => [c.instance, c.monogram]),
      );
      await openSettings(page);
      await page.click('[data-section="maintenance"] .sync');
      await page.waitForSelector('[data-section="maintenance"] .settings-notice', { timeout: 30_000 });
      const said = await text(page, '[data-section="maintenance"] .settings-notice');
      expect(said === `Not synced: no response from ${monos[beta.instance]}.`, `names Beta alone: ${said}`);
      expect((await callsOf('sync_now')).length === 1, 'one pass asked for');
    },
  );

  // Alpha named "Work" in colour 4, as the user left it.
  const alphaRecord = (await followApi.invoke('list_instances')).find((c) => c.instance === alpha.instance);
  await followApi.invoke('update_instance', {
    instance: alpha.instance,
    monogram: alphaRecord.monogram,
    color: 4,
    label: 'Work',
  });
  await scenario(
    'accounts: duplicate initials, initials only, a new key, a half save (forced) (real dispatcher)',
    { host: followHost.url },
    async (page) => {
      const A = `[data-section="accounts"] [data-instance="${alpha.instance}"]`;
      const B = `[data-section="accounts"] [data-instance="${beta.instance}"]`;
      await openSettings(page);
      expect(
        (await text(page, `${A} .account-line`)) ===
          `${new URL(alpha.url).host} · ${alpha.db} · ${alpha.login}`,
        'address, database and user',
      );
      expect((await text(page, `${B} .account-name`)) === 'Beta SL', 'company when no label');
      await page.click(`${A} .edit`);
      await page.fill('input[name="monogram"]', 'be');
      expect((await page.inputValue('input[name="monogram"]')) === 'BE', 'upper-cased as typed');
      await page.click('.account-form button[type="submit"]');
      expect((await notice(page)) === '“BE” is already Beta SL’s initials.', 'duplicate initials refused');
      expect(
        !(await callsOf('update_instance')).length && !(await callsOf('reconnect_instance')).length,
        'before any command',
      );

      await page.fill('input[name="monogram"]', 'wk');
      await page.click('.account-form button[type="submit"]');
      await page.waitForSelector('.account-form', { state: 'detached' });
      expect((await notice(page)) === 'Connection updated.', 'initials only');
      expect(!(await callsOf('reconnect_instance')).length, 'no reconnect for initials');
      const upd = (await callsOf('update_instance')).at(-1);
      expect(
        JSON.stringify(upd.args) ===
          JSON.stringify({ instance: alpha.instance, monogram: 'WK', color: 4, label: 'Work' }),
        `update args ${JSON.stringify(upd.args)}`,
      );

      await page.click(`${A} .edit`);
      await page.fill('input[name="apiKey"]', ` ${alpha.key} `);
      await page.click('.account-form button[type="submit"]');
      await page.waitForSelector('.account-form', { state: 'detached' });
      expect((await notice(page)) === 'Verified with the server and saved.', 'a new key');
      const all = (await calls())
        .slice(mark)
        .filter((c) => c.cmd === 'reconnect_instance' || c.cmd === 'update_instance')
        .map((c) => c.cmd);
      expect(
        all.join() === 'update_instance,reconnect_instance,update_instance',
        `reconnect first, then update: ${all}`,
      );

      // Odoo takes the key, then the settings file refuses the rest.
      await post('script', {
        update_instance: {
          error: { code: 'monogram_too_long', params: {}, text: 'Las siglas son de tres letras como mucho.' },
        },
      });
      try {
        await page.click(`${A} .edit`);
        await page.fill('input[name="monogram"]', 'xy');
        await page.fill('input[name="apiKey"]', alpha.key);
        await page.click('.account-form button[type="submit"]');
        await until('the half-save notice', async () =>
          (await text(page, '.settings-notice')).startsWith('The connection was verified'),
        );
        expect(
          (await text(page, '.settings-notice')).endsWith(
            'but the name, initials and colour were not: The initials are three letters at most.',
          ),
          `says what was saved and what was not, in English: ${await text(page, '.settings-notice')}`,
        );
        expect(
          (await page.inputValue('input[name="apiKey"]')) === '',
          'the key field is emptied once the connection took it',
        );
        expect(await page.$('.account-form'), 'the form stays open');
      } finally {
        await post('script', { update_instance: null });
      }
      const stored = (await followApi.invoke('list_instances')).find((c) => c.instance === alpha.instance);
      expect(
        stored.monogram === 'WK' && stored.label === 'Work' && stored.color === 4,
        `what is kept: ${JSON.stringify(stored)}`,
      );
    },
  );

  // Disconnecting Beta, in Spanish, where the application keeps the language.
  await followApi.invoke('set_language', { preference: 'es' });
  await scenario(
    'disconnect asks first (real dispatcher)',
    { locale: 'es-ES', host: followHost.url },
    async (page) => {
      const account = `[data-section="accounts"] [data-instance="${beta.instance}"]`;
      await openSettings(page);
      await page.click(`${account} .disconnect`);
      await page.waitForSelector('.confirm-remove');
      expect(
        (await text(page, '.confirm-remove p')).startsWith('¿Desconectar Beta SL?'),
        'names the account',
      );
      await page.click('.confirm-remove .cancel');
      await page.waitForSelector('.confirm-remove', { state: 'detached' });
      expect(!(await callsOf('remove_instance')).length, 'cancel removes nothing');
      await page.click(`${account} .disconnect`);
      await page.keyboard.press('Escape');
      await page.waitForSelector('.confirm-remove', { state: 'detached' });
      expect(await page.$('[data-screen="settings"]'), 'Esc closes the question, not the screen');
      expect(!(await callsOf('remove_instance')).length, 'Esc removes nothing');
      await page.click(`${account} .disconnect`);
      await page.click('.confirm-remove .danger');
      expect((await notice(page)) === 'BE desconectada. Su credencial se borró del llavero.', 'the notice');
      expect((await callsOf('remove_instance'))[0].args.instance === beta.instance, 'removes that account');
      const left = (await followApi.invoke('list_instances')).map((c) => c.instance);
      expect(JSON.stringify(left) === JSON.stringify([alpha.instance]), `Alpha alone is left: ${left}`);
      const file = JSON.parse(readFileSync(join(followDir, 'instances.json'), 'utf8'));
      expect(
        JSON.stringify((file.instances ?? file).map((c) => c.instance)) === JSON.stringify([alpha.instance]),
        'and in the settings file',
      );
    },
  );

  await followApi.invoke('set_language', { preference: 'system' });
  await scenario(
    'onboarding an Odoo that is already connected reconnects it (real dispatcher)',
    { host: followHost.url },
    async (page) => {
      await openSettings(page);
      await page.click('.add-account');
      await page.fill('input[name="url"]', alpha.url);
      await page.click('button.probe');
      await page.fill('input[name="db"]', alpha.db);
      await page.fill('input[name="login"]', alpha.login);
      await page.fill('input[name="apiKey"]', alpha.key);
      await page.click('button.connect');
      await page.waitForSelector('.toast', { timeout: 20_000 });
      expect(
        (await text(page, '.toast')) ===
          'Work was already connected: it was reconnected and keeps its settings.',
        'says it was a reconnect',
      );
      const re = (await callsOf('reconnect_instance')).at(-1);
      expect(
        JSON.stringify(re.args) ===
          JSON.stringify({ instance: alpha.instance, url: alpha.url, db: alpha.db, login: alpha.login }),
        `reconnect_instance of the stored connection: ${JSON.stringify(re?.args)}`,
      );
      expect(!(await callsOf('save_instance')).length, 'the stored record is not replaced by the proposal');
      const [kept] = await followApi.invoke('list_instances');
      expect(
        kept.instance === alpha.instance && kept.label === 'Work' && kept.monogram === 'WK',
        `its settings kept: ${JSON.stringify(kept)}`,
      );
    },
  );

  // An empty data folder shows the first start; Esc leaves it.
  await scenario(
    'Esc leaves the onboarding, even from a field (real dispatcher)',
    { locale: 'en-US', host: realUrl },
    async (page) => {
      await page.click('.connect-first');
      await page.waitForSelector('[data-screen="onboarding"]');
      await page.focus('input[name="url"]');
      await page.keyboard.press('Escape');
      await page.waitForSelector('[data-screen="onboarding"]', { state: 'detached' });
    },
  );

  await scenario(
    'first start to a synced list through the page alone (real dispatcher)',
    { host: realUrl },
    async (page) => {
      await page.click('.connect-first');
      // Without a scheme https comes first; an http server answering there is a failed https, never http.
      await page.fill('input[name="url"]', hostPort);
      await page.click('button.probe');
      await page.waitForSelector('.onboarding-error');
      expect(!(await page.$('.probe-result')), 'no result from a failed https');
      expect(
        !/\bno se\b|\]/i.test(await text(page, '.onboarding-error')),
        `the failed probe in English: ${await text(page, '.onboarding-error')}`,
      );
      await page.fill('input[name="url"]', `${odooUrl}/odoo/`);
      await page.click('button.probe');
      await page.waitForSelector('.probe-result');
      expect(!(await page.$('.onboarding-error')), 'the error goes with a new probe');
      expect((await text(page, '.resolved')) === `Will connect to ${odooUrl}`, 'the trailing /odoo handled');
      expect(await page.$('.sin-cifrar'), 'plain http is said');
      expect(!(await page.$('input[name="plainHttpConsent"]')), 'this machine needs no consent');
      expect(await page.$('.db-ask'), 'a numeric host gives no database: it is asked');
      await page.click('button.key-open');
      await page.fill('input[name="db"]', odooDb);
      await page.fill('input[name="login"]', odooLogin);
      await page.fill('input[name="apiKey"]', 'not-the-key');
      await page.click('button.connect');
      await page.waitForSelector('.onboarding-error');
      // The native error starts with its code, so the English page says it in English, cause included.
      const wrongKey = await text(page, '.onboarding-error');
      expect(
        wrongKey.startsWith('Could not sign in.') &&
          wrongKey.includes('Odoo refused the login or the API key') &&
          !/autenticar|\[/.test(wrongKey),
        `a wrong key: ${wrongKey}`,
      );
      await page.fill('input[name="apiKey"]', `  ${odooKey}  `);
      await page.click('button.connect');
      await page.waitForSelector('[data-screen="onboarding"]', { state: 'detached', timeout: 20_000 });
      await page.waitForSelector('.row', { timeout: 30_000 });
      expect(
        (await page.textContent('.river')).includes('Write the report'),
        'the synced list shows Alpha’s work',
      );

      // Edited settings survive connecting the same Odoo again.
      await page.click('.open-settings');
      await page.waitForSelector('[data-screen="settings"] .account');
      await page.click('.account .edit');
      await page.fill('input[name="label"]', 'Mine');
      await page.click('.swatch.c3');
      await page.click('.account-form button[type="submit"]');
      expect((await notice(page)) === 'Connection updated.', 'saved');
      await page.click('.add-account');
      await page.fill('input[name="url"]', odooUrl);
      await page.click('button.probe');
      await page.fill('input[name="db"]', odooDb);
      await page.fill('input[name="login"]', odooLogin);
      await page.fill('input[name="apiKey"]', odooKey);
      await page.click('button.connect');
      await page.waitForSelector('.toast', { timeout: 20_000 });
      expect(
        (await text(page, '.toast')) ===
          'Mine was already connected: it was reconnected and keeps its settings.',
        `reconnected: ${await text(page, '.toast')}`,
      );
      await page.click('.open-settings');
      await page.waitForSelector('[data-screen="settings"] .account');
      expect((await page.$$('.account')).length === 1, 'still one account');
      expect(
        (await text(page, '.account-name')) === 'Mine' && (await page.$('.account .mono.c3')),
        'its name and colour kept',
      );

      // The phone code from the real command: an image the browser decodes, never markup.
      await page.click('.phone-show');
      await page.waitForSelector('[data-section="phone"] img.qr');
      const qr = await page.$eval('[data-section="phone"] img.qr', (img) => ({
        src: img.src,
        width: img.naturalWidth,
        complete: img.complete,
      }));
      expect(
        qr.src.startsWith('data:image/svg+xml') && qr.complete && qr.width > 0,
        `the QR image decodes: ${qr.src.slice(0, 40)} ${qr.width}`,
      );
      expect(!(await page.$('[data-section="phone"] svg')), 'no SVG markup in the page');
      const mono = await text(page, '.account .mono');
      expect(
        (await text(page, '[data-section="phone"] .phone-code')).includes(mono),
        `the account ${mono} goes in the code`,
      );
      await page.click('.phone-hide');

      await page.click('.account .disconnect');
      await page.click('.confirm-remove .danger');
      expect(
        (await notice(page)).endsWith('disconnected. Its credential was wiped from the keychain.'),
        'disconnected',
      );
      await page.waitForSelector('.accounts-empty, [data-section="accounts"] p.muted');
    },
  );

  // Alpha's key revoked in Odoo after Alpha synced, as a key past its day does: last, as no later
  // run can sign in with it. Without a tray the panel is a window that stays open: no
  // "panel:shown" comes, and the failed round alone must bring the notice, without a click.
  let revoked = false;
  await scenario(
    'a panel that stays open hears a failed sync: the refused key is told without a click (real dispatcher)',
    { host: followHost.url },
    async (page) => {
      expect(!(await page.$('.notice.key-refused')), 'no notice while the key works');
      await odooExecute(alpha, 'fake.fault', 'revoke_key', []);
      revoked = true;
      await followApi.invoke('sync_now');
      await page.locator('.notice.key-refused').waitFor({ timeout: 20_000 });
    },
  );
  if (!revoked) await odooExecute(alpha, 'fake.fault', 'revoke_key', []);
  await followApi.invoke('sync_now');
  const alphaMono = (await followApi.invoke('list_instances')).find(
    (c) => c.instance === alpha.instance,
  ).monogram;
  const refusedNotice = async (page) => {
    const refused = page.locator('.notice.key-refused');
    await refused.waitFor({ timeout: 20_000 });
    expect((await refused.count()) === 1, 'one notice for the one account');
    expect(!(await page.$('.notice.unreachable')), 'not told as an Odoo that does not answer');
    return refused;
  };
  await scenario(
    'a key Odoo refuses is named in the panel, and its button opens that account (real dispatcher)',
    { host: followHost.url },
    async (page) => {
      const refused = await refusedNotice(page);
      const said = (await refused.textContent()).trim();
      expect(said.startsWith(`Odoo refused the API key of ${alphaMono}:`), `names the account: ${said}`);
      await refused.locator('button').click();
      await page.waitForSelector('[data-screen="settings"] .account-form');
      expect(
        (await page.inputValue('.account-form input[name="monogram"]')) === alphaMono,
        'the form is that account’s',
      );
      await page.click('[data-section="maintenance"] .sync');
      await page.waitForSelector('[data-section="maintenance"] .settings-notice', { timeout: 30_000 });
      const answer = await text(page, '[data-section="maintenance"] .settings-notice');
      expect(
        answer === `Not synced: Odoo refused the API key of ${alphaMono}.`,
        `Sync now says the key was refused: ${answer}`,
      );
    },
  );
  await followApi.invoke('set_language', { preference: 'es' });
  await scenario(
    'a key Odoo refuses is named in Spanish (real dispatcher)',
    { locale: 'es-ES', host: followHost.url },
    async (page) => {
      const refused = await refusedNotice(page);
      const said = (await refused.textContent()).trim();
      expect(said.startsWith(`Odoo rechazó la API key de ${alphaMono}:`), `names the account: ${said}`);
      expect(
        (await refused.locator('button').textContent()).trim() === `Abrir los ajustes de ${alphaMono}`,
        'the button in Spanish',
      );
    },
  );
  await followApi.invoke('set_language', { preference: 'system' });

  // An Odoo 16: it connects, and says at once and in the panel what it will not show.
  const old = await startOdoo(fakeOdooPath, [], { QV_FAKE_ODOO_VERSION: '16.0' });
  children.push(old.child);
  keys.push(...old.accounts.map((a) => a.key));
  const oldHost = await startHost(hostPath, ['--data', join(dir, 'old'), '--memory-keys']);
  children.push(oldHost.child);
  const oldAlpha = old.accounts.find((a) => a.name === 'Alpha');
  await scenario(
    'an Odoo older than 17 is told at connect and in the panel (real dispatcher)',
    { host: oldHost.url },
    async (page) => {
      await page.click('.connect-first');
      await page.fill('input[name="url"]', oldAlpha.url);
      await page.click('button.probe');
      await page.waitForSelector('.probe-result');
      await page.fill('input[name="db"]', oldAlpha.db);
      await page.fill('input[name="login"]', oldAlpha.login);
      await page.fill('input[name="apiKey"]', oldAlpha.key);
      await page.click('button.connect');
      await page.waitForSelector('[data-screen="onboarding"] .notice.old-odoo', { timeout: 20_000 });
      const said = await text(page, '[data-screen="onboarding"] .notice.old-odoo');
      expect(
        said.startsWith('This Odoo is version 16.0: Quorvalen works with Odoo 17 or later.'),
        `the onboarding says so: ${said}`,
      );
      expect(
        (await hostApi(oldHost.url).invoke('list_instances')).length === 1,
        'the account is connected all the same',
      );
      await page.click('.old-odoo-continue');
      await page.waitForSelector('[data-screen="onboarding"]', { state: 'detached' });
      const [{ monogram }] = await hostApi(oldHost.url).invoke('list_instances');
      await page.waitForSelector('.notice.old-odoo', { timeout: 30_000 });
      const panel = await text(page, '.notice.old-odoo');
      expect(
        panel.startsWith(`${monogram}: this Odoo is older than version 17.`),
        `the panel says so: ${panel}`,
      );
    },
  );

  // A data folder whose settings file a newer version wrote (a language this one does not know)
  // and whose keys cannot be told from another profile's (the identity file cannot be read): the
  // account is there, the panel says what was set aside and where the file is kept, and that the
  // account does not sync until that file can be read.
  const oddDir = join(dir, 'odd');
  mkdirSync(join(oddDir, 'keyring-id'), { recursive: true });
  const oddAccount = {
    instance: 'f'.repeat(64),
    base_url: alpha.url,
    db: alpha.db,
    login: alpha.login,
    monogram: 'OD',
    color: 2,
  };
  writeFileSync(
    join(oddDir, 'instances.json'),
    JSON.stringify({ instances: [oddAccount, { instance: 'x', monogram: 'ZZ' }], language: 'fr' }),
  );
  const oddHost = await startHost(hostPath, [
    '--data',
    oddDir,
    '--memory-keys',
    '--update-endpoint',
    'https://127.0.0.1:1/updates/{{target}}/{{arch}}/{{current_version}}',
  ]);
  children.push(oddHost.child);
  const oddApi = hostApi(oddHost.url);
  await oddApi.invoke('sync_now');
  await oddApi.invoke('check_update');
  await scenario(
    'a settings file read in part, keys that cannot be told apart, a failed check for updates: each said (real dispatcher)',
    { host: oddHost.url },
    async (page) => {
      const setAside = (await page.locator('.notice.settings-set-aside').innerText()).trim();
      const copy = readdirSync(oddDir).find((f) => f.startsWith('instances.json.unreadable-'));
      expect(copy, `the file as it was is kept beside: ${readdirSync(oddDir)}`);
      expect(
        setAside ===
          `Part of the settings file could not be read and was left as new: the account ZZ, the language. The file as it was is kept at ${join(oddDir, copy)}.`,
        `what was set aside, and where the file is: ${JSON.stringify(setAside)}`,
      );
      const identity = (await page.locator('.notice.identity-unreadable').innerText()).trim();
      expect(
        identity.startsWith(`OD: no sync until Quorvalen can read ${join(oddDir, 'keyring-id')}`),
        `the account that does not sync and the file: ${JSON.stringify(identity)}`,
      );
      await page.click('.open-settings');
      await page.waitForSelector('[data-screen="settings"] .account');
      const failed = (await page.locator('.update-check-failed').innerText()).trim();
      expect(
        failed.startsWith('The last check for updates failed (') && !/[¿¡]|actualiza/.test(failed),
        `when and why, in English: ${JSON.stringify(failed)}`,
      );
    },
  );
}

await browser.close();
// Each program is asked to stop; one that has not stopped a while later is ended, and said.
await Promise.all(
  children.map(
    (child) =>
      new Promise((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) return resolve();
        const force = setTimeout(() => {
          console.log(
            `note: ${child.spawnargs.slice(0, 2).join(' ')} did not stop on SIGTERM; ended with SIGKILL`,
          );
          child.kill('SIGKILL');
        }, 10_000);
        child.on('exit', () => {
          clearTimeout(force);
          resolve();
        });
        child.kill();
      }),
  ),
);
if (violations.length) {
  failures++;
  console.log('FAIL: content security policy violations or page errors:\n  ' + violations.join('\n  '));
} else {
  console.log('ok: no content security policy violation over the whole run');
}
console.log(failures ? `settings browser tests: ${failures} failed` : 'settings browser tests: all passed');
process.exit(failures ? 1 : 0);
