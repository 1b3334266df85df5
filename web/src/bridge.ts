// The page's side of the native channel: commands with one reply each, and named events.
// The native side answers by calling window.__qv.receive with a parsed JSON object; a large one
// (a feed of thousands of rows) it leaves as a file of the page's own origin to fetch instead.
import { asNativeError, type NativeError } from './errors';
import { INVOKE_TIMEOUT_MS } from './timings';

type Envelope =
  { id: number | string; ok?: unknown; error?: NativeError } | { event: string; payload?: unknown };
// Where a large envelope waits, and the call it answers, if any.
type Fetched = { fetch: string; id?: number | string };

interface Channel {
  postMessage(text: string): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { qv?: Channel; qvListening?: Channel } };
    __qv?: { receive(message: Envelope | Fetched): void };
  }
}

type Handler = (payload: unknown) => void;

const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: NativeError) => void }>();
const listeners = new Map<string, Set<Handler>>();
let nextId = 1;

function channel(): Channel | null {
  return window.webkit?.messageHandlers?.qv ?? null;
}

function receive(message: Envelope): void {
  if (!message || typeof message !== 'object') return;
  if ('event' in message) {
    for (const handler of [...(listeners.get(message.event) ?? [])]) {
      try {
        handler(message.payload ?? null);
      } catch (e) {
        console.error(`[evento] ${message.event}:`, e);
      }
    }
    return;
  }
  const call = typeof message.id === 'number' ? pending.get(message.id) : undefined;
  if (!call) return;
  pending.delete(message.id as number);
  if ('error' in message) call.reject(asNativeError(message.error));
  else call.resolve(message.ok ?? null);
}

function isFetched(message: unknown): message is Fetched {
  return !!message && typeof message === 'object' && typeof (message as Fetched).fetch === 'string';
}

// The envelope itself; a failed fetch answers its call with the error rather than leaving it to time out.
async function fetched(note: Fetched): Promise<Envelope | null> {
  try {
    const response = await fetch(`/${note.fetch}`);
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    return (await response.json()) as Envelope;
  } catch (e) {
    console.error('[bridge] no se pudo leer una respuesta:', e);
    return note.id === undefined
      ? null
      : { id: note.id, error: { code: 'answer_unreadable', params: {}, text: String(e) } };
  }
}

// Envelopes are handled in the order they came: behind one being fetched, the others wait.
const queue: (Envelope | Promise<Envelope | null>)[] = [];
let draining = false;

async function drain(): Promise<void> {
  draining = true;
  while (queue.length) {
    const next = await queue.shift();
    if (next) receive(next);
  }
  draining = false;
}

function accept(message: Envelope | Fetched): void {
  if (!isFetched(message) && !draining) return receive(message);
  queue.push(isFetched(message) ? fetched(message) : message);
  if (!draining) void drain();
}

window.__qv = { receive: accept };

// Sends a command; resolves with its answer and rejects with its NativeError: the native side's,
// or bridge_timeout when no answer came within `timeoutMs`. With `timeoutMs` null the page waits
// for the answer however long it takes (the native side answers every call once).
export function invoke<T = unknown>(
  cmd: string,
  args: Record<string, unknown> = {},
  timeoutMs: number | null = INVOKE_TIMEOUT_MS,
): Promise<T> {
  const target = channel();
  if (!target) return Promise.reject(asNativeError({ code: 'no_channel', params: { command: cmd } }));
  const id = nextId++;
  return new Promise<T>((resolve, reject) => {
    const timer =
      timeoutMs === null
        ? undefined
        : setTimeout(() => {
            if (!pending.delete(id)) return;
            reject(
              asNativeError({
                code: 'bridge_timeout',
                params: { command: cmd, secs: Math.round(timeoutMs / 1000) },
              }),
            );
          }, timeoutMs);
    const settle =
      <V>(fn: (v: V) => void) =>
      (v: V) => {
        clearTimeout(timer);
        fn(v);
      };
    pending.set(id, { resolve: settle(resolve as (v: unknown) => void), reject: settle(reject) });
    try {
      target.postMessage(JSON.stringify({ id, cmd, args }));
    } catch (e) {
      pending.delete(id);
      clearTimeout(timer);
      reject(asNativeError(e));
    }
  });
}

// Subscribes to a native or cross-window event; answers the unsubscribe function.
export function listen(event: string, handler: Handler): () => void {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(handler);
  return () => {
    set!.delete(handler);
  };
}

// Tells the native side that this page's listeners are in place, once `after` (if any) has
// resolved. Until then it holds the events meant for this page (the page is loading, or loading
// again after its web process died) and sends them then, in the order they came: an event sent
// before a surface subscribed is not lost.
export function listening(after: Promise<void> | null = null): void {
  const say = () => window.webkit?.messageHandlers?.qvListening?.postMessage('');
  if (after) void after.then(say);
  else say();
}

// Sends an event to every window (this one included, through the native side).
export function emit(event: string, payload: unknown = null): void {
  channel()?.postMessage(JSON.stringify({ event, payload }));
}
