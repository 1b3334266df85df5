import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { mensaje_de_error } from '../src/errors';
import { DICTIONARIES, lookup, type Values } from '../src/i18n/lookup';

// A channel that keeps what the page sent and answers only when told.
const sent: { id: number; cmd: string }[] = [];
let bridge: typeof import('../src/bridge');
let receive: (m: unknown) => void;

beforeAll(async () => {
  const win: Record<string, unknown> = {
    webkit: { messageHandlers: { qv: { postMessage: (t: string) => sent.push(JSON.parse(t)) } } },
  };
  (globalThis as unknown as { window: unknown }).window = win;
  bridge = await import('../src/bridge');
  receive = (win.__qv as { receive(m: unknown): void }).receive;
});
afterEach(() => vi.useRealTimers());

describe('invoke', () => {
  it('gives up after its time with a code the page translates, and ignores a late answer', async () => {
    vi.useFakeTimers();
    const call = bridge.invoke('sync_now', {}, 1_000);
    let settled = false;
    call.then(
      () => (settled = true),
      () => (settled = true),
    );
    await vi.advanceTimersByTimeAsync(999);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const error = await call.catch((e) => e);
    expect(error).toMatchObject({ code: 'bridge_timeout', params: { command: 'sync_now' } });
    const t = (key: string, values?: Values) => lookup('en', key, values);
    expect(mensaje_de_error(error, t)).toBe(DICTIONARIES.en['error.code.bridge_timeout']);
    receive({ id: sent[sent.length - 1].id, ok: 1 }); // too late: nothing happens
  });

  it('with no time limit waits for the answer however late it comes', async () => {
    vi.useFakeTimers();
    const call = bridge.invoke('install_update', {}, null);
    let settled = false;
    call.then(
      () => (settled = true),
      () => (settled = true),
    );
    await vi.advanceTimersByTimeAsync(24 * 3_600_000);
    expect(settled).toBe(false);
    receive({ id: sent[sent.length - 1].id, ok: null });
    await expect(call).resolves.toBeNull();
  });

  it('an answer in time resolves and stops the clock', async () => {
    vi.useFakeTimers();
    const call = bridge.invoke('orden_rio', {}, 1_000);
    receive({ id: sent[sent.length - 1].id, ok: 'fecha' });
    await expect(call).resolves.toBe('fecha');
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('large envelopes left to fetch', () => {
  const respond = (body: unknown, ok = true) =>
    Promise.resolve({ ok, status: ok ? 200 : 404, json: () => Promise.resolve(body) } as Response);

  it('resolves the call with what was fetched, and what came after it waits its turn', async () => {
    let release!: () => void;
    const fetched: string[] = [];
    globalThis.fetch = vi.fn((url: string) => {
      fetched.push(url);
      return new Promise<Response>((resolve) => (release = () => resolve(respond({ id, ok: { rows: 3 } }))));
    }) as unknown as typeof fetch;
    const seen: string[] = [];
    const off = bridge.listen('sync:done', () => seen.push('event'));
    const call = bridge.invoke('rio_feed', {});
    const id = sent[sent.length - 1].id;
    call.then(() => seen.push('answer'));
    receive({ fetch: 'envelope/abc', id });
    receive({ event: 'sync:done', payload: null });
    await Promise.resolve();
    expect(seen).toEqual([]); // the event does not overtake the answer before it
    release();
    await expect(call).resolves.toEqual({ rows: 3 });
    await vi.waitFor(() => expect(seen).toEqual(['answer', 'event']));
    expect(fetched).toEqual(['/envelope/abc']);
    off();
    // Once the queue is empty, what comes is handled at once again.
    const later = bridge.invoke('orden_rio', {});
    receive({ id: sent[sent.length - 1].id, ok: 'fecha' });
    await expect(later).resolves.toBe('fecha');
  });

  it('a fetch that fails answers its call with an error instead of leaving it to time out', async () => {
    globalThis.fetch = vi.fn(() => respond(null, false)) as unknown as typeof fetch;
    const call = bridge.invoke('rio_feed', {});
    receive({ fetch: 'envelope/gone', id: sent[sent.length - 1].id });
    const error = await call.catch((e) => e);
    expect(error).toMatchObject({ code: 'answer_unreadable', text: expect.stringMatching(/404/) });
  });
});
