import type { NativeError } from '../src/errors';
import { describe, expect, it } from 'vitest';
import {
  coveredUids,
  heldMark,
  heldText,
  HoldController,
  sendWhenLeaving,
  type Held,
  type Timers,
} from '../src/panel/hold';
import type { ActionOutcome, ActionRequest, Outcome } from '../src/native';
import { Landing } from '../src/panel/state';
import type { FeedResponse } from '../src/feed';

// A clock the test moves by hand.
function manualTimers() {
  let now = 0;
  let next = 1;
  const due = new Map<number, { at: number; fn: () => void }>();
  const timers: Timers = {
    set: (fn, ms) => (due.set(next, { at: now + ms, fn }), next++),
    clear: (h) => void due.delete(h as number),
  };
  const advance = async (ms: number) => {
    now += ms;
    for (const [h, t] of [...due].sort((a, b) => a[1].at - b[1].at)) {
      if (t.at <= now) {
        due.delete(h);
        t.fn();
      }
    }
    await new Promise((r) => setTimeout(r, 0));
  };
  return { timers, advance };
}

function setup(
  answer: (r: ActionRequest) => Promise<ActionOutcome> | ActionOutcome = (r) => outcome(r, 'applied'),
) {
  const { timers, advance } = manualTimers();
  const sent: ActionRequest[] = [];
  const bars: (Held | null)[] = [];
  // The native side's store, in the order the page's messages reach it: a hold replaces what is
  // kept, a sent request stops being kept.
  let kept: ActionRequest[] = [];
  let n = 0;
  const hold = new HoldController(
    async (r) => {
      sent.push(r);
      kept = kept.filter((k) => k.opId !== r.opId);
      return answer(r);
    },
    () => `op${++n}`,
    (h) => bars.push(h),
    timers,
    undefined,
    (reqs) => (kept = [...reqs]),
  );
  return { hold, sent, bars, advance, kept: () => kept };
}
const outcome = (
  r: ActionRequest,
  o: Outcome,
  detail: string | null = null,
  error?: NativeError,
): ActionOutcome => ({ op_id: r.opId, uid: r.uid, outcome: o, detail, ...(error ? { error } : {}) });
const refused: NativeError = { code: 'access_error', params: { odoo: 'no' } };
const spec = (uids: string[], action: 'done' | 'snooze' = 'done') => ({
  uids,
  action,
  title: 'Write',
  params: action === 'snooze' ? { date: '2030-01-02' } : {},
});

