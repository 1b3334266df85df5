import { describe, expect, it } from 'vitest';
import type { FeedResponse, Item } from '../src/feed';
import type { FollowEntry } from '../src/native';
import {
  keptFailureText,
  keptKey,
  NOTICES_SHOWN,
  shownNotices,
  withNotice,
  type ToldNotice,
} from '../src/panel/hold';
import { lookup } from '../src/i18n/lookup';
import {
  followAccounts,
  followEmpty,
  followOn,
  foldSign,
  groupOf,
  importanceAfterFailure,
  nextImportance,
  parkBackgroundFeed,
  personFilter,
  reloadAfterHold,
  RIVER_RELOADS,
  shownImportance,
  startMessage,
  toggleFold,
  toggleGroup,
  visibleRows,
  withoutAmounts,
} from '../src/panel/state';

const item = (uid: string, extra: Partial<Item> = {}): Item => ({ uid, kind: 'task', title: uid, ...extra });

const feed: Pick<FeedResponse, 'groups' | 'dormant'> = {
  groups: [
    {
      key: 'overdue',
      count: null,
      collapsed: false,
      rows: [item('a', { folded: [item('a2'), item('a3')] }), item('b')],
    },
    { key: 'later', count: 7, collapsed: true, rows: [item('c')] },
    { key: 'undated', count: null, collapsed: false, rows: [item('d')] },
  ],
  dormant: { stale_count: 2, rows: [item('z1'), item('z2')] },
};
const uids = (rows: Item[]) => rows.map((r) => r.uid);

describe('visible rows', () => {
  it.each([
    ['closed folds, dormant shut', {}, [], false, ['a', 'b', 'd']],
    ['an open fold follows its row', {}, ['a'], false, ['a', 'a2', 'a3', 'b', 'd']],
    ['the dormant rows come last when open', {}, [], true, ['a', 'b', 'd', 'z1', 'z2']],
    ['a stored expand beats the feed', { later: false }, [], false, ['a', 'b', 'c', 'd']],
    ['a collapsed group hides its open fold too', { overdue: true }, ['a'], false, ['d']],
  ] as const)('%s', (_, stored, folds, dormant, want) => {
    expect(uids(visibleRows(feed, { ...stored }, new Set(folds), dormant))).toEqual(want);
  });

  it('toggling a group stores the opposite of what shows', () => {
    expect(toggleGroup(feed.groups[1], {})).toEqual({ later: false });
    expect(toggleGroup(feed.groups[0], {})).toEqual({ overdue: true });
    expect(toggleGroup(feed.groups[0], { overdue: true })).toEqual({ overdue: false });
  });

  it('folds open and close by row', () => {
    const open = toggleFold(new Set(), 'a');
    expect([...open]).toEqual(['a']);
    expect([...toggleFold(open, 'a')]).toEqual([]);
    expect(foldSign(feed.groups[0].rows[1])).toBeNull();
  });

  // The sign and its label count the same items: the row and its two folded copies.
  it('the fold sign and its label name the row and its copies', () => {
    expect(foldSign(feed.groups[0].rows[0])).toEqual({ text: '× 3', count: 3 });
  });

  it('finds the group of a row or of a folded one', () => {
    expect(groupOf(feed, 'a3')).toBe('overdue');
    expect(groupOf(feed, 'c')).toBe('later');
    expect(groupOf(feed, 'nope')).toBeNull();
  });
});

describe('what reloads the river', () => {
  // Only the panel showing and a hint load at once; a sync's or a follow-up round's end waits
  // behind the stale bar while the panel is in use.
  it.each([
    ['panel:shown', 'now'],
    ['sync:hint', 'now'],
    ['sync:done', 'background'],
    ['sync:failed', 'background'],
    ['follow:done', 'background'],
  ] as const)('%s: %s', (event, how) => expect(RIVER_RELOADS[event]).toBe(how));
});

