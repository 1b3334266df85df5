import { describe, expect, it } from 'vitest';
import type { FeedResponse } from '../src/feed';
import type { FeedArgs, Health, InstanceRecord } from '../src/native';
import { RiverLoads } from '../src/panel/riverLoads';

// An answer the test settles by hand.
function later<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}
const settle = () => new Promise((r) => setTimeout(r, 0));

const feed = (marker: string, rows = 1, partial = false): FeedResponse =>
  ({
    groups: [
      {
        key: 'g',
        count: null,
        collapsed: false,
        rows: Array.from({ length: rows }, (_, i) => ({ uid: `${marker}${i}`, kind: 'task', title: marker })),
      },
    ],
    partial,
    marker,
  }) as unknown as FeedResponse;
const args = (kinds: string[] = []): FeedArgs => ({
  tzOffsetSecs: 0,
  kinds,
  instances: null,
  companies: null,
});
const record = (instance: string) =>
  ({ instance, monogram: instance.toUpperCase(), label: instance, base_url: 'https://x' }) as InstanceRecord;

// The native side held by the test: every call waits until the test answers it.
function setup(focused = false) {
  const calls: { cmd: string; args?: FeedArgs; answer: ReturnType<typeof later<unknown>> }[] = [];
  const ask = <T>(cmd: string, a?: FeedArgs) => {
    const answer = later<unknown>();
    calls.push({ cmd, args: a, answer });
    return answer.promise as Promise<T>;
  };
  const sight = later<void>();
  let early: Promise<FeedResponse> | null = null;
  const shown: {
    feed: FeedResponse | null;
    accounts: string[][];
    errors: unknown[];
    stale: boolean[];
    health: (Health | null)[];
  } = { feed: null, accounts: [], errors: [], stale: [], health: [] };
  const loads = new RiverLoads(
    {
      listInstances: () => ask<InstanceRecord[]>('list_instances'),
      rioFeed: (a) => ask<FeedResponse>('rio_feed', a),
      instanceHealth: () => ask<Health | null>('instance_health'),
      takeFirstFeed: () => {
        const e = early;
        early = null;
        return e;
      },
      firstSightShown: sight.promise,
    },
    {
      accounts: (l) => shown.accounts.push(l.map((a) => a.instance)),
      feed: (f) => (shown.feed = f),
      answered: () => shown.errors.push(null),
      failed: (e) => shown.errors.push(e),
      stale: (on) => shown.stale.push(on),
      health: (h) => shown.health.push(h),
      shown: () => shown.feed,
    },
    focused,
  );
  // Answers the oldest call of `cmd` still waiting.
  const answer = async (cmd: string, value: unknown, fail = false) => {
    const at = calls.findIndex((c) => c.cmd === cmd);
    if (at < 0) throw new Error(`no ${cmd} waits`);
    const [c] = calls.splice(at, 1);
    if (fail) c.answer.reject(value);
    else c.answer.resolve(value);
    await settle();
  };
  return { loads, calls, answer, shown, sight, setEarly: (p: Promise<FeedResponse>) => (early = p) };
}

const marker = (f: FeedResponse | null) => (f as unknown as { marker?: string } | null)?.marker;

