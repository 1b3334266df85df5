import { describe, expect, it } from 'vitest';
import { monthGrid } from '../src/datepicker';
import type { Item } from '../src/feed';
import { isoDay } from '../src/format';
import { lookup } from '../src/i18n/lookup';
import {
  accountsLabel,
  actionForShortcut,
  createdText,
  dataIsOld,
  elapsedText,
  hintLine,
  msUntilOld,
  paletteEntries,
  STALE_AFTER_MS,
  type PaletteEntry,
} from '../src/panel/palette';

const item = (over: Partial<Item>): Item => ({ uid: 'a:m:1', kind: 'task', title: 'x', ...over });
const rows = [
  item({ uid: 'a:t:1', title: 'Llamar a José', monogram: 'AL' }),
  item({ uid: 'a:t:2', title: 'Informe', monogram: 'BE', meta: ['Proyecto Ñandú'] }),
  item({ uid: 'a:t:3', title: 'Stand-up', monogram: 'AL' }),
];
const texts = (i: Item) => [i.title, i.monogram ?? '', (i.meta ?? []).join(' · ')];
const shape = (e: PaletteEntry) =>
  e.type === 'match' ? `match:${e.item.uid}` : e.type === 'create' ? `create:${e.kind}` : e.action;

describe('palette entries', () => {
  const cases: [string, string, boolean, string[]][] = [
    ['an empty query matches nothing and offers no creation', '', false, ['sync', 'planner']],
    ['a blank query is empty', '   ', true, ['sync', 'planner', 'timerStop']],
    [
      'titles match without case or accents',
      'JOSE',
      false,
      ['match:a:t:1', 'create:task', 'create:ticket', 'sync', 'planner'],
    ],
    ['monograms match', 'be', false, ['match:a:t:2', 'create:task', 'create:ticket', 'sync', 'planner']],
    ['meta texts match', 'nandu', false, ['match:a:t:2', 'create:task', 'create:ticket', 'sync', 'planner']],
    [
      'no match still offers the creations',
      'comprar pan',
      true,
      ['create:task', 'create:ticket', 'sync', 'planner', 'timerStop'],
    ],
  ];
  it.each(cases)('%s', (_, query, timer, want) => {
    expect(paletteEntries(query, rows, texts, timer).map(shape)).toEqual(want);
  });

  it('lists a row shown twice (river and dormant block) once', () => {
    expect(
      paletteEntries('informe', [...rows, rows[1]], texts, false).filter((e) => e.type === 'match'),
    ).toHaveLength(1);
  });
});

describe('what a create says', () => {
  const task = { kind: 'task' as const, title: 'Buy stamps', projectId: null };
  it.each([
    ['no hint', task, null, [], 'command.create.done'],
    ['the hint chose a project', { ...task, projectId: 4 }, 'office', [{}], 'command.create.done'],
    ['no project by that name', task, 'ofice', [{}], 'command.create.noProject'],
    ['the projects could not be read', task, 'office', null, 'command.create.noProjectUnread'],
    ['a ticket without its team', { ...task, kind: 'ticket' as const }, 'desk', [], 'command.create.noTeam'],
  ] as const)('%s', (_, req, hint, projects, key) => {
    const said = createdText(req, hint, projects as unknown[] | null);
    expect(said.key).toBe(key);
    expect(said.values.title).toBe('Buy stamps');
    if (key === 'command.create.noProject') expect(said.values.hint).toBe(hint);
  });
});

describe('running timer', () => {
  it.each([
    [0, '00:00'],
    [59, '00:59'],
    [61, '01:01'],
    [3599, '59:59'],
    [3600, '1:00:00'],
    [36061, '10:01:01'],
    [-5, '00:00'],
  ])('%d s reads %s', (secs, text) => {
    expect(elapsedText(secs)).toBe(text);
  });
});

describe('stale data', () => {
  const synced = 1_000_000;
  // The one timeout the panel sets must land where the data turns old, not a millisecond early.
  it.each([0, 1, 150_000, STALE_AFTER_MS - 1])(
    'after a sync %i ms ago the wait ends as the data turns old',
    (ago) => {
      const now = synced + ago;
      const wait = msUntilOld(synced, now)!;
      expect(wait).toBeGreaterThan(0);
      expect(dataIsOld(synced, now + wait - 1)).toBe(false);
      expect(dataIsOld(synced, now + wait)).toBe(true);
    },
  );
  it.each([
    ['no sync yet', null, synced],
    ['already old', synced, synced + STALE_AFTER_MS + 1],
  ] as const)('%s: nothing to wait for', (_, last, now) => {
    expect(msUntilOld(last, now)).toBeNull();
  });
});