describe('a background load while the panel is in use', () => {
  const empty = { groups: [{ key: 'overdue', count: null, collapsed: false, rows: [] }] };
  it.each([
    ['rows on screen: waits behind the stale bar', feed, true, true],
    ['nobody on the panel: applies', feed, false, false],
    ['no feed yet: applies', null, true, false],
    ['no row on screen: applies', empty, true, false],
    // The first sight of a long river must not hide its other rows for as long as the panel is used.
    ['only the first rows on screen: applies', { ...feed, partial: true }, true, false],
  ] as const)('%s', (_, shown, busy, parked) => {
    expect(parkBackgroundFeed(shown, busy)).toBe(parked);
  });
});

describe('importance', () => {
  it.each([
    [
      'the failed press is the last: back to the feed',
      { a: 'important', b: 'unset' },
      'important',
      { b: 'unset' },
    ],
    ['a later press is on its way: it stays', { a: 'notimportant' }, 'important', { a: 'notimportant' }],
    ['nothing set here', {}, 'important', {}],
  ] as const)('after a failed save: %s', (_, set, sent, want) =>
    expect(importanceAfterFailure({ ...set }, 'a', sent)).toEqual(want),
  );

  it('cycles unset, important, not important, unset', () => {
    expect([nextImportance('unset'), nextImportance('important'), nextImportance('notimportant')]).toEqual([
      'important',
      'notimportant',
      'unset',
    ]);
  });

  it('shows what was set here, and the feed again once stepped back to unset', () => {
    const row = item('a', { importance: 'important' });
    expect(shownImportance(row, {})).toBe('important');
    expect(shownImportance(row, { a: 'notimportant' })).toBe('notimportant');
    expect(shownImportance(row, { a: 'unset' })).toBe('important');
  });
});

describe('follow-up', () => {
  const entry = (instance: string, ajuste: Partial<FollowEntry['ajuste']>): FollowEntry => ({
    instance,
    grupos: {},
    disponible: true,
    tareas: true,
    tickets: true,
    sin_responsable: false,
    tope_personas: 10,
    ajuste: { activo: false, personas: [], delegado: false, sin_responsable: false, ...ajuste },
  });
  const accounts = ['i1', 'i2', 'i3'].map((instance) => ({
    instance,
    monogram: instance,
    color: null,
    name: instance,
  }));

  it('is on only while some account has it on', () => {
    expect(followOn(null)).toBe(false);
    expect(followOn([entry('i1', { personas: [4] })])).toBe(false);
    expect(followOn([entry('i1', {}), entry('i2', { activo: true })])).toBe(true);
  });

  it('lists the accounts that are on and follow someone or delegate', () => {
    const entries = [
      entry('i1', { activo: true, personas: [4] }),
      entry('i2', { activo: true }),
      entry('i3', { delegado: true, activo: true }),
    ];
    expect(followAccounts(accounts, entries).map((a) => a.instance)).toEqual(['i1', 'i3']);
  });

  it.each([
    ['off', { estado: 'apagado', synced: false }, 'off'],
    ['never fetched, nothing failed yet', { estado: 'activo', synced: false }, 'syncing'],
    [
      'never fetched and the round failed',
      { estado: 'activo', synced: false, failure: { code: 'upstream_error', params: {} } },
      'failed',
    ],
    [
      'fetched before, the last refresh failed',
      { estado: 'activo', synced: true, failure: { code: 'access_error', params: {} } },
      'empty',
    ],
  ] as const)('shows nothing to follow: %s', (_, feed, want) => expect(followEmpty(feed)).toBe(want));

  it('reads the person keys at their last colon', () => {
    expect(personFilter(['a:b:7', 'i1:0', 'bad', ':3', 'i1:x'])).toEqual([
      { instance: 'a:b', userId: 7 },
      { instance: 'i1', userId: 0 },
    ]);
  });
});

