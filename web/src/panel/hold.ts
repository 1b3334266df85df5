// The panel's hold: the commonest actions wait behind an undo bar before anything is sent. One
// action waits at a time; holding another sends the waiting one at once, so none is ever dropped.
import { HOLD_MS } from '../timings';
import type { Values } from '../i18n/lookup';
import { asNativeError, mensaje_de_error, outcomeError, type NativeError } from '../errors';
import type { ActionOutcome, ActionRequest, KeptFailure, Outcome } from '../native';

export type HeldAction = 'done' | 'won' | 'snooze' | 'assign' | 'lost';
export type HeldLabel = HeldAction | 'rescheduled';

export interface HoldSpec {
  uids: string[];
  action: HeldAction;
  title: string;
  params: Record<string, unknown>;
  label?: HeldLabel;
}

export interface Held extends HoldSpec {
  id: string;
  state: 'waiting' | 'sending' | 'failed';
  // Why the first outcome did not store the action, or the failed call's error.
  failure?: NativeError;
}

export interface Timers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

export const windowTimers: Timers = {
  set: (fn, ms) => window.setTimeout(fn, ms),
  clear: (h) => window.clearTimeout(h as number),
};

// Outcomes after which nothing is left to do for the user: stored in Odoo, or in the offline queue.
export const kept = (o: Outcome) => o === 'applied' || o === 'already_done' || o === 'gone' || o === 'queued';

// The names an action goes by in a request that one word of the panel says.
const OP_OF: Record<string, string> = {
  rsvp_yes: 'rsvp',
  rsvp_no: 'rsvp',
  rsvp_maybe: 'rsvp',
  reply: 'note',
  timer: 'timer_start',
};

// What the panel says of an action no page heard the end of: a kept action Odoo did not take at a
// replay, a held one whose page had died, or (`quit`) one the last run ended without Odoo confirming
// or doing it. Null for a payload that does not read.
export function keptFailureText(p: unknown, t: (key: string, values?: Values) => string) {
  const f = p as Partial<KeptFailure> | null;
  if (!f || typeof f.title !== 'string' || typeof f.action !== 'string') return null;
  const opKey = `panel.kept.op.${OP_OF[f.action] ?? f.action}`;
  const op = t(opKey) !== opKey ? t(opKey) : f.action;
  const what = typeof f.words === 'string' && f.words ? `${op} «${f.words}»` : op;
  if (f.quit && f.unconfirmed !== false) return t('panel.quit.unconfirmed', { action: what, title: f.title });
  const error: NativeError =
    f.error && typeof f.error === 'object' ? asNativeError(f.error) : { code: 'failed', params: {} };
  // Work the end of the program took back before it went: nothing of it reached Odoo.
  if (f.quit && error.code === 'not_sent') return t('panel.quit.notSent', { action: what, title: f.title });
  const why = f.given_up ? t('panel.kept.givenUp') : mensaje_de_error(error, t);
  // Odoo took the action; only its follow-up note is missing or unconfirmed.
  if (DONE_WITHOUT_NOTE.has(error.code))
    return t('panel.kept.doneWithoutNote', { action: what, title: f.title, reason: why });
  return t(f.quit ? 'panel.quit.failed' : 'panel.kept.failed', { action: what, title: f.title, reason: why });
}

const DONE_WITHOUT_NOTE = new Set([
  'follow_note_kept_action',
  'follow_note_undo_failed',
  'follow_note_unconfirmed',
]);

// The notices of actions no page heard the end of, with one more: every one kept, the newest last;
// one heard again (the same op id) is kept once. Two actions whose lines read alike are two lines.
export interface ToldNotice {
  id: string | null;
  text: string;
}
export function withNotice(list: readonly ToldNotice[], told: ToldNotice): ToldNotice[] {
  const rest = told.id === null ? list : list.filter((l) => l.id !== told.id);
  return [...rest, told];
}
// What the panel shows of them: the newest few, and how many older ones are folded behind.
export const NOTICES_SHOWN = 4;
export function shownNotices(list: readonly ToldNotice[]): { lines: string[]; folded: number } {
  return {
    lines: list.slice(-NOTICES_SHOWN).map((n) => n.text),
    folded: Math.max(0, list.length - NOTICES_SHOWN),
  };
}
// The op id an "action:failed" payload names, if any.
export const toldId = (p: unknown): string | null => {
  const id = (p as { op_id?: unknown } | null)?.op_id;
  return typeof id === 'string' && id ? id : null;
};

// What a kept action says: waiting for Odoo (`plain`), or behind an earlier action of the same
// record, which Odoo may well answer.
export const keptKey = (o: { error?: NativeError }, plain: string): string =>
  o.error?.code === 'kept_behind' ? 'panel.queued.behind' : plain;

// Why one answer did not store the action; undefined when it was stored. An answer without an
// outcome failed.
export function failureOf(
  answer: Pick<ActionOutcome, 'outcome' | 'error'> | null | undefined,
): NativeError | undefined {
  if (!answer?.outcome) return { code: 'failed', params: {} };
  return kept(answer.outcome) ? undefined : outcomeError(answer);
}

// Why a request the native side refused outright (its call failed) was not stored.
export const failureOfCall = (e: unknown): NativeError => asNativeError(e);

// The bar's text for a held action: a dictionary key and its values.
export function heldText(h: HoldSpec): { key: string; values: Record<string, string | number> } {
  const label = h.label ?? h.action;
  const stem =
    {
      done: 'done',
      won: 'won',
      snooze: 'snoozed',
      assign: 'assigned',
      lost: 'lost',
      rescheduled: 'rescheduled',
    }[label] ?? 'done';
  return h.uids.length > 1
    ? { key: `panel.undo.${stem}Many`, values: { count: h.uids.length, title: h.title } }
    : { key: `panel.undo.${stem}`, values: { title: h.title } };
}