describe('the hold', () => {
  // Should the page die at the end of each case, the native side sends what it keeps: together
  // with what was sent, every request goes out once and an undone one never.
  it.each([
    ['held, not yet sent', (h: HoldController): unknown => h.hold(spec(['u1'])), [], ['op1']],
    ['undone', (h: HoldController): unknown => (h.hold(spec(['u1'])), h.undo()), [], []],
    [
      'a second hold sends the first',
      (h: HoldController): unknown => (h.hold(spec(['u1'])), h.hold(spec(['u2']))),
      ['op1'],
      ['op2'],
    ],
    [
      'several uids, flushed',
      (h: HoldController): unknown => (h.hold(spec(['u1', 'u2', 'u3'])), void h.flush()),
      ['op1:0', 'op1:1', 'op1:2'],
      [],
    ],
    [
      'several uids, still held',
      (h: HoldController): unknown => h.hold(spec(['u1', 'u2'])),
      [],
      ['op1:0', 'op1:1'],
    ],
  ] as const)(
    'keeps on the native side what a dying page would lose: %s',
    async (_, act, wasSent, keptIds) => {
      const { hold, sent, advance, kept } = setup();
      act(hold);
      await advance(1_000);
      expect(sent.map((r) => r.opId)).toEqual(wasSent);
      expect(kept().map((r) => r.opId)).toEqual(keptIds);
    },
  );

  it('sends at 5,000 ms and not at 4,999', async () => {
    const { hold, sent, advance } = setup();
    hold.hold(spec(['A|project.task|1']));
    await advance(4_999);
    expect(sent).toEqual([]);
    await advance(1);
    expect(sent).toEqual([{ opId: 'op1', uid: 'A|project.task|1', action: 'done', params: {} }]);
    expect(hold.current()).toBeNull();
  });

  it('sends nothing after an undo', async () => {
    const { hold, sent, advance } = setup();
    hold.hold(spec(['u1']));
    await advance(3_000);
    expect(hold.undo()).toBe(true);
    await advance(10_000);
    expect(sent).toEqual([]);
    expect(hold.current()).toBeNull();
  });

  it('sends the first of two holds in a row at once, and the second on time', async () => {
    const { hold, sent, advance } = setup();
    hold.hold(spec(['u1']));
    await advance(1_000);
    hold.hold(spec(['u2'], 'snooze'));
    await advance(0);
    expect(sent.map((r) => r.uid)).toEqual(['u1']);
    expect(hold.current()?.uids).toEqual(['u2']);
    await advance(5_000);
    expect(sent.map((r) => [r.uid, r.action, r.params])).toEqual([
      ['u1', 'done', {}],
      ['u2', 'snooze', { date: '2030-01-02' }],
    ]);
  });

  it('flushes at once when the panel hides, and only once', async () => {
    const { hold, sent, advance } = setup();
    hold.hold(spec(['u1']));
    await hold.flush();
    await hold.flush();
    await advance(6_000);
    expect(sent.length).toBe(1);
  });

  it('numbers the requests of several uids', async () => {
    const { hold, sent, advance } = setup();
    hold.hold(spec(['u1', 'u2', 'u3', 'u4']));
    await advance(5_000);
    expect(sent.map((r) => r.opId)).toEqual(['op1:0', 'op1:1', 'op1:2', 'op1:3']);
  });

  // The bar follows what the native side answered.
  const timedOut: NativeError = { code: 'bridge_timeout', params: { command: 'run_action', secs: 90 } };
  const cases: [string, (r: ActionRequest) => Promise<ActionOutcome> | ActionOutcome, NativeError | null][] =
    [
      ['applied', (r) => outcome(r, 'applied'), null],
      ['queued', (r) => outcome(r, 'queued', 'sin conexión'), null],
      ['already done', (r) => outcome(r, 'already_done'), null],
      ['gone', (r) => outcome(r, 'gone'), null],
      ['failed', (r) => outcome(r, 'failed', 'no', refused), refused],
      ['not allowed without a reason', (r) => outcome(r, 'not_allowed'), { code: 'failed', params: {} }],
      [
        'second of two failed',
        (r) => outcome(r, r.uid === 'u2' ? 'failed' : 'applied', 'x', refused),
        refused,
      ],
      ['call rejected', () => Promise.reject(timedOut), timedOut],
    ];
  for (const [name, answer, failure] of cases) {
    it(`after ${name}`, async () => {
      const { hold, advance } = setup(answer);
      hold.hold(spec(['u1', 'u2']));
      await advance(5_000);
      await advance(0);
      if (failure === null) expect(hold.current()).toBeNull();
      else expect([hold.current()?.state, hold.current()?.failure]).toEqual(['failed', failure]);
    });
  }

  it('keeps a failed bar until dismissed, and undo does not touch it', async () => {
    const { hold, advance } = setup((r) => outcome(r, 'failed', 'x'));
    hold.hold(spec(['u1']));
    await advance(5_000);
    expect(hold.undo()).toBe(false);
    expect(hold.current()?.state).toBe('failed');
    hold.dismiss();
    expect(hold.current()).toBeNull();
  });
});

describe('where a snoozed item lands', () => {
  // The panel's wiring: the hold tells the landing what its requests answered.
  function landingSetup(answer: (r: ActionRequest) => ActionOutcome) {
    const { timers, advance } = manualTimers();
    const landing = new Landing();
    let n = 0;
    const hold = new HoldController(
      async (r) => answer(r),
      () => `op${++n}`,
      () => {},
      timers,
      (h) => landing.sent(h),
    );
    return { hold, landing, advance };
  }
  const later: Pick<FeedResponse, 'groups'> = {
    groups: [
      {
        key: 'later',
        count: 1,
        collapsed: true,
        rows: [
          { uid: 'u1', kind: 'task', title: 'Write', folded: [{ uid: 'u2', kind: 'task', title: 'Write' }] },
        ],
      },
    ],
  };
  const cases: [
    string,
    (h: HoldController) => unknown,
    (r: ActionRequest) => ActionOutcome,
    { uid: string; group: string } | null,
  ][] = [
    [
      'sent and stored: its group opens',
      () => {},
      (r) => outcome(r, 'applied'),
      { uid: 'u1', group: 'later' },
    ],
    [
      'kept for later: it moved in the cache',
      () => {},
      (r) => outcome(r, 'queued'),
      { uid: 'u1', group: 'later' },
    ],
    ['undone: nothing was sent', (h) => h.undo(), (r) => outcome(r, 'applied'), null],
    ['refused: nothing moved', () => {}, (r) => outcome(r, 'failed', '[access_error] no'), null],
    [
      'refused for a folded copy',
      () => {},
      (r) => outcome(r, r.uid === 'u2' ? 'failed' : 'applied', 'x'),
      null,
    ],
  ];
  for (const [name, act, answer, want] of cases) {
    it(name, async () => {
      const { hold, landing, advance } = landingSetup(answer);
      hold.hold(spec(['u1', 'u2'], 'snooze'));
      act(hold);
      await advance(5_000);
      await advance(0);
      expect(landing.take(later, (uid) => hold.isHeld(uid))).toEqual(want);
    });
  }

  it('lands once, and not where no feed holds it yet', async () => {
    const { hold, landing, advance } = landingSetup((r) => outcome(r, 'applied'));
    hold.hold(spec(['u1'], 'snooze'));
    await advance(5_000);
    expect(landing.take({ groups: [] }, () => false)).toBeNull();
    expect(landing.take(later, () => false)).toEqual({ uid: 'u1', group: 'later' });
    expect(landing.take(later, () => false)).toBeNull();
  });

  it('a done does not land, and a snooze taken back by undo last does not either', async () => {
    const { hold, landing, advance } = landingSetup((r) => outcome(r, 'applied'));
    hold.hold(spec(['u1']));
    await advance(5_000);
    expect(landing.take(later, () => false)).toBeNull();
    hold.hold(spec(['u1'], 'snooze'));
    await advance(5_000);
    landing.forget('u1');
    expect(landing.take(later, () => false)).toBeNull();
  });
});