describe('the river loads', () => {
  it('show only the latest load: an earlier load answering late is dropped, its health too', async () => {
    const { loads, calls, answer, shown } = setup();
    void loads.load(args(['task']));
    void loads.load(args(['ticket']));
    // Both asked for the accounts; the later one answers first.
    await answer('list_instances', [record('a')]);
    await answer('list_instances', [record('b')]);
    expect(shown.accounts).toEqual([['b']]);
    expect(calls.map((c) => [c.cmd, c.args?.kinds])).toEqual([['rio_feed', ['ticket']]]);
    await answer('rio_feed', feed('new'));
    expect(marker(shown.feed)).toBe('new');
    await answer('instance_health', { offline: true });
    expect(shown.health).toEqual([{ offline: true }]);
  });

  it('drop the earlier feed that lands after the later one, and ask for health after every feed', async () => {
    const { loads, answer, shown, calls } = setup();
    void loads.load(args(['task']));
    await answer('list_instances', []);
    void loads.load(args(['ticket']));
    await answer('list_instances', []);
    // The later load's feed lands first, then the earlier one's: the earlier one is not shown.
    const [first, second] = calls.filter((c) => c.cmd === 'rio_feed');
    expect([first.args?.kinds, second.args?.kinds]).toEqual([['task'], ['ticket']]);
    calls.splice(calls.indexOf(second), 1);
    second.answer.resolve(feed('ticket'));
    await settle();
    await answer('rio_feed', feed('task'));
    expect(marker(shown.feed)).toBe('ticket');
    // Each feed answered asks for the health (the later load's first); only the latest load's
    // answer is shown.
    expect(calls.filter((c) => c.cmd === 'instance_health')).toHaveLength(2);
    await answer('instance_health', { offline: false, of: 'ticket' });
    await answer('instance_health', { offline: true, of: 'task' });
    expect(shown.health).toEqual([{ offline: false, of: 'ticket' }]);
  });

  it('say a failed feed, keep the rows, and still ask for the health', async () => {
    const { loads, answer, shown, calls } = setup();
    void loads.load(args());
    await answer('list_instances', [], true);
    expect(shown.accounts).toEqual([[]]);
    await answer('rio_feed', feed('ok'));
    void loads.load(args());
    await answer('list_instances', []);
    const refused = { code: 'upstream_timeout', params: {} };
    await answer('rio_feed', refused, true);
    expect(shown.errors).toEqual([null, refused]);
    expect(marker(shown.feed)).toBe('ok');
    expect(calls.filter((c) => c.cmd === 'instance_health')).toHaveLength(2);
  });

  it.each([
    [
      'the pointer is over the panel',
      (l: RiverLoads) => l.pointer(true),
      (l: RiverLoads) => l.pointer(false),
    ],
    ['the panel has the focus', (l: RiverLoads) => l.focus(), (l: RiverLoads) => l.away()],
  ])('park a background feed behind the stale bar while %s, until it is left', async (_, enter, leave) => {
    const { loads, answer, shown } = setup();
    void loads.load(args());
    await answer('list_instances', []);
    await answer('rio_feed', feed('first'));
    enter(loads);
    void loads.load(args(), true);
    await answer('list_instances', []);
    await answer('rio_feed', feed('synced'));
    expect(marker(shown.feed)).toBe('first');
    expect(shown.stale).toEqual([false, true]);
    // Out of sight (the follow-up view shows), the river takes it; back on screen, nothing waits.
    leave(loads);
    expect(marker(shown.feed)).toBe('synced');
    expect(shown.stale).toEqual([false, true, false]);
  });

  it('take a parked feed once the follow-up view shows, and never park what nobody sees', async () => {
    const { loads, answer, shown } = setup(true);
    // No row on screen: the first synced river shows at once, whatever the pointer does.
    void loads.load(args(), true);
    await answer('list_instances', []);
    await answer('rio_feed', feed('empty', 0));
    void loads.load(args(), true);
    await answer('list_instances', []);
    await answer('rio_feed', feed('rows'));
    expect(marker(shown.feed)).toBe('rows');
    void loads.load(args(), true);
    await answer('list_instances', []);
    await answer('rio_feed', feed('parked'));
    expect(marker(shown.feed)).toBe('rows');
    loads.shownOnScreen(false);
    loads.applyParked();
    expect(marker(shown.feed)).toBe('parked');
    // While the follow-up view shows, a background feed is not parked.
    void loads.load(args(), true);
    await answer('list_instances', []);
    await answer('rio_feed', feed('unseen'));
    expect(marker(shown.feed)).toBe('unseen');
  });

  it('ask for the whole of a first sight once it is on screen, unless a later load came', async () => {
    const { loads, answer, shown, calls, sight, setEarly } = setup();
    const early = later<FeedResponse>();
    setEarly(early.promise);
    void loads.load(args());
    await answer('list_instances', []);
    // The first river asked for as the page started: no second request for it.
    expect(calls.filter((c) => c.cmd === 'rio_feed')).toHaveLength(0);
    early.resolve(feed('first rows', 2, true));
    await settle();
    expect(marker(shown.feed)).toBe('first rows');
    expect(calls.filter((c) => c.cmd === 'rio_feed')).toHaveLength(0);
    sight.resolve();
    await settle();
    await answer('rio_feed', feed('whole', 200));
    expect(marker(shown.feed)).toBe('whole');
  });

  it('leave the whole of a first sight to a later load', async () => {
    const { loads, answer, shown, calls, sight } = setup();
    void loads.load(args());
    await answer('list_instances', []);
    await answer('rio_feed', feed('first rows', 2, true));
    void loads.load(args(['task']));
    sight.resolve();
    await settle();
    expect(calls.filter((c) => c.cmd === 'rio_feed')).toHaveLength(0);
    await answer('list_instances', []);
    await answer('rio_feed', feed('tasks'));
    expect(marker(shown.feed)).toBe('tasks');
  });
});
