import { describe, expect, it } from 'vitest';
import type { Account, Item } from '../src/feed';
import { panelKey, type KeyPress, type PanelKeyState } from '../src/panel/panelKeys';

const item = (uid: string, over: Partial<Item> = {}): Item => ({ uid, kind: 'task', title: uid, ...over });
const rows = [item('a'), item('b'), item('c', { kind: 'approval', approval: { canRefuse: true } })];
const accounts: Account[] = [
  { instance: 'i1', monogram: 'A', color: null, name: 'A' },
  { instance: 'i2', monogram: 'B', color: null, name: 'B' },
];
const state = (over: Partial<PanelKeyState> = {}): PanelKeyState => ({
  actionError: false,
  paletteOpen: false,
  popover: false,
  timerRunning: false,
  colleague: false,
  rows: () => rows,
  selected: null,
  accounts,
  account: null,
  ...over,
});
const key = (k: string, over: Partial<KeyPress> = {}): KeyPress => ({
  key: k,
  ctrl: false,
  alt: false,
  shift: false,
  inField: false,
  ...over,
});
const ctrl = (k: string, over: Partial<KeyPress> = {}) => key(k, { ctrl: true, ...over });

describe('a key on the panel', () => {
  it.each([
    [
      "Enter dismisses the last action's error",
      key('Enter'),
      state({ actionError: true }),
      { type: 'dismissError' },
      true,
    ],
    [
      "Enter with no error on a selected task does nothing of the panel's",
      key('Enter'),
      state({ selected: 'a' }),
      null,
      false,
    ],
    [
      "Enter with the palette open is the palette's",
      key('Enter'),
      state({ actionError: true, paletteOpen: true }),
      null,
      false,
    ],
    [
      'Esc closes the palette first, and leaves the key to the page',
      key('Escape'),
      state({ paletteOpen: true, popover: true }),
      { type: 'closePalette' },
      false,
    ],
    ['then the popover', key('Escape'), state({ popover: true }), { type: 'closePopover' }, false],
    ['then the panel', key('Escape'), state(), { type: 'closePanel' }, false],
    ['the popover owns every other key', key('ArrowDown'), state({ popover: true }), null, false],
    ['Ctrl+K opens the palette', ctrl('k'), state(), { type: 'togglePalette' }, true],
    [
      'Cmd+Shift+K too',
      ctrl('K', { shift: true }),
      state({ paletteOpen: true }),
      { type: 'togglePalette' },
      true,
    ],
    ['not with Alt', ctrl('k', { alt: true }), state(), null, false],
    [
      'Ctrl+R syncs, from the palette too',
      ctrl('r'),
      state({ paletteOpen: true }),
      { type: 'shortcut', action: 'sync' },
      true,
    ],
    ['Ctrl+P opens the planner', ctrl('p'), state(), { type: 'shortcut', action: 'planner' }, true],
    [
      'Ctrl+T stops a running timer',
      ctrl('t'),
      state({ timerRunning: true }),
      { type: 'shortcut', action: 'timerStop' },
      true,
    ],
    ['Ctrl+T with none running is nothing', ctrl('t'), state(), null, false],
    ['Ctrl+Shift+R is not a shortcut', ctrl('r', { shift: true }), state(), null, false],
    ["the palette's field takes its own keys", key('ArrowDown'), state({ paletteOpen: true }), null, false],
    ['Down selects the first row', key('ArrowDown'), state(), { type: 'select', uid: 'a' }, true],
    [
      'Down steps from the selection',
      key('ArrowDown'),
      state({ selected: 'a' }),
      { type: 'select', uid: 'b' },
      true,
    ],
    ['Up wraps round', key('ArrowUp'), state({ selected: 'a' }), { type: 'select', uid: 'c' }, true],
    [
      'Down over no rows selects nothing',
      key('ArrowDown'),
      state({ rows: () => [] }),
      { type: 'select', uid: null },
      true,
    ],
    ["Down in a field is the field's", key('ArrowDown', { inField: true }), state(), null, false],
    [
      'D on the selected task runs done',
      key('d'),
      state({ selected: 'a' }),
      { type: 'row', item: rows[0], action: 'done' },
      true,
    ],
    [
      "V on a colleague's approval is taken and does nothing",
      key('v'),
      state({ selected: 'c', colleague: true }),
      { type: 'nothing' },
      true,
    ],
    [
      'V on my approval',
      key('v'),
      state({ selected: 'c' }),
      { type: 'row', item: rows[2], action: 'approve' },
      true,
    ],
    [
      'a letter with no row selected opens the palette with it',
      key('q'),
      state(),
      { type: 'openPalette', query: 'q' },
      true,
    ],
    ["a key that is no character is the page's", key('F5'), state({ selected: 'a' }), null, false],
    ["Alt with a letter is the page's", key('d', { alt: true }), state({ selected: 'a' }), null, false],
    [
      'Ctrl+Right steps to the first account',
      ctrl('ArrowRight'),
      state(),
      { type: 'account', account: 'i1' },
      true,
    ],
    [
      'Ctrl+Left from the first account goes back to all',
      ctrl('ArrowLeft'),
      state({ account: 'i1' }),
      { type: 'account', account: null },
      true,
    ],
    [
      'an account chosen that is no longer there counts as all',
      ctrl('ArrowRight'),
      state({ account: 'gone' }),
      { type: 'account', account: 'i1' },
      true,
    ],
    ['Ctrl+2 names the second account', ctrl('2'), state(), { type: 'account', account: 'i2' }, true],
    ['Ctrl+0 is all', ctrl('0'), state({ account: 'i2' }), { type: 'account', account: null }, true],
    ['Ctrl+3 past the accounts is nothing', ctrl('3'), state(), null, false],
    [
      'with one account the account keys are nothing',
      ctrl('ArrowRight'),
      state({ accounts: accounts.slice(0, 1) }),
      null,
      false,
    ],
  ] as [string, KeyPress, PanelKeyState, unknown, boolean][])('%s', (_, k, s, command, prevent) => {
    const hit = panelKey(k, s);
    expect(hit?.command ?? null).toEqual(command);
    expect(hit?.prevent ?? false).toBe(prevent);
  });

  it('reads the rows only for a key that walks or acts on them', () => {
    let read = 0;
    const counted = state({ rows: () => (read++, rows) });
    for (const k of [key('Escape'), ctrl('k'), ctrl('ArrowRight'), key('Enter', { inField: true })])
      panelKey(k, counted);
    expect(read).toBe(0);
    panelKey(key('ArrowDown'), counted);
    expect(read).toBe(1);
  });
});
