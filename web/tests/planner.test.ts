import { describe, expect, it, vi } from 'vitest';
import { accountForKey } from '../src/filters';
import type { ActionOutcome, Outcome, PlannerRow } from '../src/native';
import {
  cardMain,
  cardSides,
  clampTrayWidth,
  DRAG_TYPE,
  droppedUid,
  peopleEmpty,
  planBatch,
  plannerTypes,
  ReloadGate,
  resultLine,
  resultParts,
  sendBatch,
  ShowReads,
  visiblePlannerRows,
  type Busy,
  type RowFilter,
} from '../src/planner/logic';

let n = 0;
const row = (kind: string, extra: Partial<PlannerRow> = {}): PlannerRow =>
  ({ uid: `u${++n}`, kind, title: kind, quadrant: 'do', instance: 'A', ...extra }) as PlannerRow;

describe('batch leave-out rules', () => {
  const cases: {
    name: string;
    rows: PlannerRow[];
    action: string;
    assignee?: { instance: string };
    sent: number;
    parts: [string, number][];
  }[] = [
    {
      name: 'Close all: two decided in Odoo, three tasks',
      rows: [
        row('approval', { decideInOdoo: 'approve' }),
        row('approval', { decideInOdoo: 'sign' }),
        row('task'),
        row('task'),
        row('task'),
      ],
      action: 'done',
      sent: 3,
      parts: [['planner.batch.decideInOdoo', 2]],
    },
    {
      name: 'Reassign: an approval and two tasks',
      rows: [row('approval', { approval: { canRefuse: true } }), row('task'), row('task')],
      action: 'assign',
      sent: 2,
      parts: [['planner.batch.decideHere', 1]],
    },
    {
      name: 'Mark urgent: a quotation without priority',
      rows: [row('commercial', { actions: ['won', 'lost'] }), row('task')],
      action: 'escalate',
      sent: 1,
      parts: [['planner.batch.inOdoo', 1]],
    },
    {
      name: 'Mark urgent: a document that offers priority',
      rows: [row('commercial', { actions: ['priority'] })],
      action: 'escalate',
      sent: 1,
      parts: [],
    },
    {
      name: 'Reassign never sends an event',
      rows: [row('event'), row('ticket')],
      action: 'assign',
      sent: 1,
      parts: [['planner.batch.inOdoo', 1]],
    },
    {
      name: 'Close all leaves events out',
      rows: [row('event'), row('activity')],
      action: 'done',
      sent: 1,
      parts: [['planner.batch.inOdoo', 1]],
    },
    {
      name: 'Snooze all leaves out events and documents without snooze',
      rows: [row('event'), row('operations', { actions: ['start'] }), row('task')],
      action: 'snooze',
      sent: 1,
      parts: [['planner.batch.inOdoo', 2]],
    },
    { name: 'one approval alone is sent', rows: [row('approval')], action: 'done', sent: 1, parts: [] },
    // Closing a ticket takes its team's stage, and it has no due day: the native side refuses both.
    {
      name: 'Close all leaves tickets out',
      rows: [row('ticket'), row('task')],
      action: 'done',
      sent: 1,
      parts: [['planner.batch.inOdoo', 1]],
    },
    {
      name: 'Snooze all leaves tickets out',
      rows: [row('ticket'), row('activity')],
      action: 'snooze',
      sent: 1,
      parts: [['planner.batch.inOdoo', 1]],
    },
    { name: 'Mark urgent sends a ticket', rows: [row('ticket')], action: 'escalate', sent: 1, parts: [] },
    {
      name: 'Mark urgent leaves out events and activities, which have no priority',
      rows: [row('task'), row('event'), row('activity')],
      action: 'escalate',
      sent: 1,
      parts: [['planner.batch.inOdoo', 2]],
    },
    {
      name: 'Reassign to a person of account A leaves out rows of B',
      rows: [row('task', { instance: 'A' }), row('task', { instance: 'B' })],
      action: 'assign',
      assignee: { instance: 'A' },
      sent: 1,
      parts: [['batch.otherAccount', 1]],
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const plan = planBatch(c.rows, c.action, c.assignee);
      expect(plan.send.length).toBe(c.sent);
      expect(resultParts(0, plan.leftOut)).toEqual(c.parts);
    });
  }
  it('failures come first in the result line', () => {
    expect(resultParts(2, { decideInOdoo: 1, decideHere: 0, inOdoo: 3, otherAccount: 0 })).toEqual([
      ['planner.batch.failed', 2],
      ['planner.batch.decideInOdoo', 1],
      ['planner.batch.inOdoo', 3],
    ]);
  });
});

