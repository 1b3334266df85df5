import { describe, expect, it } from 'vitest';
import type { Account } from '../src/feed';
import type { ActionOutcome, ActionRequest, PlannerRow } from '../src/native';
import { plannerKey, sendBatch, type PlannerKeyPress, type PlannerKeyState } from '../src/planner/logic';

const row = (uid: string, kind = 'task'): PlannerRow =>
  ({ uid, kind, title: uid, quadrant: 'unclassified', instance: 'A' }) as PlannerRow;
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('a batch sent from the planner', () => {
  it('goes one request after another, each with its own op id, and counts what did not go through', async () => {
    const sent: ActionRequest<'done'>[] = [];
    const waiting: ((o: ActionOutcome | Error) => void)[] = [];
    const progress: number[] = [];
    const send = (req: ActionRequest<'done'>) => {
      sent.push(req);
      return new Promise<ActionOutcome>((resolve, reject) =>
        waiting.push((o) => (o instanceof Error ? reject(o) : resolve(o))),
      );
    };
    const out = (
      uid: string,
      outcome: ActionOutcome['outcome'],
      error?: ActionOutcome['error'],
    ): ActionOutcome => ({ op_id: '', uid, outcome, detail: null, ...(error ? { error } : {}) });
    const done = sendBatch([row('a'), row('b'), row('c'), row('d')], 'done', {}, 77, send, (n) =>
      progress.push(n),
    );
    await settle();
    // The next request leaves only once the one before is answered.
    expect(sent.map((r) => r.opId)).toEqual(['plan-77-0']);
    waiting.shift()!(out('a', 'applied'));
    await settle();
    const refused = { code: 'access_error', params: { odoo: 'no' } };
    waiting.shift()!(out('b', 'failed', refused));
    await settle();
    waiting.shift()!(new Error('lost'));
    await settle();
    waiting.shift()!(out('d', 'queued'));
    const { failed, first } = await done;
    expect(sent.map((r) => [r.opId, r.uid, r.action])).toEqual([
      ['plan-77-0', 'a', 'done'],
      ['plan-77-1', 'b', 'done'],
      ['plan-77-2', 'c', 'done'],
      ['plan-77-3', 'd', 'done'],
    ]);
    expect(progress).toEqual([1, 2, 3, 4]);
    // Kept for later counts as through; the refusal and the lost call do not, the first one is said.
    expect(failed).toBe(2);
    expect(first).toEqual(refused);
  });
});

const accounts: Account[] = [
  { instance: 'A', monogram: 'A', color: null, name: 'A' },
  { instance: 'B', monogram: 'B', color: null, name: 'B' },
];
const rows = [row('t1'), row('ap', 'approval')];
const state = (over: Partial<PlannerKeyState> = {}): PlannerKeyState => ({
  popover: false,
  dialog: false,
  decision: false,
  confirm: false,
  accounts,
  account: null,
  rows,
  marked: 't1',
  stillMarked: () => true,
  ...over,
});
const key = (k: string, over: Partial<PlannerKeyPress> = {}): PlannerKeyPress => ({
  key: k,
  ctrl: false,
  alt: false,
  inText: false,
  ...over,
});

describe('a key on the planner', () => {
  it.each([
    ['the popover owns the keys', key('w', { ctrl: true }), state({ popover: true }), null, false],
    [
      'Ctrl+W closes the planner, from a field too',
      key('W', { ctrl: true, inText: true }),
      state(),
      { type: 'close' },
      true,
    ],
    [
      'Ctrl+Right steps to the first account',
      key('ArrowRight', { ctrl: true }),
      state(),
      { type: 'account', account: 'A' },
      true,
    ],
    [
      'Ctrl+2 names the second',
      key('2', { ctrl: true }),
      state({ account: 'A' }),
      { type: 'account', account: 'B' },
      true,
    ],
    [
      "Ctrl+Left in the search field is the field's",
      key('ArrowLeft', { ctrl: true, inText: true }),
      state(),
      null,
      false,
    ],
    ["Ctrl+Alt+2 is the page's", key('2', { ctrl: true, alt: true }), state(), null, false],
    ['Ctrl+9 past the accounts is nothing', key('9', { ctrl: true }), state(), null, false],
    [
      'Esc closes the decision first, and leaves the key to the page',
      key('Escape'),
      state({ decision: true, dialog: true, confirm: true }),
      { type: 'closeDecision' },
      false,
    ],
    [
      'then the dialog',
      key('Escape'),
      state({ dialog: true, confirm: true }),
      { type: 'closeDialog' },
      false,
    ],
    ['then the confirmation', key('Escape'), state({ confirm: true }), { type: 'closeConfirm' }, false],
    ['then the mark', key('Escape'), state(), { type: 'unmark' }, false],
    ['a digit places the marked card', key('1'), state(), { type: 'place', uid: 't1', place: 'do' }, true],
    [
      '0 sends it back to the tray',
      key('0'),
      state(),
      { type: 'place', uid: 't1', place: 'unclassified' },
      true,
    ],
    ['a digit with no card marked is nothing', key('2'), state({ marked: null }), null, false],
    ["a digit in a text field is the field's", key('2', { inText: true }), state(), null, false],
    ['nor with a dialog open', key('2'), state({ dialog: true }), null, false],
    [
      'a card that left the pointer is unmarked instead',
      key('2'),
      state({ stillMarked: () => false }),
      { type: 'unmark' },
      false,
    ],
    [
      'V decides an approval',
      key('V'),
      state({ marked: 'ap' }),
      { type: 'decide', item: rows[1], action: 'approve' },
      false,
    ],
    [
      'X refuses it',
      key('x'),
      state({ marked: 'ap' }),
      { type: 'decide', item: rows[1], action: 'refuse' },
      false,
    ],
    ['V on a task is nothing', key('v'), state(), null, false],
  ] as [string, PlannerKeyPress, PlannerKeyState, unknown, boolean][])('%s', (_, k, s, command, prevent) => {
    const hit = plannerKey(k, s);
    expect(hit?.command ?? null).toEqual(command);
    expect(hit?.prevent ?? false).toBe(prevent);
  });
});