describe('start answers', () => {
  it.each([
    [{ outcome: 'applied' }, { type: 'toast', key: 'action.start.done' }],
    [{ outcome: 'queued' }, { type: 'toast', key: 'action.start.queued' }],
    // Kept behind the record's earlier action, not for want of Odoo.
    [
      { outcome: 'queued', error: { code: 'kept_behind', params: {} } },
      { type: 'toast', key: 'panel.queued.behind' },
    ],
    [{ outcome: 'already_done' }, { type: 'toast', key: 'action.start.already' }],
    [
      { outcome: 'failed', error: { code: 'state_changed', params: { state: 'done' } } },
      { type: 'error', key: 'action.start.stateChanged' },
    ],
    [
      { outcome: 'not_allowed', error: { code: 'access_error', params: { odoo: 'no' } } },
      { type: 'error', error: { code: 'access_error', params: { odoo: 'no' } } },
    ],
    [{ outcome: 'failed' }, { type: 'error', error: { code: 'failed', params: {} } }],
  ] as const)('%o', (answer, want) => {
    expect(startMessage(answer)).toEqual(want);
  });
});

describe('a kept action', () => {
  it('is said behind an earlier one in its own words, in both languages', () => {
    for (const locale of ['en', 'es'] as const) {
      const behind = lookup(locale, keptKey({ error: { code: 'kept_behind', params: {} } }, 'panel.queued'), {
        title: 'Informe',
      });
      const plain = lookup(locale, keptKey({}, 'panel.queued'), { title: 'Informe' });
      expect(behind).not.toBe(plain);
      expect(behind).toContain('Informe');
      expect(behind).not.toMatch(/Odoo cannot be reached|No se llega a Odoo/);
    }
  });
});

