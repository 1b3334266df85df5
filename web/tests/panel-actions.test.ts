import { describe, expect, it } from 'vitest';
import type { Item } from '../src/feed';
import { mensaje_de_error } from '../src/errors';
import { DICTIONARIES, lookup } from '../src/i18n/lookup';
import type { SideButton } from '../src/items';
import { mainStep, rowStep, sideStep, type RowStep } from '../src/panel/actions';
import type { RowAction } from '../src/panel/keys';

const c = {
  t: (k: string, v?: Record<string, unknown>) => lookup('en', k, v as Record<string, string>),
  has: (k: string) => k in DICTIONARIES.en,
  locale: 'en' as const,
};
const item = (over: Partial<Item> = {}): Item => ({
  uid: 'i1:project.task:1',
  kind: 'task',
  title: 'Write',
  ...over,
});
const task = item();
const quotation = item({ kind: 'commercial', actions: ['won', 'lost'] });
const approval = item({ kind: 'approval', approval: { canRefuse: true } });
const fixedApproval = item({ kind: 'approval', approval: { canRefuse: false } });
const order = item({ kind: 'operations', actions: ['start', 'snooze'], document: { status: 'confirmed' } });
const dialog = (d: string, it: Item, action?: string): RowStep =>
  ({ type: 'dialog', open: action ? { dialog: d, item: it, action } : { dialog: d, item: it } }) as RowStep;

describe('what a row key does', () => {
  it.each([
    ['D on a task holds done', task, 'done', { type: 'hold', action: 'done' }],
    [
      'D on a quotation says why, sends nothing',
      quotation,
      'done',
      { type: 'say', text: c.t('document.done.wonLost') },
    ],
    ['V on a quotation holds won', quotation, 'won', { type: 'hold', action: 'won' }],
    ['V on an approval opens the decision', approval, 'approve', dialog('decision', approval, 'approve')],
    ['X on an approval that can be refused here', approval, 'refuse', dialog('decision', approval, 'refuse')],
    [
      'X on one refused only in Odoo opens it there',
      fixedApproval,
      'refuse',
      { type: 'act', action: 'open' },
    ],
    ['V on something that is no approval opens it in Odoo', task, 'approve', { type: 'act', action: 'open' }],
    ['X on a quotation asks the lost reason', quotation, 'lost', dialog('lost', quotation)],
    ['L opens the conversation', task, 'note', dialog('conversation', task)],
    ['R on a ticket too: a reply needs its text', task, 'reply', dialog('conversation', task)],
    ['S asks the day', order, 'snooze', dialog('snooze', order)],
    ['P asks the stage', task, 'stage', dialog('stage', task)],
    ['A asks the person', task, 'assign', dialog('assign', task)],
    ['I cycles importance', task, 'importance', { type: 'importance' }],
    ['T toggles the timer', task, 'timer', { type: 'timer' }],
    ['E starts', order, 'start', { type: 'start' }],
    ['O opens it in Odoo', task, 'open', { type: 'act', action: 'open' }],
    ['J joins an event', item({ kind: 'event' }), 'join', { type: 'act', action: 'join' }],
    ['Y answers yes', item({ kind: 'event' }), 'rsvp_yes', { type: 'act', action: 'rsvp_yes' }],
  ] as [string, Item, RowAction, RowStep][])('%s', (_, it, action, want) => {
    expect(rowStep(it, action, c)).toEqual(want);
  });

  // An item decided in Odoo is not done from here: D says where it is decided, as its error.
  it.each([
    ['sign', 'rio.decide.done.sign'],
    ['approve', 'rio.decide.done.approve'],
  ])('D on an item to %s in Odoo says so', (how, key) => {
    const step = rowStep(item({ decideInOdoo: how }), 'done', c);
    expect(step.type).toBe('fail');
    expect(mensaje_de_error(step.type === 'fail' ? step.error : null, c.t)).toBe(c.t(key));
  });

  it.each([
    ['quadrant', dialog('quadrant', task)],
    ['snooze', dialog('snooze', task)],
    ['reschedule', dialog('snooze', task)],
    ['assign', dialog('assign', task)],
    ['refuse', dialog('decision', task, 'refuse')],
    ['lost', dialog('lost', task)],
    ['conversation', dialog('conversation', task)],
    ['refuseInOdoo', { type: 'act', action: 'open' }],
    ['openInOdoo', { type: 'act', action: 'open' }],
  ] as [SideButton, RowStep][])('the side button %s', (b, want) => {
    expect(sideStep(task, b)).toEqual(want);
  });

  it.each([
    ['a task completes, held', task, false, { type: 'hold', action: 'done' }],
    ['a task whose done waits takes it back', task, true, { type: 'undo' }],
    ['an approval opens its decision', approval, false, dialog('decision', approval, 'approve')],
    ['a quotation is won, held', quotation, false, { type: 'hold', action: 'won' }],
    ['an order to start starts', order, false, { type: 'start' }],
    [
      'a decision left to Odoo opens it there',
      item({ decideInOdoo: 'sign' }),
      false,
      { type: 'act', action: 'open' },
    ],
  ] as [string, Item, boolean, RowStep][])('the main button: %s', (_, it, held, want) => {
    expect(mainStep(it, held, c)).toEqual(want);
  });
});