describe('the result line', () => {
  const t = (key: string, v?: Record<string, string | number>) => `${key}(${v?.count ?? ''})`;
  const none = { decideInOdoo: 0, decideHere: 0, inOdoo: 0, otherAccount: 0 };
  it.each([
    [
      'a failure says why, before what was left out',
      1,
      'Odoo refused.',
      { ...none, inOdoo: 2 },
      'planner.batch.failed(1) Odoo refused. planner.batch.inOdoo(2)',
    ],
    [
      "several failures, the first one's reason",
      3,
      'Odoo refused.',
      none,
      'planner.batch.failed(3) Odoo refused.',
    ],
    ['left out only', 0, null, { ...none, decideHere: 1 }, 'planner.batch.decideHere(1)'],
    ['nothing to say', 0, null, none, null],
  ] as const)('%s', (_, failed, why, leftOut, want) =>
    expect(resultLine(t, failed, why, leftOut)).toBe(want),
  );
});

describe('what a sent batch says', () => {
  const t = (key: string, v?: Record<string, string | number>) => `${key}(${v?.count ?? ''})`;
  const none = { decideInOdoo: 0, decideHere: 0, inOdoo: 0, otherAccount: 0 };
  // Each row's answer, in order; a thrown answer is a call the native side refused.
  const cases: { name: string; answers: (Outcome | 'behind' | Error)[]; line: string | null }[] = [
    { name: 'all stored', answers: ['applied', 'already_done', 'gone'], line: null },
    {
      name: 'kept behind an earlier action of its record is not "Odoo cannot be reached"',
      answers: ['behind', 'queued', 'behind'],
      line: 'planner.batch.kept(1) planner.batch.behind(2)',
    },
    {
      name: 'Odoo out of reach: every row kept for later',
      answers: ['queued', 'queued'],
      line: 'planner.batch.kept(2)',
    },
    {
      name: 'a card kept for later',
      answers: ['queued'],
      line: 'planner.batch.kept(1)',
    },
    {
      name: 'failures first, then what was kept',
      answers: ['failed', 'queued', new Error('no_answer'), 'applied'],
      line: 'planner.batch.failed(2) why planner.batch.kept(1)',
    },
  ];
  it.each(cases)('$name', async ({ answers, line }) => {
    const rows = answers.map(() => row('task'));
    let i = 0;
    const send = async (req: { opId: string; uid: string }): Promise<ActionOutcome> => {
      const a = answers[i++];
      if (a instanceof Error) throw a;
      if (a === 'behind')
        return {
          op_id: req.opId,
          uid: req.uid,
          outcome: 'queued',
          detail: null,
          error: { code: 'kept_behind', params: {} },
        };
      return { op_id: req.opId, uid: req.uid, outcome: a, detail: null };
    };
    const { failed, kept, behind, first } = await sendBatch(rows, 'done', {}, 1, send);
    expect(resultLine(t, failed, first ? 'why' : null, none, kept, behind)).toBe(line);
  });
});

describe('an empty list of people says why', () => {
  it.each([
    ['someone shows', 3, 1, null, null],
    ['none matches the search', 3, 0, null, 'capture.people.noMatch'],
    ['the read failed', 0, 0, 'No connection.', 'planner.people.failed'],
    ['none known before the first sync', 0, 0, null, 'planner.people.none'],
  ] as const)('%s', (_, known, shown, error, key) => {
    const empty = peopleEmpty(known, shown, error);
    expect(empty?.key ?? null).toBe(key);
    if (error) expect(empty?.values).toEqual({ detail: error });
  });
});

