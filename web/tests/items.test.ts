declare const process: { env: Record<string, string | undefined> };
import { describe, expect, it } from 'vitest';
import type { Account, Item } from '../src/feed';
import {
  activeCount,
  chooseAccount,
  companyMatch,
  cycleAccount,
  digitAccount,
  effectiveAccount,
  effectiveCompanies,
  typeList,
  typeMatch,
} from '../src/filters';
import { calendarDaysSince, formatAmount, formatMessageTime, nextMonday } from '../src/format';
import { DICTIONARIES, lookup } from '../src/i18n/lookup';
import type { Locale } from '../src/i18n/types';
import {
  cappedLine,
  doneRefusal,
  dueChip,
  familyLabel,
  itemTitle,
  mainButton,
  metaLine,
  sideButtons,
} from '../src/items';

const ctx = (locale: Locale, now = new Date(2026, 2, 12, 10, 0)) => ({
  t: (k: string, v?: Record<string, unknown>) => lookup(locale, k, v),
  has: (k: string) => k in DICTIONARIES[locale] || k in DICTIONARIES.en,
  locale,
  now,
});
const item = (over: Partial<Item>): Item => ({ uid: 'u1', kind: 'task', title: 'Write report', ...over });

describe('family label and title', () => {
  it.each([
    [{ kind: 'approval', source: 'vendor_bill', icon: 'invoice' }, 'en', 'Vendor bill'],
    [{ kind: 'approval', source: 'vendor_bill' }, 'es', 'Factura de proveedor'],
    [{ kind: 'approval', source: 'nonexistent', icon: 'pen' }, 'en', 'Signature'],
    [{ kind: 'operations', source: 'nonexistent', icon: 'rocket' }, 'en', 'Operations'],
    [{ kind: 'ticket' }, 'es', 'Ticket'],
    [{ kind: 'martian' }, 'en', 'martian'],
  ] as const)('%j in %s', (over, locale, expected) => {
    expect(familyLabel(item(over as Partial<Item>), ctx(locale))).toBe(expected);
  });
  it('an approval titled with its requester shows the family label and the name, without "Requested by"', () => {
    const a = item({
      kind: 'approval',
      source: 'leave',
      title: ' Ana Ruiz ',
      approval: { requester: 'Ana Ruiz', canRefuse: true, days: 2 },
    });
    expect(itemTitle(a, ctx('en'))).toBe('Time off:  Ana Ruiz ');
    expect(metaLine(a, ctx('en'))).toBe('2 days');
    const b = item({
      kind: 'approval',
      title: 'Trip to Lyon',
      approval: { requester: 'Ana Ruiz', canRefuse: true },
    });
    expect(itemTitle(b, ctx('en'))).toBe('Trip to Lyon');
    expect(metaLine(b, ctx('es'))).toBe('Solicitado por Ana Ruiz');
  });
});

describe('meta line', () => {
  it.each([
    [{ document: { amount: 12345.67, currency: 'EUR' } }, 'en', '€12,346'],
    [{ document: { amount: 999.5, currency: 'EUR' } }, 'en', '€999.50'],
    [{ document: { amount: -1500.4, currency: 'USD' } }, 'en', '-$1,500'],
    [{ document: { amount: 10.456, currency: 'XQZ' } }, 'en', '10.46 XQZ'],
    [{ document: { probability: 33.6, status: 'sent', stage: 'Proposal' } }, 'en', '34% · Sent · Proposal'],
    [{ document: { status: 'weird' }, meta: ['Acme'] }, 'en', 'Acme'],
    [
      {
        why: [
          ['stalled', 1.2],
          ['overdue', 2],
          ['missing_material', 1],
        ] as [string, number][],
      },
      'es',
      'Estancado · Faltan componentes',
    ],
    [{ document: { validUntil: '2026-03-20' } }, 'en', 'valid until Fri, Mar 20'],
  ])('%j in %s', (over, locale, expected) => {
    expect(metaLine(item(over as Partial<Item>), ctx(locale as Locale))).toBe(expected);
  });
  it('hides document amounts where the surface shows none', () => {
    expect(metaLine(item({ document: { amount: 5, currency: 'EUR', stage: 'New' } }), ctx('en'), false)).toBe(
      'New',
    );
  });
  it('counts waiting in whole local days, never below 0', () => {
    const now = new Date(2026, 2, 12, 0, 30);
    expect(
      metaLine(
        item({ kind: 'approval', title: 'X', approval: { canRefuse: true, waitingSince: '2026-03-09' } }),
        ctx('en', now),
      ),
    ).toBe('waiting 3 days');
    expect(
      metaLine(
        item({ kind: 'approval', title: 'X', approval: { canRefuse: true, waitingSince: '2026-04-01' } }),
        ctx('en', now),
      ),
    ).toBe('waiting since today');
  });
});

