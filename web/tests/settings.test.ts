import { describe, expect, it } from 'vitest';
import { settingsEn } from '../src/i18n/en/settings';
import { settingsEs } from '../src/i18n/es/settings';
import { DICTIONARIES, lookup, placeholders } from '../src/i18n/lookup';
import {
  canConnect,
  databaseOf,
  displayName,
  FollowQueue,
  formFor,
  isLocalHost,
  disconnectQuestion,
  followPeopleEmpty,
  updateCheckFailed,
  keyWizardPresetsADay,
  needsPlainHttpConsent,
  normaliseAddress,
  peopleMatches,
  planSave,
  remaining,
  removeOutcome,
  resolvedDiffers,
  settingsSetAsideText,
  dropsKept,
  saveOutcome,
  typedMonogram,
  type Ajuste,
  type InstanceRecord,
  type OnboardingFields,
  type Probe,
} from '../src/settings/logic';

const rec = (over: Partial<InstanceRecord>): InstanceRecord => ({
  instance: 'A',
  base_url: 'https://acme.example',
  db: 'acme',
  login: 'ana',
  monogram: 'AC',
  color: 4,
  label: null,
  company: 'Acme SL',
  ...over,
});

describe('settings dictionaries', () => {
  it('have the same keys and placeholders in both languages, and are part of the page dictionaries', () => {
    expect(Object.keys(settingsEs).sort()).toEqual(Object.keys(settingsEn).sort());
    for (const key of Object.keys(settingsEn)) {
      expect(placeholders(settingsEs[key]), key).toEqual(placeholders(settingsEn[key]));
      expect(DICTIONARIES.en[key], key).toBe(settingsEn[key]);
      expect(DICTIONARIES.es[key], key).toBe(settingsEs[key]);
    }
  });
  it('hold every key of the settings, onboarding, key-guide, tray and phone families', () => {
    const keys = [
      'settings.accounts.clash',
      'settings.notice.disconnected',
      'settings.notice.disconnectedKeyLeft',
      'settings.notice.reconnected',
      'settings.notice.updated',
      'settings.notice.verifying',
      'settings.vendorBill.saved',
      'settings.language.unsupported',
      'onboarding.sin.cifrar',
      'onboarding.community.note',
      'onboarding.field.apiKey.warn',
      'onboarding.db.found',
      'onboarding.db.change',
      'guia.apiKey.paso1',
      'guia.apiKey.paso2',
      'guia.apiKey.paso3',
      'tray.rendered.quoted',
      'phone.excluded.tope',
      'phone.valid',
      'follow.settings.people',
      'follow.settings.checking',
    ];
    for (const key of keys)
      for (const d of [DICTIONARIES.en, DICTIONARIES.es]) expect(d[key], key).toBeDefined();
  });
  const texts: [string, Record<string, unknown>, string][] = [
    ['settings.accounts.clash', { monogram: 'AC', name: 'Acme' }, '“AC” is already Acme’s initials.'],
    [
      'settings.notice.disconnected',
      { monogram: 'AC' },
      'AC disconnected. Its credential was wiped from the keychain.',
    ],
    ['phone.excluded.tope', { monogram: 'ZZ', max: 10 }, 'ZZ is left out: a QR code holds 10 accounts.'],
    ['phone.includes', { count: 1, accounts: 'AC' }, 'It carries 1 account: AC.'],
    ['follow.settings.people', { count: 2, max: 10 }, 'People · 2 of 10'],
  ];
  it.each(texts)('%s', (key, values, expected) => expect(lookup('en', key, values)).toBe(expected));
});