describe('what a card offers', () => {
  const c = { t: (k: string) => k, has: () => false, locale: 'en' as const };
  // The panel's rows decide: a ticket is neither snoozed nor marked done (both always fail).
  const cases: { name: string; row: PlannerRow; sides: string[]; main: string | null }[] = [
    { name: 'a task', row: row('task'), sides: ['snooze', 'stage', 'assign', 'conversation'], main: 'done' },
    { name: 'an activity', row: row('activity'), sides: ['snooze', 'assign', 'conversation'], main: 'done' },
    { name: 'a ticket', row: row('ticket'), sides: ['stage', 'assign', 'conversation'], main: null },
    { name: 'an event', row: row('event', { timeMinutes: 600 }), sides: ['conversation'], main: null },
    {
      name: 'an approval',
      row: row('approval', { actions: ['approve', 'refuse'], approval: { canRefuse: true } }),
      sides: ['refuse', 'conversation'],
      main: 'approve',
    },
    {
      name: 'a deal offering snooze and stage',
      row: row('commercial', { actions: ['won', 'lost', 'snooze', 'stage', 'assign'] }),
      sides: ['snooze', 'stage', 'assign', 'conversation'],
      main: null,
    },
    {
      name: 'a quotation done in Odoo',
      row: row('commercial', { actions: ['note'], document: { inOdoo: ['send'] } }),
      sides: ['conversation'],
      main: 'open',
    },
    {
      name: 'an activity decided in Odoo',
      row: row('activity', { decideInOdoo: 'sign' }),
      sides: ['snooze', 'assign', 'conversation'],
      main: 'open',
    },
  ];
  for (const k of cases) {
    it(k.name, () => {
      expect(cardSides(k.row, false, c)).toEqual(k.sides);
      expect(cardMain(k.row, c)?.type ?? null).toBe(k.main);
    });
  }
  it('the quadrant button comes first where the tab offers it', () =>
    expect(cardSides(row('ticket'), true, c)[0]).toBe('quadrant'));
});

describe('reload deferral', () => {
  const steps: { name: string; script: (['req'] | ['on' | 'off', Busy])[]; reloads: number }[] = [
    { name: 'idle: each request reloads', script: [['req'], ['req']], reloads: 2 },
    {
      name: 'during a drag: once after the drop',
      script: [['on', 'drag'], ['req'], ['req'], ['off', 'drag']],
      reloads: 1,
    },
    {
      name: 'a drag ending without a request does not reload',
      script: [
        ['on', 'drag'],
        ['off', 'drag'],
      ],
      reloads: 0,
    },
    {
      name: 'waits for the last of confirmation and batch',
      script: [['on', 'confirm'], ['req'], ['on', 'batch'], ['off', 'confirm'], ['off', 'batch']],
      reloads: 1,
    },
    {
      name: 'an unknown end changes nothing',
      script: [['on', 'drag'], ['req'], ['off', 'batch']],
      reloads: 0,
    },
    {
      name: "a card's action beside a batch: the first to end does not reload",
      script: [['on', 'batch'], ['on', 'batch'], ['req'], ['off', 'batch']],
      reloads: 0,
    },
    {
      name: "a card's action beside a batch: once after both",
      script: [['on', 'batch'], ['req'], ['on', 'batch'], ['off', 'batch'], ['off', 'batch']],
      reloads: 1,
    },
    {
      name: 'a drop whose mark is on its way reloads once, after it',
      script: [['on', 'drag'], ['req'], ['on', 'move'], ['off', 'drag'], ['req'], ['off', 'move']],
      reloads: 1,
    },
  ];
  for (const s of steps) {
    it(s.name, () => {
      const reload = vi.fn();
      const gate = new ReloadGate(reload);
      for (const step of s.script) {
        if (step[0] === 'req') gate.request();
        else gate.set(step[1], step[0] === 'on');
      }
      expect(reload).toHaveBeenCalledTimes(s.reloads);
    });
  }
});

describe('reads per showing', () => {
  // As the page wires them: every sign of showing asks, a read marks, hiding or blurring clears.
  type Sign = 'shown' | 'visible' | 'focus' | 'hidden' | 'blur' | 'sync';
  const run = (signs: Sign[]) => {
    const reads = new ShowReads();
    let count = 0;
    const read = () => {
      reads.read();
      count++;
    };
    for (const s of signs) {
      if (s === 'hidden' || s === 'blur') reads.away();
      else if (s === 'sync') read();
      else if (reads.due()) read();
    }
    return count;
  };
  it.each([
    { signs: ['shown', 'visible', 'focus'], reads: 1 },
    { signs: ['focus', 'visible', 'shown'], reads: 1 },
    { signs: ['shown', 'visible', 'focus', 'blur', 'hidden', 'visible', 'focus', 'shown'], reads: 2 },
    { signs: ['focus', 'blur', 'focus'], reads: 2 },
    { signs: ['shown', 'sync', 'sync'], reads: 3 },
  ] as { signs: Sign[]; reads: number }[])('$signs reads $reads times', ({ signs, reads }) => {
    expect(run(signs)).toBe(reads);
  });
});

