import { describe, expect, it } from 'vitest';
import { mensaje_de_error } from '../src/errors';
import { DICTIONARIES, lookup, placeholders } from '../src/i18n/lookup';
import type { Locale } from '../src/i18n/types';
import {
  readFiltroCompania,
  readFiltroInstancia,
  readLanguage,
  readPlanAncho,
  readPlegados,
  readTheme,
  pageLocale,
  resolveLanguage,
  systemLanguageSupported,
  type KeyValueStore,
} from '../src/prefs';

const store = (values: Record<string, string>): KeyValueStore => ({
  getItem: (k) => (k in values ? values[k] : null),
  setItem: () => {},
});
const throwing: KeyValueStore = {
  getItem: () => {
    throw new Error('denied');
  },
  setItem: () => {
    throw new Error('denied');
  },
};

describe('mensaje_de_error', () => {
  const e = (code: string, params: Record<string, unknown> = {}, text = 'el texto del registro') => ({
    code,
    params,
    text,
  });
  const cases: [string, unknown, Locale, string][] = [
    [
      'a code in English',
      e('key_expired'),
      'en',
      'The Odoo API key has expired. Create a new one in Odoo and paste it in Settings.',
    ],
    [
      'the same code in Spanish',
      e('key_expired'),
      'es',
      'La API key de Odoo caducó. Crea una nueva en Odoo y pégala en Ajustes.',
    ],
    ['a parameter', e('upstream_server', { status: 502 }), 'en', 'Odoo returned a server error (502).'],
    [
      'a decision left to Odoo',
      e('decide_in_odoo_sign'),
      'en',
      DICTIONARIES.en['rio.decide.done.sign'] as string,
    ],
    [
      'a refusal left to Odoo',
      e('decide_in_odoo_refuse'),
      'es',
      DICTIONARIES.es['approval.refuseInOdoo.why'] as string,
    ],
    [
      "Odoo's own words on their own line",
      e('odoo_rejected', { odoo: 'The stage is locked.', model: 'project.task' }),
      'en',
      'Odoo refused it.\nThe stage is locked.',
    ],
    [
      "the desktop's own words on their own line",
      e('browser', { system: 'No application is registered for https' }),
      'es',
      'No se pudo abrir el navegador.\nNo application is registered for https',
    ],
    [
      'a cause the sentence names, set inside it',
      e('offline_followed', { cause: e('upstream_connect') }),
      'en',
      'No connection to Odoo (Odoo could not be reached). Actions on other people’s work aren’t left pending: try it again when you’re back online.',
    ],
    [
      'the same in Spanish, with the cause in lower case',
      e('offline', { cause: e('upstream_incomplete') }),
      'es',
      'Sin conexión con Odoo (la petición a Odoo no llegó a completarse). Esta acción no se deja pendiente: repítela cuando vuelva la conexión.',
    ],
    [
      'a cause the sentence does not name, on a line of its own',
      e('no_odoo', { cause: e('upstream_connect') }),
      'en',
      'No Odoo was found at that address.\nOdoo could not be reached.',
    ],
    [
      "a cause of its own cause, and Odoo's words last",
      e('follow_note_not_posted', { cause: e('access_error', { odoo: 'Not allowed on Task.' }) }),
      'en',
      'Nothing was done: the follow-up note could not be left on the record (your Odoo user may not do this).\nNot allowed on Task.',
    ],
    [
      'two causes',
      e('follow_note_undo_failed', {
        cause: e('upstream_timeout'),
        undo: e('not_found', { odoo: 'Record does not exist' }),
      }),
      'es',
      'La acción se hizo pero no se pudo dejar la nota de seguimiento (Odoo tardó demasiado en responder) ni deshacerla (el registro ya no existe en Odoo). Revisa el registro en Odoo.\nRecord does not exist',
    ],
    [
      'a cause that says nothing is left out',
      e('undo_connect', { cause: e('failed') }),
      'en',
      'Nothing was undone. You can try again.',
    ],
    ['an unknown code says only that it failed', e('no_such_code'), 'en', 'That could not be done.'],
    ['a script error has no words of ours', new TypeError('x is undefined'), 'es', 'No se pudo hacer.'],
    ['a bare text is never shown', 'caché envenenado', 'en', 'That could not be done.'],
  ];
  it.each(cases)('%s', (_, error, locale, expected) => {
    expect(mensaje_de_error(error, (k, v) => lookup(locale, k, v))).toBe(expected);
  });
});

describe('dictionaries', () => {
  const es = DICTIONARIES.es,
    en = DICTIONARIES.en;
  it('have the same keys', () => {
    expect(Object.keys(es).sort()).toEqual(Object.keys(en).sort());
  });
  it('have the same placeholders per key, and "other" in every plural entry', () => {
    for (const key of Object.keys(en)) {
      expect(placeholders(es[key]), key).toEqual(placeholders(en[key]));
      for (const entry of [es[key], en[key]])
        if (typeof entry !== 'string') expect(entry.other, key).toBeTypeOf('string');
    }
  });
});