describe('a kept action Odoo did not take', () => {
  const say = (p: unknown, locale: 'en' | 'es') => keptFailureText(p, (k, v) => lookup(locale, k, v));
  it.each([
    [
      { action: 'done', title: 'Informe', error: { code: 'access_error', params: { odoo: 'No way' } } },
      'A kept action was not done in Odoo: Done · Informe.',
      'Una acción guardada no se hizo en Odoo: Hecho · Informe.',
    ],
    [
      {
        action: 'note',
        title: 'Informe',
        words: 'Llamé y no…',
        error: { code: 'note_record_gone', params: {} },
      },
      'A kept action was not done in Odoo: Note «Llamé y no…» · Informe. The note was not posted',
      'Una acción guardada no se hizo en Odoo: Nota «Llamé y no…» · Informe. La nota no se publicó',
    ],
    [
      { action: 'snooze', title: 'Informe', given_up: true },
      'A kept action was not done in Odoo: Snooze · Informe. Odoo failed it for a passing reason',
      'Una acción guardada no se hizo en Odoo: Posponer · Informe. Odoo falló por un motivo pasajero',
    ],
  ])('is said in the panel: %o', (payload, en, es) => {
    expect(say(payload, 'en')).toContain(en);
    expect(say(payload, 'es')).toContain(es);
    expect(say(payload, 'en')).not.toMatch(/Hecho|Nota|Posponer|no se/);
  });
  // Told at a start: what the last run ended without Odoo confirming, or Odoo refused meanwhile.
  it.each([
    [
      {
        action: 'won',
        title: 'Contrato',
        quit: true,
        unconfirmed: true,
        error: { code: 'offline', params: {} },
      },
      'Quorvalen ended before Odoo confirmed it: Won · Contrato. Check it in Odoo.',
      'Quorvalen se cerró antes de que Odoo lo confirmara: Ganada · Contrato. Revísalo en Odoo.',
    ],
    [
      { action: 'rsvp_no', title: 'Comité', quit: true, unconfirmed: true },
      'Quorvalen ended before Odoo confirmed it: Answer to the invitation · Comité.',
      'Quorvalen se cerró antes de que Odoo lo confirmara: Respuesta a la invitación · Comité.',
    ],
    [
      {
        action: 'approve',
        title: 'Viaje',
        quit: true,
        unconfirmed: false,
        error: { code: 'access_error', params: {} },
      },
      'Not done in Odoo as Quorvalen ended: Approval · Viaje.',
      'No se hizo en Odoo al cerrarse Quorvalen: Aprobación · Viaje.',
    ],
    [
      {
        action: 'won',
        title: 'Contrato',
        quit: true,
        unconfirmed: false,
        error: { code: 'not_sent', params: {} },
      },
      'Not sent to Odoo as Quorvalen ended: Won · Contrato. Nothing of it reached Odoo: you can do it again.',
      'No se envió a Odoo al cerrarse Quorvalen: Ganada · Contrato. Nada de ello llegó a Odoo: puedes volver a hacerlo.',
    ],
    [
      {
        action: 'done',
        title: 'Maqueta',
        quit: true,
        unconfirmed: false,
        error: {
          code: 'follow_note_kept_action',
          params: { cause: { code: 'upstream_timeout', params: {} } },
        },
      },
      'Done in Odoo, without its follow-up note: Done · Maqueta.',
      'Hecho en Odoo, sin su nota de seguimiento: Hecho · Maqueta.',
    ],
    [
      { action: 'timer_start', title: 'Informe', error: { code: 'timer_not_kept', params: {} } },
      'A kept action was not done in Odoo: Timer start · Informe.',
      'Una acción guardada no se hizo en Odoo: Inicio del temporizador · Informe.',
    ],
  ])('is said at the next start: %o', (payload, en, es) => {
    expect(say(payload, 'en')).toContain(en);
    expect(say(payload, 'es')).toContain(es);
  });
  it('two failures heard in one pass both stay, each once', () => {
    let list: ToldNotice[] = [];
    for (const id of ['uno', 'dos', 'uno']) list = withNotice(list, { id, text: `t-${id}` });
    expect(list.map((n) => n.text)).toEqual(['t-dos', 't-uno']);
  });
  it('two actions whose lines read alike are two lines, and none is lost past a few', () => {
    let list: ToldNotice[] = [];
    for (const id of ['a', 'b', null, null]) list = withNotice(list, { id, text: 'Done · Informe' });
    expect(list).toHaveLength(4);
    for (let i = 0; i < 10; i++) list = withNotice(list, { id: `n${i}`, text: `n${i}` });
    expect(list).toHaveLength(14);
    const shown = shownNotices(list);
    expect(shown.lines).toEqual(['n6', 'n7', 'n8', 'n9']);
    expect(shown.folded).toBe(14 - NOTICES_SHOWN);
    expect(lookup('en', 'panel.notices.folded', { count: shown.folded })).toBe(
      '10 earlier actions not done in Odoo, not shown here.',
    );
  });
  it.each([null, 'x', { title: 'T' }, { action: 'done' }])(
    'a payload that does not read says nothing: %o',
    (p) => {
      expect(say(p, 'en')).toBeNull();
    },
  );
});

describe('after a held action', () => {
  it.each([
    ['answered and kept', 'sending', 1, true],
    ['answered with a failure', 'failed', 1, true],
    ['refused before any answer', 'failed', 0, true],
    ['nothing answered, nothing failed', 'sending', 0, false],
  ] as const)('%s', (_, state, answers, want) => {
    expect(reloadAfterHold({ state }, new Array(answers).fill({}))).toBe(want);
  });
});

it("a colleague's item shows no amounts", () => {
  const row = item('a', {
    approval: { amount: 120, currency: 'EUR', canRefuse: true },
    document: { amount: 9, stage: 'New' },
  });
  const shown = withoutAmounts(row);
  expect(shown.approval?.amount).toBeNull();
  expect(shown.document?.amount).toBeUndefined();
  expect(shown.document?.stage).toBe('New');
  expect(row.approval?.amount).toBe(120);
});