describe('accounts', () => {
  const names: [Partial<InstanceRecord>, string][] = [
    [{ label: 'Work' }, 'Work'],
    [{ label: '' }, 'Acme SL'],
    [{ label: null, company: null, base_url: 'http://odoo.lan:8069' }, 'odoo.lan:8069'],
    [{ label: null, company: '', base_url: 'https://x.odoo.com' }, 'x.odoo.com'],
  ];
  it.each(names)('display name of %j', (over, expected) => expect(displayName(rec(over))).toBe(expected));

  const addresses: [string, string][] = [
    ['acme.example', 'https://acme.example'],
    ['  acme.example/odoo/  ', 'https://acme.example/odoo'],
    ['http://odoo.lan:8069', 'http://odoo.lan:8069'],
    ['HTTPS://Acme.example/', 'HTTPS://Acme.example'],
    ['', ''],
  ];
  it.each(addresses)('address %j is saved as %j', (typed, expected) =>
    expect(normaliseAddress(typed)).toBe(expected),
  );

  const hosts: [string, boolean, boolean][] = [
    ['http://localhost:8069', true, false],
    ['http://127.0.0.1:8069', true, false],
    ['http://[::1]:8069', true, false],
    ['http://odoo.localhost', true, false],
    ['http://odoo.lan:8069', false, true],
    ['http://192.168.1.10', false, true],
    ['http://localhost.evil.example', false, true],
    ['http://user@127.0.0.1.evil.example', false, true],
    ['https://acme.example', false, false],
    ['https://localhost', true, false],
  ];
  it.each(hosts)('%s: local %s, needs consent %s', (url, local, consent) => {
    expect(isLocalHost(url)).toBe(local);
    expect(needsPlainHttpConsent(url)).toBe(consent);
  });

  it('upper-cases initials as typed and keeps three', () => {
    expect(typedMonogram('abcd')).toBe('ABC');
    expect(typedMonogram('ß')).toBe('SS');
  });

  const other = rec({ instance: 'B', monogram: 'BE', label: 'Beta' });
  const a = rec({});
  const plans: [string, Partial<ReturnType<typeof formFor>>, unknown][] = [
    [
      'initials only',
      { monogram: ' xy ' },
      { reconnect: null, update: { instance: 'A', monogram: 'XY', color: 4, label: null } },
    ],
    [
      'no colour and an empty name become null',
      { color: 0, label: '  ' },
      { reconnect: null, update: { instance: 'A', monogram: 'AC', color: null, label: null } },
    ],
    [
      'a clash stops before any command',
      { monogram: 'be' },
      { error: { key: 'settings.accounts.clash', values: { monogram: 'BE', name: 'Beta' } } },
    ],
    [
      'a new key with the same address reconnects',
      { apiKey: ' k2 ' },
      {
        reconnect: { instance: 'A', url: 'https://acme.example', db: 'acme', login: 'ana', apiKey: 'k2' },
        update: { instance: 'A', monogram: 'AC', color: 4, label: null },
      },
    ],
    [
      'the same address written without its scheme is no change',
      { url: 'acme.example/' },
      { reconnect: null, update: { instance: 'A', monogram: 'AC', color: 4, label: null } },
    ],
    [
      'a new login reconnects with the stored key',
      { login: ' beto ' },
      {
        reconnect: { instance: 'A', url: 'https://acme.example', db: 'acme', login: 'beto', apiKey: null },
        update: { instance: 'A', monogram: 'AC', color: 4, label: null },
      },
    ],
    [
      'plain http to another host needs consent',
      { url: 'http://odoo.lan' },
      { error: { key: 'onboarding.sin.cifrar' } },
    ],
    [
      'plain http with consent goes',
      { url: 'http://odoo.lan', plainHttpConsent: true },
      {
        reconnect: { instance: 'A', url: 'http://odoo.lan', db: 'acme', login: 'ana', apiKey: null },
        update: { instance: 'A', monogram: 'AC', color: 4, label: null },
      },
    ],
  ];
  it.each(plans)('save: %s', (_, change, expected) => {
    expect(planSave(a, { ...formFor(a), ...change }, [a, other])).toEqual(expected);
  });

  it('says exactly what a save did', () => {
    expect(saveOutcome(false, null)).toEqual({ key: 'settings.notice.updated' });
    expect(saveOutcome(true, null)).toEqual({ key: 'settings.notice.reconnected' });
    const half = saveOutcome(true, 'Las siglas son de tres letras como mucho.');
    expect(lookup('en', half.key, half.values)).toBe(
      'The connection was verified with the server and saved, but the name, initials and colour were not: Las siglas son de tres letras como mucho.',
    );
  });

  it('tells whether the key left the credential store', () => {
    expect(removeOutcome('AC', { credential_left: false }).key).toBe('settings.notice.disconnected');
    expect(removeOutcome('AC', { credential_left: true, older_key_kept: true }).key).toBe(
      'settings.notice.disconnectedOlderKeyKept',
    );
    expect(removeOutcome('AC', { credential_left: true }).key).toBe('settings.notice.disconnectedKeyLeft');
    expect(removeOutcome('AC', null).key).toBe('settings.notice.disconnectedKeyLeft');
  });
});