describe('due chip', () => {
  it.each([
    [{ daysOverdue: 1 }, 'yesterday', 'vencido'],
    [{ daysOverdue: 4 }, '4 days late', 'vencido'],
    [{ daysOverdue: 0, dueInDays: 0 }, '0 days late', 'vencido'],
    [{ dueInDays: 0 }, 'today', 'hoy'],
    [{ dueInDays: 1 }, 'tomorrow', 'pronto'],
    [{ dueInDays: 2 }, 'in 2 days', 'pronto'],
    [{ dueInDays: 9 }, 'in 9 days', 'lejos'],
  ])('%j', (over, text, mark) => expect(dueChip(item(over), ctx('en').t)).toEqual({ text, mark }));
  it('without dates there is no chip', () =>
    expect(dueChip(item({ daysOverdue: null, dueInDays: null }), ctx('en').t)).toBeNull());
});

describe('main and side buttons', () => {
  const cases: [string, Partial<Item>, string, string[]][] = [
    ['event with a time', { kind: 'event', timeMinutes: 545 }, 'time', ['conversation']],
    [
      'approval that can be refused',
      { kind: 'approval', approval: { canRefuse: true } },
      'approve',
      ['refuse', 'conversation'],
    ],
    [
      'approval refused in Odoo',
      { kind: 'approval', approval: { canRefuse: false } },
      'approve',
      ['refuseInOdoo', 'conversation'],
    ],
    [
      'opportunity',
      { kind: 'commercial', actions: ['won', 'lost', 'snooze'], document: { inOdoo: ['create_quotation'] } },
      'won',
      ['reschedule', 'lost', 'openInOdoo', 'conversation'],
    ],
    [
      'started work order',
      { kind: 'operations', actions: ['start'], document: { status: 'in_progress', inOdoo: ['produce'] } },
      'inOdoo',
      ['conversation'],
    ],
    [
      'work order to start',
      { kind: 'operations', actions: ['start'], document: { status: 'confirmed' } },
      'start',
      ['conversation'],
    ],
    [
      'bill to post',
      { kind: 'operations', actions: ['x'], document: { inOdoo: ['post'] } },
      'inOdoo',
      ['conversation'],
    ],
    [
      'signature decided in Odoo',
      { kind: 'operations', actions: ['x'], decideInOdoo: 'sign' },
      'decideInOdoo',
      ['conversation'],
    ],
    ['plain task', { kind: 'task' }, 'complete', ['snooze', 'assign', 'conversation']],
    ['ticket', { kind: 'ticket' }, 'inert', ['assign', 'conversation']],
  ];
  it.each(cases)('%s', (_name, over, main, side) => {
    const m = mainButton(item(over), ctx('en'));
    expect(m.type).toBe(main);
    expect(sideButtons(item(over), m, false)).toEqual(side);
  });
  it('labels in-Odoo buttons from panel.inOdoo, else from the phrase with a capital', () => {
    expect(
      mainButton(
        item({ kind: 'operations', actions: ['x'], document: { inOdoo: ['register_payment'] } }),
        ctx('en'),
      ),
    ).toEqual({ type: 'inOdoo', label: 'Collect' });
    const c = { ...ctx('en'), has: (k: string) => !k.startsWith('panel.inOdoo') };
    expect(
      mainButton(item({ kind: 'operations', actions: ['x'], document: { inOdoo: ['pay'] } }), c),
    ).toEqual({ type: 'inOdoo', label: 'Record the payment' });
  });
  it('the quadrant button comes first where the surface offers it', () => {
    const it1 = item({});
    expect(sideButtons(it1, mainButton(it1, ctx('en')), true)[0]).toBe('quadrant');
  });
  it.each([
    [{ actions: ['won', 'lost'] }, "An opportunity isn't marked done: you win it (V) or lose it (X)."],
    [{ kind: 'approval' }, 'Approve or refuse it instead.'],
    [
      { kind: 'operations', actions: ['start'], document: { inOdoo: ['confirm', 'send'] } },
      'Start it, or confirm or send in Odoo.',
    ],
    [
      { kind: 'operations', actions: ['start'], document: { status: 'in_progress', inOdoo: ['confirm'] } },
      'This is finished in Odoo.',
    ],
    [{ kind: 'ticket' }, 'This can’t be marked done from here.'],
  ])('done refusal %j', (over, text) =>
    expect(doneRefusal(item(over as Partial<Item>), ctx('en'))).toBe(text),
  );
});

