// The panel's logic that needs no page: which rows the keys walk, folds and groups, importance,
// the follow-up switch and its accounts, and what a start's answer says. Pure functions, any caller.
import type { Account, FeedResponse, FollowFeedResponse, Group, Item } from '../feed';
import { outcomeError, type NativeError } from '../errors';
import type { ActionOutcome, FollowEntry, InstanceRecord } from '../native';
import { keptKey } from './hold';

export type View = 'hoy' | 'seguimiento';

// An account as the filters and the footer name it: its label, else its company, else its address.
export function accountOf(
  r: Pick<InstanceRecord, 'instance' | 'monogram' | 'color' | 'label' | 'company' | 'base_url'>,
): Account {
  const company = typeof r.company === 'string' ? r.company : (r.company as { name?: string } | null)?.name;
  const url = (r.base_url ?? '').replace(/^https?:\/\//, '');
  return {
    instance: r.instance,
    monogram: r.monogram ?? '',
    color: r.color ?? null,
    name: r.label || company || url,
  };
}

export type Importance = 'unset' | 'important' | 'notimportant';

// A group is collapsed by the stored choice for its key, else by the feed's default.
export const isCollapsed = (g: Pick<Group, 'key' | 'collapsed'>, stored: Record<string, boolean>): boolean =>
  stored[g.key] ?? g.collapsed;

// Toggling stores the opposite of what shows now.
export const toggleGroup = (
  g: Pick<Group, 'key' | 'collapsed'>,
  stored: Record<string, boolean>,
): Record<string, boolean> => ({
  ...stored,
  [g.key]: !isCollapsed(g, stored),
});

// The rows Up and Down walk, in screen order: each expanded group's rows, each followed by its
// folded rows when its fold is open; then the dormant rows when that block is open.
export function visibleRows(
  feed: Pick<FeedResponse, 'groups' | 'dormant'> | null,
  collapsed: Record<string, boolean>,
  openFolds: ReadonlySet<string>,
  dormantOpen: boolean,
): Item[] {
  const out: Item[] = [];
  for (const g of feed?.groups ?? []) {
    if (isCollapsed(g, collapsed)) continue;
    for (const row of g.rows) {
      out.push(row);
      if (openFolds.has(row.uid)) out.push(...(row.folded ?? []));
    }
  }
  if (dormantOpen) out.push(...(feed?.dormant?.rows ?? []));
  return out;
}

// The sign on a row standing for identical items, and how many it stands for: the row itself plus
// its folded ones. The sign and its label name the same number.
export function foldSign(item: Item): { text: string; count: number } | null {
  if (!item.folded?.length) return null;
  const count = item.folded.length + 1;
  return { text: `× ${count}`, count };
}

export const toggleFold = (open: ReadonlySet<string>, uid: string): Set<string> => {
  const next = new Set(open);
  if (!next.delete(uid)) next.add(uid);
  return next;
};

// I cycles unset → important → not important → unset.
export const nextImportance = (now: Importance): Importance =>
  now === 'unset' ? 'important' : now === 'important' ? 'notimportant' : 'unset';

// What a row shows: the value set here, except that a step back to unset gives the feed's value.
export function shownImportance(item: Item, set: Record<string, Importance>): Item['importance'] {
  const mine = set[item.uid];
  return mine && mine !== 'unset' ? mine : item.importance;
}

// After a save of `sent` failed: the row goes back to what the feed holds, unless a later press
// set it again meanwhile (that one is on its way and speaks for itself).
export function importanceAfterFailure(
  set: Record<string, Importance>,
  uid: string,
  sent: Importance,
): Record<string, Importance> {
  if (set[uid] !== sent) return set;
  const rest = { ...set };
  delete rest[uid];
  return rest;
}

// Follow-up is on when some account's setting says so: only then does the view switch show.
// What the follow-up view says while it shows no row. Never fetched and the last try failed: no
// longer "fetching", which would stay for ever.
export function followEmpty(
  feed: Pick<FollowFeedResponse, 'estado' | 'synced' | 'failure'>,
): 'off' | 'syncing' | 'failed' | 'empty' {
  if (feed.estado === 'apagado') return 'off';
  if (feed.synced) return 'empty';
  return feed.failure ? 'failed' : 'syncing';
}

export const followOn = (entries: FollowEntry[] | null): boolean =>
  (entries ?? []).some((e) => e.ajuste?.activo);

// The follow-up view's accounts: follow-up on, and following someone or delegation on.
export function followAccounts(accounts: Account[], entries: FollowEntry[] | null): Account[] {
  const on = new Set(
    (entries ?? [])
      .filter((e) => e.ajuste?.activo && ((e.ajuste.personas?.length ?? 0) > 0 || e.ajuste.delegado))
      .map((e) => e.instance),
  );
  return accounts.filter((a) => on.has(a.instance));
}

// The person keys of the follow-up filter ("instance:userId") as the feed reads them.
export function personFilter(persons: string[]): { instance: string; userId: number }[] {
  const out: { instance: string; userId: number }[] = [];
  for (const k of persons) {
    const at = k.lastIndexOf(':');
    const id = k.slice(at + 1);
    if (at <= 0 || !/^-?\d+$/.test(id)) continue;
    out.push({ instance: k.slice(0, at), userId: Number(id) });
  }
  return out;
}

// The group holding `uid` in a feed, for the landing of a snoozed item; folded rows count.
export function groupOf(feed: Pick<FeedResponse, 'groups'> | null, uid: string): string | null {
  for (const g of feed?.groups ?? []) {
    if (g.rows.some((r) => r.uid === uid || r.folded?.some((f) => f.uid === uid))) return g.key;
  }
  return null;
}

// The snoozed item whose landing the panel waits for. It is remembered only once its snooze was
// sent and stored: an undone hold sends nothing and a refused one moved nothing, so neither lands.
// The first feed of the view on screen that holds it takes it. Not thread-bound (the page has one).
export class Landing {
  private uid: string | null = null;

  // A held action's requests were answered (`state` "failed" when one did not store it).
  sent(h: { action: string; state: string; uids: string[] }): void {
    if (h.action !== 'snooze') return;
    if (h.state !== 'failed') this.uid = h.uids[0] ?? null;
    else if (this.uid !== null && h.uids.includes(this.uid)) this.uid = null;
  }

  // The item's write was reverted (undo last): it goes back where it was, it does not land.
  forget(uid: string): void {
    if (this.uid === uid) this.uid = null;
  }

  // The group to open and the row to highlight, once `feed` holds the item and it is not held.
  take(
    feed: Pick<FeedResponse, 'groups'> | null,
    held: (uid: string) => boolean,
  ): { uid: string; group: string } | null {
    const uid = this.uid;
    if (uid === null || held(uid)) return null;
    const group = groupOf(feed, uid);
    if (group === null) return null;
    this.uid = null;
    return { uid, group };
  }
}

// How an event reloads the river: at once, or as a background load, parked behind the stale bar
// while the panel is in use. A round that only refreshed colleagues' work ("follow:done") must
// not move the user's own rows under the pointer. A failed round changes no row, but the
// notices it brings (a refused key, an Odoo down) come with the load: a panel that stays open
// (no tray, so no "panel:shown") hears them without a click.
export const RIVER_RELOADS = {
  'panel:shown': 'now',
  'sync:hint': 'now',
  'sync:done': 'background',
  'sync:failed': 'background',
  'follow:done': 'background',
} as const;

// What the panel says after a start: a toast for what went through, an error for the rest.
export function startMessage(
  answer: Pick<ActionOutcome, 'outcome' | 'error'>,
): { type: 'toast' | 'error'; key: string } | { type: 'error'; error: NativeError } {
  if (answer.outcome === 'applied') return { type: 'toast', key: 'action.start.done' };
  if (answer.outcome === 'queued') return { type: 'toast', key: keptKey(answer, 'action.start.queued') };
  if (answer.outcome === 'already_done') return { type: 'toast', key: 'action.start.already' };
  const error = outcomeError(answer);
  if (error.code === 'state_changed') return { type: 'error', key: 'action.start.stateChanged' };
  return { type: 'error', error };
}

// A colleague's item shows no amounts.
export function withoutAmounts(item: Item): Item {
  const out: Item = { ...item };
  if (item.approval) out.approval = { ...item.approval, amount: null };
  if (item.document) out.document = { ...item.document, amount: undefined };
  return out;
}

// After a held action was answered: reload when anything was answered, and when the request was
// refused outright, so the rows stop showing as done.
export const reloadAfterHold = (h: { state: string }, outcomes: unknown[]): boolean =>
  outcomes.length > 0 || h.state === 'failed';

// Whether a background load's answer waits behind the stale bar. Only rows on screen can move
// under the pointer or the keyboard; a first sight of a long river (`partial`) is never kept
// instead of the whole one, or its missing rows would stay missing while the panel is in use.
export const parkBackgroundFeed = (
  shown: Pick<FeedResponse, 'groups' | 'partial'> | null,
  busy: boolean,
): boolean => busy && !!shown && !shown.partial && shown.groups.some((g) => g.rows.length > 0);