describe('tray width', () => {
  const cases: [unknown, number][] = [
    [null, 268],
    ['abc', 268],
    [0, 268],
    [-5, 268],
    [Number.NaN, 268],
    ['300', 300],
    [100, 210],
    [209, 210],
    [210, 210],
    [620, 620],
    [621, 620],
    [1e9, 620],
  ];
  for (const [value, width] of cases)
    it(`${String(value)} → ${width}`, () => expect(clampTrayWidth(value)).toBe(width));
});

describe('drops', () => {
  const visible = new Set(['u1']);
  it('takes only our own type naming a visible card', () => {
    expect(droppedUid([DRAG_TYPE], () => 'u1', visible)).toBe('u1');
    expect(droppedUid([DRAG_TYPE], () => 'u9', visible)).toBeNull();
    expect(droppedUid(['text/plain'], () => 'u1', visible)).toBeNull();
    expect(droppedUid(['Files', 'text/uri-list'], () => 'u1', visible)).toBeNull();
  });
});

describe('planner filters', () => {
  const rows = [
    row('task', { title: 'Revisión del año', instance: 'A', companyId: 1 }),
    row('task', { title: 'Lease', instance: 'B', companyId: 1 }),
    row('ticket', { title: 'Printer', instance: 'A', companyId: 2, meta: ['Soporte técnico'] }),
    row('approval', { title: 'Holidays', instance: 'A', companyId: null, source: 'leave' }),
    row('commercial', {
      title: 'Deal',
      instance: 'A',
      companyId: 2,
      source: 'opportunity',
      folded: [row('commercial', { source: 'quotation' })],
    }),
  ];
  const none: RowFilter = { account: null, companies: [], types: [], search: '' };
  const cases: { name: string; f: Partial<RowFilter>; titles: string[] }[] = [
    {
      name: 'nothing chosen shows everything',
      f: {},
      titles: ['Revisión del año', 'Lease', 'Printer', 'Holidays', 'Deal'],
    },
    { name: 'an account', f: { account: 'B' }, titles: ['Lease'] },
    // Company 1 of A: the other account's company 1 is not it; a row without company passes.
    { name: 'a company of one account', f: { companies: ['A:1'] }, titles: ['Revisión del año', 'Holidays'] },
    { name: 'a family and a source', f: { types: ['ticket', 'opportunity'] }, titles: ['Printer', 'Deal'] },
    { name: 'a source matches its family too', f: { types: ['approval'] }, titles: ['Holidays'] },
    {
      name: 'search without case or accents, in meta too',
      f: { search: ' REVISION ' },
      titles: ['Revisión del año'],
    },
    { name: 'search in meta', f: { search: 'tecnico' }, titles: ['Printer'] },
    {
      name: 'all together',
      f: { account: 'A', companies: ['A:2'], types: ['ticket'], search: 'print' },
      titles: ['Printer'],
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      expect(visiblePlannerRows(rows, { ...none, ...c.f }).map((r) => r.title)).toEqual(c.titles);
    });
  }
  it('lists the families present, then sources of rows and folded rows, keeping an active one that is gone', () => {
    expect(plannerTypes(rows, ['purchase'])).toEqual([
      'task',
      'ticket',
      'leave',
      'opportunity',
      'quotation',
      'purchase',
    ]);
    expect(plannerTypes([], [])).toEqual([]);
  });
});

describe('account keys', () => {
  const two = [
    { instance: 'A', monogram: 'A', color: 1, name: 'Alpha' },
    { instance: 'B', monogram: 'B', color: 2, name: 'Beta' },
  ];
  it.each([
    ['ArrowRight', null, 'A'],
    ['ArrowLeft', null, 'B'],
    ['ArrowRight', 'B', null],
    ['0', 'A', null],
    ['2', null, 'B'],
    ['3', 'A', undefined],
    ['w', 'A', undefined],
  ] as const)('%s from %s', (key, from, to) => expect(accountForKey(key, from, two)).toBe(to));
  it('does nothing with one account', () => {
    expect(accountForKey('ArrowRight', null, two.slice(0, 1))).toBeUndefined();
    expect(accountForKey('1', null, two.slice(0, 1))).toBeUndefined();
  });
});