describe('filters', () => {
  const accounts: Account[] = [
    { instance: 'A', monogram: 'A', color: 1, name: 'Alpha' },
    { instance: 'B', monogram: 'B', color: 2, name: 'Beta' },
  ];
  const companies = [
    { instance: 'A', id: 1, name: 'A1' },
    { instance: 'A', id: 2, name: 'A2' },
    { instance: 'B', id: 1, name: 'B1' },
  ];
  it.each([
    ['A', accounts, 'A'],
    ['gone', accounts, null],
    ['A', accounts.slice(0, 1), null],
    [null, accounts, null],
  ] as const)('effective account %s', (stored, list, expected) =>
    expect(effectiveAccount(stored, [...list])).toBe(expected),
  );
  it.each([
    [['A:1', 'B:1', 'bad', 'A:x', ':3'], null, ['A:1', 'B:1']],
    [['A:1', 'B:1'], 'A', ['A:1']],
    [['B:1'], 'B', []],
    [['A:9'], 'A', []],
  ] as const)('effective companies %j under %s', (stored, account, expected) =>
    expect(effectiveCompanies([...stored], account, companies)).toEqual(expected),
  );
  it('choosing account B drops the companies of A', () => {
    expect(
      chooseAccount({ account: null, companies: ['A:1', 'B:1'], types: ['task'], persons: [] }, 'B'),
    ).toEqual({ account: 'B', companies: ['B:1'], types: ['task'], persons: [] });
  });
  it.each([
    [{ instance: 'A', companyId: 1 }, ['A:1'], true],
    [{ instance: 'A', companyId: 2 }, ['A:1'], false],
    [{ instance: 'A', companyId: null }, ['A:1'], true],
    [{ instance: 'B', companyId: 1 }, ['A:1'], false],
    [{ instance: 'B' }, [], true],
  ])('company match %j %j', (row, keys, ok) => expect(companyMatch(row, keys)).toBe(ok));
  it('types: basic families, then sources by family and source order, then active leftovers', () => {
    const models = [
      { kind: 'operations', source: 'maintenance', icon: 'tools' },
      { kind: 'commercial', source: 'quotation', icon: 'quote' },
      { kind: 'approval', source: 'expense', icon: 'receipt' },
      { kind: 'approval', source: 'leave', icon: 'away' },
      { kind: 'other', source: 'zzz', icon: '' },
      { kind: 'other', source: 'aaa', icon: '' },
    ];
    expect(typeList(['task', 'ticket'], models, ['vendor_bill', 'task'])).toEqual([
      'task',
      'ticket',
      'leave',
      'expense',
      'quotation',
      'maintenance',
      'aaa',
      'zzz',
      'vendor_bill',
    ]);
  });
  it.each([
    [{ kind: 'task' }, [], true],
    [{ kind: 'task' }, ['ticket'], false],
    [{ kind: 'approval', source: 'leave' }, ['leave'], true],
  ])('type match %j %j', (row, types, ok) => expect(typeMatch(row, types)).toBe(ok));
  it('counts active filters', () =>
    expect(activeCount({ account: 'A', companies: ['A:1'], types: [], persons: ['A:3'] })).toBe(3));
  it.each([
    [null, 1, 'A'],
    ['A', 1, 'B'],
    ['B', 1, null],
    [null, -1, 'B'],
  ] as const)('cycling from %s by %d', (from, step, to) =>
    expect(cycleAccount(from, accounts, step)).toBe(to),
  );
  it.each([
    [0, null],
    [2, 'B'],
    [3, undefined],
  ] as const)('Ctrl+%d', (digit, to) => expect(digitAccount(digit, accounts)).toBe(to));
  it('one account: no cycling and no digits', () => {
    expect(cycleAccount(null, accounts.slice(0, 1), 1)).toBeNull();
    expect(digitAccount(1, accounts.slice(0, 1))).toBeUndefined();
  });
});