describe('onboarding', () => {
  const probe = (over: Partial<Probe> = {}): Probe => ({
    base_url: 'https://acme.example',
    server_version: '17.0',
    enterprise: true,
    uid_conocido: null,
    cifrado: true,
    db: 'acme',
    ...over,
  });
  const fields = (over: Partial<OnboardingFields>): OnboardingFields => ({
    probe: probe(),
    retypingDb: false,
    db: '',
    login: 'ana',
    apiKey: 'k',
    plainHttpConsent: false,
    busy: false,
    ...over,
  });
  const cases: [string, Partial<OnboardingFields>, string, boolean][] = [
    ['found database', {}, 'acme', true],
    ['no probe', { probe: null }, '', false],
    ['busy', { busy: true }, 'acme', false],
    ['retyping with nothing typed', { retypingDb: true }, '', false],
    ['retyping', { retypingDb: true, db: ' other ' }, 'other', true],
    ['no database found', { probe: probe({ db: null }), db: 'x' }, 'x', true],
    ['blank user', { login: '  ' }, 'acme', false],
    ['blank key', { apiKey: ' ' }, 'acme', false],
    [
      'http to another host without consent',
      { probe: probe({ base_url: 'http://odoo.lan', cifrado: false }) },
      'acme',
      false,
    ],
    [
      'http to another host with consent',
      { probe: probe({ base_url: 'http://odoo.lan', cifrado: false }), plainHttpConsent: true },
      'acme',
      true,
    ],
    [
      'http to this machine',
      { probe: probe({ base_url: 'http://localhost:8069', cifrado: false }) },
      'acme',
      true,
    ],
  ];
  it.each(cases)('%s', (_, over, db, ok) => {
    expect(databaseOf(fields(over))).toBe(db);
    expect(canConnect(fields(over))).toBe(ok);
  });

  const resolved: [string, string, boolean][] = [
    ['https://acme.example/', 'https://acme.example', false],
    ['acme.example', 'https://acme.example', true],
    ['https://acme.example/odoo', 'https://acme.example', true],
  ];
  it.each(resolved)('typed %s, found %s: differs %s', (typed, found, differs) =>
    expect(resolvedDiffers(typed, found)).toBe(differs),
  );
});

describe('phone code countdown', () => {
  const at = 1_800_000_000;
  const cases: [number, string | null][] = [
    [at - 600, '10:00'],
    [at - 61.5, '1:02'],
    [at - 9, '0:09'],
    [at - 0.2, '0:01'],
    [at, null],
    [at + 5, null],
  ];
  it.each(cases)('at %d', (now, expected) => expect(remaining(at, now * 1000)).toBe(expected));
});