// One request per uid; several share the hold's id, each with its index.
function requestsOf(held: Held): ActionRequest[] {
  const several = held.uids.length > 1;
  return held.uids.map(
    (uid, i) =>
      ({
        opId: several ? `${held.id}:${i}` : held.id,
        uid,
        action: held.action,
        params: held.params,
      }) as ActionRequest,
  );
}

// Not thread-bound (the page has one); every change is reported through `changed`.
export class HoldController {
  private held: Held | null = null;
  private timer: unknown = null;

  constructor(
    private readonly send: (req: ActionRequest) => Promise<ActionOutcome>,
    private readonly newId: () => string,
    private readonly changed: (held: Held | null) => void,
    private readonly timers: Timers = windowTimers,
    // After the requests of a held action were answered, whatever they answered.
    private readonly sent: (held: Held, outcomes: ActionOutcome[]) => void = () => {},
    // The requests now held, or none: told to whoever sends them should this page die first.
    private readonly keep: (requests: ActionRequest[]) => void = () => {},
  ) {}

  current(): Held | null {
    return this.held;
  }

  // Holds an action; one still waiting goes out now.
  hold(spec: HoldSpec): void {
    void this.flush();
    const held: Held = { ...spec, uids: [...spec.uids], id: this.newId(), state: 'waiting' };
    this.held = held;
    this.timer = this.timers.set(() => void this.fire(held), HOLD_MS);
    this.keep(requestsOf(held));
    this.changed(held);
  }

  // Cancels the waiting action: nothing is sent. False when there was none to cancel.
  undo(): boolean {
    if (!this.held || this.held.state !== 'waiting') return false;
    this.timers.clear(this.timer);
    this.timer = null;
    this.held = null;
    this.keep([]);
    this.changed(null);
    return true;
  }

  // Sends the waiting action now (the panel hides, closes or reloads).
  flush(): Promise<void> {
    if (!this.held || this.held.state !== 'waiting') return Promise.resolve();
    this.timers.clear(this.timer);
    this.timer = null;
    return this.fire(this.held);
  }

  // The failed bar goes away.
  dismiss(): void {
    if (this.held?.state !== 'failed') return;
    this.held = null;
    this.changed(null);
  }

  isHeld(uid: string): boolean {
    return !!this.held && this.held.state !== 'failed' && this.held.uids.includes(uid);
  }

  private async fire(held: Held): Promise<void> {
    if (held.state !== 'waiting') return;
    held.state = 'sending';
    if (this.held === held) this.changed({ ...held });
    const requests = requestsOf(held);
    let failure: NativeError | undefined;
    let outcomes: ActionOutcome[] = [];
    try {
      outcomes = await Promise.all(requests.map((r) => this.send(r)));
      failure = outcomes.map(failureOf).find((f) => f !== undefined);
    } catch (e) {
      failure = failureOfCall(e);
    }
    const done: Held = { ...held, state: failure === undefined ? 'sending' : 'failed', failure };
    // A newer hold owns the bar; this one's failure still shows once that one is gone.
    if (this.held === held) {
      this.held = failure === undefined ? null : done;
      this.changed(this.held);
    } else if (failure !== undefined && this.held === null) {
      this.held = done;
      this.changed(done);
    }
    this.sent(done, outcomes);
  }
}

// The uids a held action covers: done and won take the row's folded copies too (not those decided
// in Odoo, which a write would not decide), snooze and assign all of them, lost the row alone.
export function coveredUids(
  item: { uid: string; folded?: { uid: string; decideInOdoo?: string }[] },
  action: HeldAction,
): string[] {
  const folded = item.folded ?? [];
  if (action === 'lost') return [item.uid];
  if (action === 'done' || action === 'won')
    return [item.uid, ...folded.filter((f) => !f.decideInOdoo).map((f) => f.uid)];
  return [item.uid, ...folded.map((f) => f.uid)];
}

// How a row shows the held action that covers it: moving away (a snooze), done, or not at all
// (no action held, or it failed).
export function heldMark(held: Held | null, uid: string): 'moving' | 'done' | undefined {
  if (!held || held.state === 'failed' || !held.uids.includes(uid)) return undefined;
  return held.action === 'snooze' ? 'moving' : 'done';
}

// What the page listens on: the window for its own events, the document for its visibility.
export interface PageSignals {
  win: Pick<EventTarget, 'addEventListener' | 'removeEventListener'>;
  doc: Pick<EventTarget, 'addEventListener' | 'removeEventListener'> & { visibilityState: string };
}

// Sends the held action early when the panel goes off screen: it hides (its page turns hidden),
// closes, reloads, or its page goes away. Losing the focus is not one of them: a pinned panel, or
// one whose New task opened the capture, is still on screen and keeps its 5 s of undo. Returns the
// function that stops listening.
export function sendWhenLeaving(
  hold: Pick<HoldController, 'flush'>,
  signals: PageSignals,
  also: () => void = () => {},
): () => void {
  const leave = () => {
    void hold.flush();
    also();
  };
  const hidden = () => signals.doc.visibilityState === 'hidden' && leave();
  signals.win.addEventListener('pagehide', leave);
  signals.win.addEventListener('beforeunload', leave);
  signals.doc.addEventListener('visibilitychange', hidden);
  return () => {
    signals.win.removeEventListener('pagehide', leave);
    signals.win.removeEventListener('beforeunload', leave);
    signals.doc.removeEventListener('visibilitychange', hidden);
  };
}