describe('hint line', () => {
  const t = (key: string) => lookup('en', key);
  const cases: [string, boolean, Item | null, string][] = [
    ['palette open, whatever is selected', true, item({ kind: 'approval' }), t('panel.hint.command')],
    ['an approval', false, item({ kind: 'approval' }), t('panel.hint.approval')],
    [
      'a quotation offering won and lost',
      false,
      item({ kind: 'commercial', actions: ['won', 'lost'] }),
      '↑↓ · V won · X lost · L conversation · O open · Esc closes',
    ],
    [
      'an order to start, snooze and assign',
      false,
      item({
        kind: 'operations',
        actions: ['start', 'snooze', 'assign', 'priority'],
        document: { status: 'confirmed' },
      }),
      '↑↓ · E start · S reschedule · P stage · A assign · L conversation · O open · Esc closes',
    ],
    [
      'an order already in progress has no start',
      false,
      item({ kind: 'operations', actions: ['start'], document: { status: 'in_progress' } }),
      '↑↓ · L conversation · O open · Esc closes',
    ],
    ['a task', false, item({}), t('panel.hint.rio')],
    ['nothing selected', false, null, t('panel.hint.rio')],
  ];
  it.each(cases)('%s', (_, open, selected, want) => {
    expect(hintLine(t, open, selected)).toBe(want);
  });
});

describe('footer accounts', () => {
  it('names one account, lists the monograms of several', () => {
    expect(accountsLabel([{ name: 'Alpha One', monogram: 'AL' }])).toBe('Alpha One');
    expect(
      accountsLabel([
        { name: 'Alpha One', monogram: 'AL' },
        { name: 'Beta', monogram: 'BE' },
      ]),
    ).toBe('AL BE');
  });
});

// Text on the primary colour, in each theme, as the style sheet defines both.
// The style sheets as written (the test runner hands CSS imports over empty).
const fs: { readFileSync(path: URL, encoding: 'utf8'): string } = await import(
  /* @vite-ignore */ `node:${'fs'}`
);
const tokens = fs.readFileSync(new URL('../src/styles/tokens.css', import.meta.url), 'utf8');
const app = fs.readFileSync(new URL('../src/styles/app.css', import.meta.url), 'utf8');

describe('contrast on the primary colour', () => {
  const block = (selector: string) => {
    const at = tokens.indexOf(selector);
    return tokens.slice(at, tokens.indexOf('}', at));
  };
  const value = (css: string, name: string) => {
    const m = new RegExp(`${name}:\\s*(#[0-9a-fA-F]{6})`).exec(css);
    if (!m) throw new Error(`${name} missing`);
    return m[1];
  };
  const luminance = (hex: string) => {
    const [r, g, b] = [1, 3, 5].map((i) => {
      const c = parseInt(hex.slice(i, i + 2), 16) / 255;
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const contrast = (a: string, b: string) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  it.each([
    ['dark', ':root {'],
    ['light', ":root[data-theme='light']"],
    ['light (system)', ':root:not([data-theme])'],
  ])('reaches 4.5:1 in %s', (_, selector) => {
    const css = block(selector);
    expect(contrast(value(css, '--on-primary'), value(css, '--primary'))).toBeGreaterThanOrEqual(4.5);
  });
  it('is what every rule painting the primary colour writes with', () => {
    const rules = [...app.matchAll(/([^{}]+)\{([^}]*background:\s*var\(--primary\)[^}]*)\}/g)];
    expect(rules.length).toBeGreaterThan(0);
    for (const [, selector, body] of rules)
      expect(body, selector.trim()).toMatch(/(^|;)\s*color:\s*var\(--on-primary\)/);
  });
});

describe('month grid', () => {
  it.each([
    [
      'December 2026 from Monday',
      2026,
      11,
      1 as const,
      [null, '2026-12-01', '2026-12-02', '2026-12-03', '2026-12-04', '2026-12-05', '2026-12-06'],
      5,
    ],
    [
      'December 2026 from Sunday',
      2026,
      11,
      0 as const,
      [null, null, '2026-12-01', '2026-12-02', '2026-12-03', '2026-12-04', '2026-12-05'],
      5,
    ],
    [
      'February 2026 from Sunday fills four weeks',
      2026,
      1,
      0 as const,
      ['2026-02-01', '2026-02-02', '2026-02-03', '2026-02-04', '2026-02-05', '2026-02-06', '2026-02-07'],
      4,
    ],
    ['February 2026 from Monday', 2026, 1, 1 as const, [null, null, null, null, null, null, '2026-02-01'], 5],
  ])('%s', (_, year, month, first, week1, weeks) => {
    const grid = monthGrid(year, month, first);
    expect(grid[0]).toEqual(week1);
    expect(grid).toHaveLength(weeks);
    expect(grid.every((w) => w.length === 7)).toBe(true);
    const days = grid.flat().filter(Boolean);
    expect(days[days.length - 1]).toBe(isoDay(new Date(year, month + 1, 0)));
  });
});

describe('palette shortcuts', () => {
  const cases: [string, boolean, string | null][] = [
    ['r', false, 'sync'],
    ['R', false, 'sync'],
    ['p', false, 'planner'],
    ['t', true, 'timerStop'],
    ['t', false, null],
    ['k', true, null],
    ['x', false, null],
  ];
  it.each(cases)('Ctrl+%s with a timer running: %s gives %s', (key, running, expected) =>
    expect(actionForShortcut(key, running)).toBe(expected),
  );
});