// The keys each family must hold, as the interface lists them: a misspelt or missing key shows
// up on screen as the raw key.
const LISTED: Record<string, string[]> = {
  approval: [
    'titleOf',
    'action.approveAria',
    'action.refuseAria',
    'action.refuseInOdooAria',
    'days',
    'leave.from',
    'dates.range',
    'leave.sentence',
    'allocation.sentence',
    'waiting',
    'waitingSince',
    'field.requester',
    'field.amount',
    'field.days',
    'field.dates',
    'action.approve',
    'action.refuse',
    'action.refuseInOdoo',
    'action.approve.aria',
    'action.refuse.aria',
    'confirm.title.approve',
    'confirm.title.refuse',
    'confirm.loading',
    'confirm.irreversible',
    'confirm.cancel',
    'confirm.sending',
    'confirm.retry',
    'confirm.open',
    'confirm.close',
    'confirm.already.approve',
    'confirm.already.refuse',
    'refuse.reason',
    'refuse.reasonHint',
    'refuse.reasonFailed',
    'done.approve',
    'done.refuse',
    'done.already',
    'error.confirmation_required',
    'error.confirmation_stale',
    'error.state_changed',
    'error.wizard_required',
    'error.not_applied',
    'error.not_queued',
    'error.decide_in_odoo',
    'refuseInOdoo.why',
    'from',
    'range',
    'requestedBy',
    'waiting.short',
    'waiting.long',
    'confirm.requester',
    'confirm.amount',
    'confirm.days',
    'confirm.dates',
    'confirm.applying',
    'confirm.reason',
    'confirm.reasonNote',
    'already.approve',
    'already.refuse',
    'result.approved',
    'result.refused',
    'result.noteFailed',
    'result.noteKept',
    'result.noteBehind',
  ],
  panel: [
    'title.today',
    'stale.tooltip',
    'action.search',
    'action.settings',
    'action.sync',
    'action.undoLast',
    'action.create',
    'action.planner',
    'notice.keyExpiring',
    'notice.keyExpiring.action',
    'notice.unreachable',
    'notice.credentialBlocked',
    'notice.identityUnreadable',
    'notice.otherDatabase',
    'notice.offline',
    'notice.keyRefused',
    'notice.keyRefused.action',
    'notice.oldOdoo',
    'undo.done',
    'undo.snoozed',
    'undo.doneMany',
    'undo.snoozedMany',
    'undo.assigned',
    'undo.assignedMany',
    'undo.action',
    'undo.failed',
    'undo.dismiss',
    'foot.back',
    'foot.connected',
    'foot.accounts',
    'foot.connect',
    'foot.search',
    'hint.rio',
    'hint.command',
    'hint.approval',
    'undo.won',
    'undo.wonMany',
    'undo.lost',
    'undo.lostMany',
    'undo.rescheduled',
    'undo.rescheduledMany',
    'inOdoo.confirm',
    'inOdoo.send',
    'inOdoo.produce',
    'inOdoo.post',
    'inOdoo.pay',
    'inOdoo.register_payment',
    'inOdoo.sign',
    'inOdoo.create_quotation',
    'hint.part.won',
    'hint.part.lost',
    'hint.part.start',
    'hint.part.reschedule',
    'hint.part.stage',
    'hint.part.assign',
    'hint.part.note',
    'hint.part.open',
    'hint.part.close',
    'queued',
    'queued.behind',
    'notices.folded',
    'quit.notSent',
    'kept.doneWithoutNote',
    'kept.failed',
    'kept.givenUp',
    'kept.op.done',
    'kept.op.snooze',
    'kept.op.stage',
    'kept.op.priority',
    'kept.op.assign',
    'kept.op.rsvp',
    'kept.op.note',
    'kept.op.close',
    'kept.op.escalate',
    'kept.op.won',
    'kept.op.lost',
    'kept.op.approve',
    'kept.op.refuse',
    'kept.op.sign',
    'kept.op.start',
    'kept.op.timer_start',
    'kept.op.timer_stop',
    'kept.op.undo',
    'kept.op.create',
    'quit.unconfirmed',
    'quit.failed',
  ],
  command: [
    'section.matches',
    'section.create',
    'section.actions',
    'empty.noMatches',
    'empty.remotePending',
    'create.row',
    'create.done',
    'create.lost',
    'create.noProject',
    'create.noProjectUnread',
    'create.noTeam',
    'create.noTeamUnread',
    'action.sync',
    'action.planner',
    'action.timerStop',
  ],
  update: ['available', 'install', 'installing', 'later', 'failed', 'systemPackage'],
  phone: [
    'note',
    'show',
    'hide',
    'regenerate',
    'scan',
    'includes',
    'noKey',
    'excluded.sin_cifrar',
    'excluded.tope',
    'valid',
    'expired',
    'error',
  ],
  capture: [
    'lost',
    'placeholder',
    'date.today',
    'date.clear',
    'token.noProject',
    'project.search',
    'token.noTeam',
    'team.search',
    'people.search',
    'people.noMatch',
    'people.hint',
    'token.noDate',
    'token.assignedToMe',
    'tickets.hint',
    'descripcion.anadir',
    'descripcion.conTexto',
    'descripcion.placeholder',
    'foot.cycleKind',
    'foot.instance',
    'foot.save',
    'foot.saving',
  ],
  planner: [
    'tab.matrix',
    'tab.bySource',
    'action.search',
    'action.close',
    'action.close.hint',
    'quadrant.do.title',
    'quadrant.do.sub',
    'quadrant.do.action',
    'quadrant.schedule.title',
    'quadrant.schedule.sub',
    'quadrant.schedule.action',
    'quadrant.delegate.title',
    'quadrant.delegate.sub',
    'quadrant.delegate.action',
    'quadrant.drop.title',
    'quadrant.drop.sub',
    'quadrant.drop.action',
    'batch.confirm',
    'batch.cancel',
    'batch.running',
    'batch.failed',
    'batch.kept',
    'batch.behind',
    'batch.decideHere',
    'batch.decideInOdoo',
    'batch.assignTo',
    'people.failed',
    'people.none',
    'quadrant.empty',
    'tray.title',
    'tray.hint',
    'tray.keys',
    'tray.resize',
    'tray.hide',
    'tray.show',
    'axis.urgent',
    'axis.notUrgent',
    'axis.important',
    'axis.notImportant',
    'card.reassign',
    'card.done',
    'card.date',
    'card.markImportant',
    'card.markNotImportant',
    'batch.inOdoo',
  ],
  tray: [
    'label',
    'rendered.quoted',
    'rendered.glyphOnly',
    'rendered.loading',
    'group.aria',
    'preset.live.label',
    'preset.live.hint',
    'preset.counter.label',
    'preset.counter.hint',
    'preset.glyph.label',
    'preset.glyph.hint',
  ],
  follow: [
    'view.title',
    'view.switch.aria',
    'view.scope',
    'view.trace',
    'view.everyone',
    'unassigned',
    'view.person.aria',
    'view.truncated',
    'view.off.title',
    'view.off.sub',
    'view.syncing.title',
    'view.syncing.sub',
    'view.failed.title',
    'view.failed.sub',
    'view.fetchFailed',
    'view.refreshFailed',
    'view.empty.title',
    'view.empty.sub',
    'settings.intro',
    'settings.off',
    'settings.on',
    'settings.people',
    'settings.people.search',
    'settings.people.none',
    'settings.people.empty',
    'settings.people.max',
    'settings.unassigned.note',
    'settings.delegated',
    'settings.delegated.note',
    'settings.unavailable',
    'settings.checking',
    'settings.noTasks',
    'settings.noTickets',
    'settings.trace',
    'settings.privacy',
    'settings.saved',
  ],
  document: [
    'probability',
    'validUntil',
    'status.draft',
    'status.sent',
    'status.not_paid',
    'status.partial',
    'status.confirmed',
    'status.in_progress',
    'status.to_close',
    'status.corrective',
    'status.preventive',
    'status.to_validate',
    'status.to_pay',
    'status.to_sign',
    'inOdoo.confirm',
    'inOdoo.send',
    'inOdoo.produce',
    'inOdoo.post',
    'inOdoo.pay',
    'inOdoo.register_payment',
    'inOdoo.sign',
    'inOdoo.create_quotation',
    'openFor',
    'done.wonLost',
    'done.decide',
    'done.inOdoo',
    'done.start',
    'done.none',
  ],
  action: [
    'won',
    'lost',
    'start',
    'reschedule',
    'won.aria',
    'lost.aria',
    'reschedule.aria',
    'start.aria',
    'start.tip',
    'start.done',
    'start.queued',
    'start.already',
    'start.stateChanged',
    'lost.title',
    'lost.none',
    'lost.reasons',
    'lost.loading',
    'lost.unavailable',
    'lost.undo',
  ],
};