describe('follow-up', () => {
  const people = [
    { instance: 'A', user_id: 1, name: 'Ana Ruiz', login: 'ana' },
    { instance: 'A', user_id: 2, name: 'Beto Gil', login: 'beto@acme' },
    { instance: 'A', user_id: 3, name: 'Carla', login: null },
    { instance: 'B', user_id: 2, name: 'Beto B', login: 'beto' },
    ...Array.from({ length: 8 }, (_, i) => ({
      instance: 'A',
      user_id: 10 + i,
      name: `Person ${i}`,
      login: `p${i}`,
    })),
  ];
  const names = (q: string, chosen: number[] = []) =>
    peopleMatches(people, 'A', 'ana', chosen, q).map((p) => p.name);
  it('searches the account’s people by name or login, without the user and the chosen, six at most', () => {
    expect(names('BETO')).toEqual(['Beto Gil']);
    expect(names('@acme')).toEqual(['Beto Gil']);
    expect(names('ana')).toEqual([]);
    expect(names('carla')).toEqual(['Carla']);
    expect(names('', [2])).toHaveLength(6);
    expect(names('', [2])).not.toContain('Beto Gil');
  });

  it('sends two quick changes one after the other, the second built on the first', async () => {
    const sent: Ajuste[] = [];
    const pending: (() => void)[] = [];
    const queue = new FollowQueue((_, ajuste) => {
      sent.push(ajuste);
      return new Promise((resolve) => pending.push(() => resolve(ajuste)));
    });
    const start: Ajuste = { activo: true, personas: [], delegado: false, sin_responsable: false };
    const first = queue.change('A', start, (a) => ({ ...a, personas: [...a.personas, 2] }));
    // The screen still shows the stored settings when the second change comes.
    const second = queue.change('A', start, (a) => ({ ...a, delegado: true }));
    await new Promise((r) => setTimeout(r, 0));
    expect(sent).toHaveLength(1);
    pending.shift()!();
    await first;
    await new Promise((r) => setTimeout(r, 0));
    expect(sent).toHaveLength(2);
    expect(sent[1]).toEqual({ activo: true, personas: [2], delegado: true, sin_responsable: false });
    expect(queue.busy('A')).toBe(true);
    pending.shift()!();
    await second;
    await new Promise((r) => setTimeout(r, 0));
    expect(queue.busy('A')).toBe(false);
  });

  it('goes on after a failed change, and starts again from the stored settings once idle', async () => {
    const sent: Ajuste[] = [];
    let fail = true;
    const queue = new FollowQueue(async (_, ajuste) => {
      sent.push(ajuste);
      if (fail) {
        fail = false;
        throw new Error('no');
      }
      return ajuste;
    });
    const start: Ajuste = { activo: false, personas: [], delegado: false, sin_responsable: false };
    const a = queue.change('A', start, (x) => ({ ...x, activo: true }));
    const b = queue.change('A', start, (x) => ({ ...x, delegado: true }));
    await expect(a).rejects.toThrow('no');
    await expect(b).resolves.toEqual({ activo: true, personas: [], delegado: true, sin_responsable: false });
    await new Promise((r) => setTimeout(r, 0));
    const stored: Ajuste = { activo: false, personas: [5], delegado: false, sin_responsable: false };
    await queue.change('A', stored, (x) => ({ ...x, sin_responsable: true }));
    expect(sent[sent.length - 1]).toEqual({ ...stored, sin_responsable: true });
  });
});

describe('the API key wizard', () => {
  // 17's keys never expire; from 18 on Odoo's wizard presets "1 Day".
  it.each([
    ['17.0', false],
    ['17.0+e', false],
    ['saas~17.4+e', false],
    ['16.0', false],
    ['18.0', true],
    ['saas~18.2+e', true],
    ['19.0+e', true],
    ['desconocida', true],
  ])('of %s presets a day: %s', (version, presets) => {
    expect(keyWizardPresetsADay(version)).toBe(presets);
  });
});