describe('local dates under two time zones', () => {
  it.each(['Europe/Madrid', 'America/Los_Angeles'])('%s', (zone) => {
    const saved = process.env.TZ;
    process.env.TZ = zone;
    try {
      // Monday → the Monday after; Sunday → the next day.
      expect(nextMonday(new Date(2026, 2, 9)).getDate()).toBe(16);
      expect(nextMonday(new Date(2026, 2, 15)).getDate()).toBe(16);
      // A UTC time late on the 11th is the 11th in Los Angeles and the 12th in Madrid.
      const now = new Date(2026, 2, 12, 12, 0);
      const expected = zone === 'Europe/Madrid' ? 0 : 1;
      expect(calendarDaysSince('2026-03-11 23:30:00', now)).toBe(expected);
      expect(calendarDaysSince('2026-03-10', now)).toBe(2);
    } finally {
      process.env.TZ = saved;
    }
  });
  // Chatter times are shown as the instance wrote them, whatever the desktop's zone.
  it.each(['Europe/Madrid', 'America/Los_Angeles'])('chatter times as written (%s)', (zone) => {
    const saved = process.env.TZ;
    process.env.TZ = zone;
    try {
      const cases: [string | null | undefined, Locale, string][] = [
        ['2026-03-11T23:30:00+01:00', 'en', 'Wed, Mar 11, 11:30 PM'],
        ['2026-03-11T23:30:00+01:00', 'es', 'mié, 11 mar, 23:30'],
        ['2026-03-11T09:05:00Z', 'es', 'mié, 11 mar, 9:05'],
        [null, 'en', ''],
        [undefined, 'es', ''],
        ['yesterday', 'en', ''],
        ['2026-02-30T10:00:00+01:00', 'en', ''],
      ];
      for (const [at, locale, expected] of cases)
        expect(formatMessageTime(at, locale), String(at)).toBe(expected);
    } finally {
      process.env.TZ = saved;
    }
  });
  it('formats amounts in es and en', () => {
    expect(formatAmount(12345.67, 'EUR', 'es', true)).toBe('12.346\u00a0€');
    expect(formatAmount(999.5, 'EUR', 'es')).toBe('999,50\u00a0€');
  });
});

describe('capped sources', () => {
  it.each([
    [
      'en',
      [{ source: 'leave', limit: 500 }],
      'Time off: showing 500, nearest dates first. The rest are still in Odoo.',
    ],
    [
      'en',
      [
        { source: 'leave', limit: 500 },
        { source: 'expense', limit: 200 },
      ],
      'Time off and Expense: showing 500, nearest dates first. The rest are still in Odoo.',
    ],
    [
      'es',
      [{ source: 'unknown_x', limit: 50 }],
      'unknown_x: se muestran 50, las fechas más cercanas primero. El resto sigue en Odoo.',
    ],
  ] as const)('%s %j', (locale, capped, expected) => {
    expect(cappedLine(ctx(locale), [...capped])).toBe(expected);
  });
});