describe('listed families', () => {
  it.each(Object.keys(LISTED))('%s holds exactly its listed keys in both languages', (family) => {
    const want = LISTED[family].map((k) => `${family}.${k}`).sort();
    for (const locale of ['es', 'en'] as const) {
      const got = Object.keys(DICTIONARIES[locale])
        .filter((k) => k.startsWith(`${family}.`))
        .sort();
      expect(got, locale).toEqual(want);
    }
  });
});

describe('lookup', () => {
  const dicts = {
    en: {
      'a.plain': 'Hello {name}',
      'a.plural': { one: '{count} day', other: '{count} days' },
      'a.only': 'English only',
      'a.zero': { zero: 'none', one: 'one', other: '{count}' },
    },
    es: {
      'a.plain': 'Hola {name}',
      'a.plural': { one: '{count} día', other: '{count} días' },
      'a.zero': { zero: 'nada', one: 'uno', other: '{count}' },
    },
  };
  const cases: [Locale, string, Record<string, unknown> | undefined, string][] = [
    ['es', 'a.plain', { name: 'Ana' }, 'Hola Ana'],
    ['es', 'a.plain', {}, 'Hola {name}'],
    ['es', 'a.plain', { other: 1 }, 'Hola {name}'],
    ['es', 'a.only', undefined, 'English only'],
    ['es', 'a.missing', undefined, 'a.missing'],
    ['en', 'a.plural', undefined, '{count} days'],
    ['en', 'a.plural', { count: 1 }, '1 day'],
    ['en', 'a.plural', { count: 0 }, '0 days'],
    ['en', 'a.plural', { count: 1234 }, '1,234 days'],
    ['es', 'a.plural', { count: 1234 }, '1234 días'],
    ['es', 'a.plural', { count: 12345 }, '12.345 días'],
    ['en', 'a.zero', { count: 0 }, 'none'],
    ['en', 'a.zero', { count: '0' }, '0'],
  ];
  it.each(cases)('%s %s %j', (locale, key, values, expected) => {
    expect(lookup(locale, key, values, dicts)).toBe(expected);
  });
});

