import { describe, expect, it } from 'vitest';
import type { TimerState } from '../src/native';
import { TimerPoll, type Interval } from '../src/panel/timerPoll';

const settle = () => new Promise((r) => setTimeout(r, 0));
const running: TimerState = {
  uid: 'i1:project.task:1',
  title: 'Write',
  elapsed_secs: 3,
  needs_review: false,
};
const idle: TimerState = { uid: null, title: null, elapsed_secs: 0, needs_review: false };

// The native side and the clock, held by the test: every ask waits until answered, and the
// interval beats when told.
function setup() {
  const asks: { resolve: (s: TimerState | null) => void; reject: (e: unknown) => void }[] = [];
  const shown: (TimerState | null)[] = [];
  let hidden = false;
  let beat: (() => void) | null = null;
  const interval: Interval = {
    set: (fn) => ((beat = fn), 1),
    clear: () => void (beat = null),
  };
  const poll = new TimerPoll(
    () => new Promise<TimerState | null>((resolve, reject) => asks.push({ resolve, reject })),
    (s) => shown.push(s),
    () => hidden,
    interval,
  );
  const answer = async (s: TimerState | null, fail = false) => {
    const a = asks.shift()!;
    if (fail) a.reject({ code: 'failed', params: {} });
    else a.resolve(s);
    await settle();
  };
  return {
    poll,
    asks,
    shown,
    answer,
    beating: () => beat !== null,
    beat: () => beat?.(),
    hide: (h: boolean) => (hidden = h),
  };
}

describe('the running timer', () => {
  it('is asked every beat only while one runs', async () => {
    const { poll, asks, shown, answer, beating, beat } = setup();
    poll.tick();
    await answer(idle);
    // Nothing runs: shown as none, and nothing is asked until told.
    expect(shown).toEqual([null]);
    expect(beating()).toBe(false);
    poll.tick();
    await answer(running);
    expect(beating()).toBe(true);
    beat();
    expect(asks).toHaveLength(1);
    await answer(idle);
    expect(beating()).toBe(false);
    expect(shown).toEqual([null, running, null]);
  });

  it('waits for a slow answer, and asks once more for a change heard meanwhile', async () => {
    const { poll, asks, answer, beat } = setup();
    poll.tick();
    await answer(running);
    beat();
    // The beat and two changes while the answer is on its way: no second ask on top of it.
    poll.tick();
    poll.tick();
    expect(asks).toHaveLength(1);
    await answer(running);
    // Once answered, one more ask for what was heard.
    expect(asks).toHaveLength(1);
    await answer(running);
    expect(asks).toHaveLength(0);
  });

  it('keeps the last state through a failed ask, and the next beat asks again', async () => {
    const { poll, asks, shown, answer, beating, beat } = setup();
    poll.tick();
    await answer(running);
    beat();
    await answer(null, true);
    expect(shown).toEqual([running]);
    expect(beating()).toBe(true);
    beat();
    expect(asks).toHaveLength(1);
    await answer(idle);
    expect(shown).toEqual([running, null]);
    expect(beating()).toBe(false);
  });

  it('a failed ask with none running starts no beat', async () => {
    const { poll, shown, answer, beating } = setup();
    poll.tick();
    await answer(null, true);
    expect(shown).toEqual([]);
    expect(beating()).toBe(false);
  });

  it('stops its beat while the page is hidden, and shows nothing once stopped', async () => {
    const { poll, asks, shown, answer, beating, beat, hide } = setup();
    poll.tick();
    await answer(running);
    hide(true);
    beat();
    expect(asks).toHaveLength(0);
    expect(beating()).toBe(false);
    hide(false);
    poll.tick();
    poll.stop();
    await answer(running);
    expect(shown).toEqual([running]);
    expect(beating()).toBe(false);
  });
});
