import { beforeAll, describe, expect, it } from 'vitest';
import type { FeedArgs } from '../src/native';

// A channel that keeps what the page sent and answers only when told.
const sent: { id: number; cmd: string; args: FeedArgs }[] = [];
// How often the page said that it listens.
let listened = 0;
let bridge: typeof import('../src/bridge');
let early: typeof import('../src/panel/early');
let requests: typeof import('../src/panel/requests');
let receive: (m: unknown) => void;

beforeAll(async () => {
  const win: Record<string, unknown> = {
    webkit: {
      messageHandlers: {
        qv: { postMessage: (t: string) => sent.push(JSON.parse(t)) },
        qvListening: { postMessage: () => listened++ },
      },
    },
  };
  (globalThis as unknown as { window: unknown }).window = win;
  bridge = await import('../src/bridge');
  early = await import('../src/panel/early');
  requests = await import('../src/panel/requests');
  receive = (win.__qv as { receive(m: unknown): void }).receive;
});

const tz = -new Date().getTimezoneOffset() * 60;
// The native side's failure, as the bridge hands it over.
const ROTO = { code: 'upstream_connect', params: {}, text: 'roto' };

describe('the river asked for as the page starts', () => {
  it('is the request a fresh panel sends first, and answers it once', async () => {
    early.askFirstFeed();
    expect(sent.map((m) => m.cmd)).toEqual(['rio_feed']);
    // A fresh panel knows no accounts and has no types chosen: no filter of any kind.
    const first = requests.feedArgs([], null, [], tz);
    // Only each group's first rows: the panel asks for the whole once they are on screen.
    expect(JSON.stringify(sent[0].args)).toBe(JSON.stringify({ ...first, firstRows: early.FIRST_ROWS }));
    const taken = early.takeFirstFeed(first);
    expect(taken).not.toBeNull();
    // A load right behind the first, while the answer is on its way (an event the native side
    // held while the page loaded), takes it too: no second request, and the first sight waits
    // for the first rows only.
    expect(early.takeFirstFeed(first)).toBe(taken);
    expect(sent).toHaveLength(1);
    receive({ id: sent[0].id, ok: { groups: [], marker: 1 } });
    await expect(taken).resolves.toMatchObject({ marker: 1 });
    // Later loads ask again, even for the same request.
    expect(early.takeFirstFeed(first)).toBeNull();
  });

  it.each([
    ['an account chosen', (requests) => requests.feedArgs([], 'inst1', [], tz)],
    ['a company chosen', (requests) => requests.feedArgs([], null, ['inst1:3'], tz)],
    ['types chosen', (requests) => requests.feedArgs(['task'], null, [], tz)],
    ['another time zone', (requests) => requests.feedArgs([], null, [], tz + 3600)],
  ] as [string, (r: typeof import('../src/panel/requests')) => FeedArgs][])(
    'is not handed to a first load with %s, and its failure goes nowhere',
    async (_, args) => {
      sent.length = 0;
      early.askFirstFeed();
      expect(early.takeFirstFeed(args(requests))).toBeNull();
      receive({ id: sent[0].id, error: ROTO });
      await Promise.resolve();
      // Nor to the load after it.
      expect(early.takeFirstFeed(requests.feedArgs([], null, [], tz))).toBeNull();
    },
  );

  it('that failed on its way fails the loads that took it, and the next load asks again', async () => {
    sent.length = 0;
    early.askFirstFeed();
    const first = requests.feedArgs([], null, [], tz);
    const taken = [early.takeFirstFeed(first), early.takeFirstFeed(first)];
    receive({ id: sent[0].id, error: ROTO });
    for (const t of taken) await expect(t).rejects.toEqual(ROTO);
    expect(early.takeFirstFeed(first)).toBeNull();
  });

  it('is drawn by the first render once it has come, and still taken by the first load', async () => {
    sent.length = 0;
    early.askFirstFeed();
    const first = requests.feedArgs([], null, [], tz);
    expect(early.arrivedFirstFeed(first)).toBeNull();
    receive({ id: sent[0].id, ok: { groups: [], marker: 2 } });
    await Promise.resolve();
    expect(early.arrivedFirstFeed(requests.feedArgs(['task'], null, [], tz))).toBeNull();
    const drawn = early.arrivedFirstFeed(first);
    expect(drawn).toMatchObject({ marker: 2 });
    // The load that follows takes the same answer, and no second request goes out.
    await expect(early.takeFirstFeed(first)).resolves.toBe(drawn);
    expect(sent).toHaveLength(1);
    expect(early.arrivedFirstFeed(first)).toBeNull();
  });

  it.each([
    ['its answer', (id: number) => receive({ id, ok: { groups: [] } }), 10_000],
    ['its failure', (id: number) => receive({ id, error: ROTO }), 10_000],
    ['the time allowed', () => {}, 20],
  ] as [string, (id: number) => void, number][])(
    'is waited for by the page until %s',
    async (_, settle, ms) => {
      sent.length = 0;
      early.askFirstFeed();
      let done = false;
      const waited = early.firstFeedOrTimeout(ms).then(() => (done = true));
      await new Promise((r) => setTimeout(r, 5));
      expect(done).toBe(false);
      settle(sent[0].id);
      await waited;
      expect(done).toBe(true);
      early.takeFirstFeed(requests.feedArgs([], null, [], tz));
    },
  );
});

// Last: the first sight is shown once per page.
describe("the panel's page saying that it listens", () => {
  it('waits until its first sight is on screen, so the events held meanwhile cannot delay it', async () => {
    const before = listened;
    bridge.listening(early.firstSightShown);
    await new Promise((r) => setTimeout(r, 5));
    expect(listened).toBe(before);
    early.markFirstSightShown();
    await new Promise((r) => setTimeout(r, 0));
    expect(listened).toBe(before + 1);
  });
});