describe('preference readers', () => {
  it.each([
    [{}, 'system'],
    [{ 'quorvalen.locale': 'es' }, 'es'],
    [{ 'quorvalen.locale': 'fr' }, 'system'],
    [{ 'quorvalen.locale': '"en"' }, 'system'],
  ])('language %j', (values, expected) => expect(readLanguage(store(values))).toBe(expected));
  it('language and theme from a storage that throws are the defaults', () => {
    expect(readLanguage(throwing)).toBe('system');
    expect(readTheme(throwing)).toBe('system');
    expect(readPlegados(throwing)).toEqual({});
  });
  it.each([
    ['{not json', {}],
    ['[true]', {}],
    ['null', {}],
    ['{"a":true,"b":"yes","c":false,"d":1}', { a: true, c: false }],
  ])('plegados %s', (raw, expected) =>
    expect(readPlegados(store({ 'quorvalen.plegados': raw }))).toEqual(expected),
  );
  it.each([
    [
      '{"hoy":"i1:3","planificador":["i1:3","","i1:3",5,"i2:7"]}',
      { hoy: ['i1:3'], planificador: ['i1:3', 'i2:7'] },
    ],
    ['["hoy"]', {}],
    ['{"hoy":""}', {}],
    ['garbage', {}],
  ])('filtro.compania %s', (raw, expected) =>
    expect(readFiltroCompania(store({ 'quorvalen.filtro.compania': raw }))).toEqual(expected),
  );
  it.each([
    ['{"hoy":"i1","seguimiento":"","planificador":3}', { hoy: 'i1' }],
    ['"i1"', {}],
  ])('filtro.instancia %s', (raw, expected) =>
    expect(readFiltroInstancia(store({ 'quorvalen.filtro.instancia': raw }))).toEqual(expected),
  );
  it.each([
    [undefined, 268],
    ['300', 300],
    ['12', 200],
    ['9999', 480],
    ['300.5', 268],
    ['abc', 268],
    ['', 268],
  ])('plan.ancho %s', (raw, expected) =>
    expect(readPlanAncho(store(raw === undefined ? {} : { 'quorvalen.plan.ancho': raw }))).toBe(expected),
  );
  it.each([
    ['system', ['fr-FR', 'de'], 'en', false],
    ['system', ['fr', 'es-MX'], 'es', true],
    ['system', ['EN-gb'], 'en', true],
    ['es', ['en'], 'es', true],
    ['system', [], 'en', false],
  ] as const)('language %s over %j resolves to %s', (pref, langs, expected, supported) => {
    expect(resolveLanguage(pref, langs)).toBe(expected);
    expect(systemLanguageSupported(langs)).toBe(supported);
  });
  it.each([
    ['system', 'es', ['en-US'], 'es'],
    ['system', 'en', ['es-ES'], 'en'],
    ['system', null, ['es-ES'], 'es'],
    ['system', 'fr', ['es-ES'], 'es'],
    ['en', 'es', ['es-ES'], 'en'],
  ] as const)(
    'the page follows the native side: %s with native %s over %j is %s',
    (pref, native, langs, expected) => {
      expect(pageLocale(pref, native, langs)).toBe(expected);
    },
  );
});