describe('the disconnect question', () => {
  const said = (kept: number | 'unknown' | null, locale: 'en' | 'es') =>
    disconnectQuestion('Acme', kept)
      .map((m) => lookup(locale, m.key, m.values))
      .join(' ');
  it('names the kept actions that go with the account', () => {
    expect(said(2, 'en')).toContain('It has 2 actions kept for Odoo');
    expect(said(2, 'es')).toContain('Tiene 2 acciones guardadas');
    expect(said(1, 'en')).toContain('It has 1 action kept for Odoo that has not');
  });
  it.each([0, null])('says nothing of them when there are none (or the count is on its way): %s', (kept) => {
    expect(disconnectQuestion('Acme', kept)).toHaveLength(1);
  });
  it('says that they could not be counted, rather than nothing', () => {
    expect(said('unknown', 'en')).toContain('could not be counted');
    expect(said('unknown', 'es')).toContain('No se pudieron contar');
  });
});

describe('the follow-up people of an account, when none can be chosen', () => {
  // "nobody else to follow" only when that is true.
  it.each([
    [3, 2, null, null],
    [0, 0, 'HTTP 500', 'planner.people.failed'],
    [0, 0, null, 'planner.people.none'],
    [1, 0, null, 'follow.settings.people.empty'],
  ] as const)('%i known, %i others, error %s: %s', (known, others, error, key) => {
    expect(followPeopleEmpty(known, others, error)?.key ?? null).toBe(key);
  });
});

describe('a failed check for updates', () => {
  const failed = {
    last_failure: { at: '2026-12-17T09:05:00Z', error: { code: 'update_unreachable', params: {} } },
  };
  it.each(['en', 'es'] as const)('is said with when and why in %s', (locale) => {
    const said = updateCheckFailed(failed, locale, (k, v) => lookup(locale, k, v));
    expect(said).toContain(lookup(locale, 'error.code.update_unreachable'));
    expect(said).toMatch(/2026/);
    expect(said).not.toMatch(/\{|error\.code/);
  });
  it.each([null, { last_failure: null }])('says nothing once a check went through: %o', (s) => {
    expect(updateCheckFailed(s, 'en', (k) => k)).toBeNull();
  });
});

describe('a settings file this start could not read whole', () => {
  const say = (n: Parameters<typeof settingsSetAsideText>[0], locale: 'en' | 'es') =>
    settingsSetAsideText(n, (k, v) => lookup(locale, k, v));
  const copy = '/home/ana/.local/share/io.quorvalen.Odoo/instances.json.unreadable-20261214T150405Z';
  it.each([
    [
      { whole: false, what: [{ key: 'language', index: null, name: null }], copy },
      `Part of the settings file could not be read and was left as new: the language. The file as it was is kept at ${copy}.`,
      `Parte del archivo de ajustes no se pudo leer y quedó como nueva: el idioma. El archivo tal como estaba se guarda en ${copy}.`,
    ],
    [
      {
        whole: false,
        what: [
          { key: 'instances', index: 0, name: 'AC' },
          { key: 'instances', index: 2, name: null },
          { key: 'a_newer_key', index: null, name: null },
        ],
        copy: null,
      },
      'Part of the settings file could not be read and was left as new: the account AC, account 3, a_newer_key. No copy of the file could be kept.',
      'Parte del archivo de ajustes no se pudo leer y quedó como nueva: la cuenta AC, la cuenta 3, a_newer_key. No se pudo guardar una copia del archivo.',
    ],
    [
      { whole: true, what: [], copy },
      `The settings file could not be read, so Quorvalen started without your accounts and settings. The file as it was is kept at ${copy}.`,
      `No se pudo leer el archivo de ajustes, así que Quorvalen arrancó sin tus cuentas ni tus ajustes. El archivo tal como estaba se guarda en ${copy}.`,
    ],
  ])('is said in both languages: %o', (notice, en, es) => {
    expect(say(notice, 'en')).toBe(en);
    expect(say(notice, 'es')).toBe(es);
  });
});

describe('a reconnection as another user', () => {
  it('asks first only for the refusal that counts what it drops', () => {
    const ask = { code: 'reconnect_drops_kept', params: { count: 2, login: 'ana' } };
    expect(dropsKept(ask)).toEqual(ask);
    expect(dropsKept({ code: 'sign_in_failed', params: {} })).toBeNull();
    expect(dropsKept(new Error('x'))).toBeNull();
  });
});