describe('what a hold covers', () => {
  const item = { uid: 'r', folded: [{ uid: 'f1' }, { uid: 'f2', decideInOdoo: 'sign' }, { uid: 'f3' }] };
  const cases: [Parameters<typeof coveredUids>[1], string[]][] = [
    ['done', ['r', 'f1', 'f3']],
    ['won', ['r', 'f1', 'f3']],
    ['snooze', ['r', 'f1', 'f2', 'f3']],
    ['assign', ['r', 'f1', 'f2', 'f3']],
    ['lost', ['r']],
  ];
  for (const [action, uids] of cases) it(action, () => expect(coveredUids(item, action)).toEqual(uids));
  it('a row without folded copies', () => expect(coveredUids({ uid: 'r' }, 'done')).toEqual(['r']));
});

describe('how a row shows the held action', () => {
  const held = (action: Held['action'], state: Held['state']): Held => ({
    id: 'h',
    uids: ['a', 'b'],
    action,
    title: 't',
    params: {},
    state,
  });
  const cases: [string, Held | null, string, ReturnType<typeof heldMark>][] = [
    ['nothing held', null, 'a', undefined],
    ['a snooze waiting', held('snooze', 'waiting'), 'b', 'moving'],
    ['a done being sent', held('done', 'sending'), 'a', 'done'],
    ['an assign', held('assign', 'waiting'), 'a', 'done'],
    ['a row it does not cover', held('done', 'waiting'), 'c', undefined],
    ['a failed action', held('snooze', 'failed'), 'a', undefined],
  ];
  for (const [name, h, uid, mark] of cases) it(name, () => expect(heldMark(h, uid)).toBe(mark));
});

describe('the bar text', () => {
  it('names one or counts several, by label', () => {
    expect(heldText({ ...spec(['u']), label: 'rescheduled' })).toEqual({
      key: 'panel.undo.rescheduled',
      values: { title: 'Write' },
    });
    expect(heldText(spec(['u', 'v'], 'snooze'))).toEqual({
      key: 'panel.undo.snoozedMany',
      values: { count: 2, title: 'Write' },
    });
  });
});

describe('sending early', () => {
  // A page's own window and document, with the events the browser would fire.
  function page() {
    const win = new EventTarget();
    const doc = Object.assign(new EventTarget(), { visibilityState: 'visible' });
    return { win, doc };
  }
  it.each([
    ['the window loses the focus (pinned panel, capture opened)', () => {}, [] as string[]],
    [
      'the panel hides',
      (p: ReturnType<typeof page>) => {
        p.doc.visibilityState = 'hidden';
        p.doc.dispatchEvent(new Event('visibilitychange'));
      },
      ['op1'],
    ],
    [
      'the page shows again',
      (p: ReturnType<typeof page>) => p.doc.dispatchEvent(new Event('visibilitychange')),
      [],
    ],
    [
      'the page goes away',
      (p: ReturnType<typeof page>) => p.win.dispatchEvent(new Event('pagehide')),
      ['op1'],
    ],
    [
      'the page reloads',
      (p: ReturnType<typeof page>) => p.win.dispatchEvent(new Event('beforeunload')),
      ['op1'],
    ],
  ] as const)('when %s', async (_, act, wasSent) => {
    const { hold, sent, advance } = setup();
    const p = page();
    let away = 0;
    const stop = sendWhenLeaving(hold, p, () => away++);
    hold.hold(spec(['u1']));
    p.win.dispatchEvent(new Event('blur'));
    act(p);
    await advance(1_000);
    expect(sent.map((r) => r.opId)).toEqual(wasSent);
    expect(away).toBe(wasSent.length);
    stop();
  });

  it('stops listening when told', async () => {
    const { hold, sent, advance } = setup();
    const p = page();
    sendWhenLeaving(hold, p)();
    hold.hold(spec(['u1']));
    p.win.dispatchEvent(new Event('pagehide'));
    await advance(1_000);
    expect(sent).toEqual([]);
  });
});
