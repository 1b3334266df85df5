import { describe, expect, it } from 'vitest';
import type { Item } from '../src/feed';
import { keyOnRow, moveSelection, rowKeyAction } from '../src/panel/keys';

const item = (over: Partial<Item>): Item => ({ uid: 'a:m:1', kind: 'task', title: 'x', ...over });
const quotation = item({ kind: 'commercial', actions: ['won', 'lost'] });
const order = item({
  kind: 'operations',
  actions: ['start', 'snooze', 'assign', 'priority'],
  document: { status: 'confirmed' },
});
const running = item({ kind: 'operations', actions: ['start'], document: { status: 'in_progress' } });
const listedApproval = item({ kind: 'approval', actions: ['approve'] });

describe('row keys', () => {
  const cases: [string, Item, string, string | null][] = [
    ['D on a task', item({}), 'd', 'done'],
    ['D in capitals', item({}), 'D', 'done'],
    ['D on an event', item({ kind: 'event' }), 'd', null],
    [
      'D on a quotation offering only won and lost: done, which says why and sends nothing',
      quotation,
      'd',
      'done',
    ],
    ['V on a quotation', quotation, 'v', 'won'],
    ['X on a quotation', quotation, 'x', 'lost'],
    ['V on a listed approval without won', listedApproval, 'v', 'approve'],
    ['V on an approval', item({ kind: 'approval' }), 'v', 'approve'],
    ['X on an approval', item({ kind: 'approval' }), 'x', 'refuse'],
    ['V on a task', item({}), 'v', null],
    ['E on an order to start', order, 'e', 'start'],
    ['E on an order in progress', running, 'e', null],
    ['E on a task', item({}), 'e', null],
    ['S on an order offering snooze', order, 's', 'snooze'],
    ['S on a quotation', quotation, 's', null],
    ['S on an event', item({ kind: 'event' }), 's', null],
    ['P on an order offering priority', order, 'p', 'stage'],
    ['P on a ticket', item({ kind: 'ticket' }), 'p', 'stage'],
    ['A on an order', order, 'a', 'assign'],
    ['A on an event', item({ kind: 'event' }), 'a', null],
    ['O and L on anything', quotation, 'o', 'open'],
    ['L on an event', item({ kind: 'event' }), 'l', 'note'],
    ['I on a quotation', quotation, 'i', 'importance'],
    ['T on an event', item({ kind: 'event' }), 't', 'timer'],
    ['T on a quotation', quotation, 't', null],
    ['T on a task whose Odoo has no timer', item({ noTimer: true }), 't', null],
    ['T on a ticket whose Odoo has no timer', item({ kind: 'ticket', noTimer: true }), 'T', null],
    ['other keys on a task whose Odoo has no timer', item({ noTimer: true }), 'd', 'done'],
    ['J, Y, N, M on an event', item({ kind: 'event' }), 'm', 'rsvp_maybe'],
    ['G on an activity', item({ kind: 'activity' }), 'g', 'goto'],
    ['R on a ticket', item({ kind: 'ticket' }), 'r', 'reply'],
    ['a key that is no row key', item({}), 'q', null],
    ['a named key', item({}), 'Enter', null],
  ];
  for (const [name, it_, key, action] of cases) it(name, () => expect(rowKeyAction(it_, key)).toBe(action));
});

describe('a key on the selected row', () => {
  // A colleague's row (the follow-up view) takes no importance and no decisions: those keys do
  // nothing there, and do not open the palette either.
  const approval = item({ kind: 'approval' });
  const cases: [string, Item | null, string, boolean, ReturnType<typeof keyOnRow>][] = [
    ['I on my task', item({}), 'i', false, { type: 'action', action: 'importance' }],
    ["I on a colleague's task", item({}), 'i', true, { type: 'nothing' }],
    ["V on a colleague's approval", approval, 'v', true, { type: 'nothing' }],
    ["X on a colleague's approval", approval, 'X', true, { type: 'nothing' }],
    ['X on my approval', approval, 'x', false, { type: 'action', action: 'refuse' }],
    ["V on a colleague's quotation wins it", quotation, 'v', true, { type: 'action', action: 'won' }],
    ["L on a colleague's task", item({}), 'l', true, { type: 'action', action: 'note' }],
    ["V on a colleague's task, not a row key there", item({}), 'v', true, { type: 'palette' }],
    ['a letter with no row selected', null, 'i', false, { type: 'palette' }],
    ['a space', item({}), ' ', false, null],
    ['a named key', item({}), 'Tab', true, null],
  ];
  for (const [name, row, key, colleague, want] of cases)
    it(name, () => expect(keyOnRow(row, key, colleague)).toEqual(want));
});

describe('moving the selection', () => {
  const cases: [number | null, number, 1 | -1, number | null][] = [
    [null, 3, 1, 0],
    [null, 3, -1, 0],
    [0, 3, 1, 1],
    [2, 3, 1, 0],
    [0, 3, -1, 2],
    [5, 3, 1, 0],
    [null, 0, 1, null],
  ];
  for (const [from, count, step, to] of cases)
    it(`${from} of ${count}, ${step}`, () => expect(moveSelection(from, count, step)).toBe(to));
});
