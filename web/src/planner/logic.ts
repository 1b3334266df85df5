// The planner's rules that hold no view: which rows a batch leaves out and how it is sent, when a
// reload may run, the tray's width, what a drop may carry, and what a key does.
import type { NativeError } from '../errors';
import type { Account } from '../feed';
import { accountForKey, companyMatch, typeList, typeMatch } from '../filters';
import { mainButton, sideButtons, type Ctx } from '../items';
import type { ActionName, ActionOutcome, ActionRequest, ParamsOf, PlannerRow } from '../native';
import { failureOf, failureOfCall } from '../panel/hold';

export const QUADRANTS = ['do', 'schedule', 'delegate', 'drop'] as const;
export type Quadrant = (typeof QUADRANTS)[number];
export type Place = Quadrant | 'unclassified';

export const BATCH_ACTION: Record<Quadrant, ActionName> = {
  do: 'escalate',
  schedule: 'snooze',
  delegate: 'assign',
  drop: 'done',
};

// Digits 1 to 4 and 0, as the keys and the quadrant dialog name places.
export const DIGIT_PLACE: Record<string, Place> = {
  '1': 'do',
  '2': 'schedule',
  '3': 'delegate',
  '4': 'drop',
  '0': 'unclassified',
};

export const TRAY_MIN = 210;
export const TRAY_MAX = 620;
export const TRAY_DEFAULT = 268;
export const TRAY_STEP = 16;

// A stored or dragged width: a value that is not a positive number gives the default.
export function clampTrayWidth(value: unknown): number {
  const n = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
  if (typeof n !== 'number' || !Number.isFinite(n) || n <= 0) return TRAY_DEFAULT;
  return Math.min(TRAY_MAX, Math.max(TRAY_MIN, Math.round(n)));
}

export interface LeftOut {
  decideInOdoo: number; // approved or signed in Odoo
  decideHere: number; // approvals, decided one by one
  inOdoo: number; // what this action cannot do from here
  otherAccount: number; // a person of another account cannot be given these
}

export interface BatchPlan {
  send: PlannerRow[];
  leftOut: LeftOut;
}

const offers = (row: PlannerRow, action: string) => (row.actions ?? []).includes(action);
const hasActionList = (row: PlannerRow) => Array.isArray(row.actions) && row.actions.length > 0;

// What this surface can do to a row without an action list, per action, as the panel's rows offer
// it. Calendar events are never reassigned (that would change their organizer), closed or snoozed
// from here; nor is a ticket closed or snoozed (it closes into its team's stage and has no due day
// to move: the native side refuses both). Events and activities have no priority to raise.
function plainRowAllows(row: PlannerRow, action: string): boolean {
  switch (action) {
    case 'done':
    case 'snooze':
      return row.kind !== 'event' && row.kind !== 'ticket';
    case 'assign':
      return row.kind !== 'event';
    case 'escalate':
      return row.kind !== 'event' && row.kind !== 'activity';
    default:
      return true;
  }
}

// Which rows a batch sends and which it leaves out, counted by reason. `assignee` limits an
// assignment to rows of the person's own account.
export function planBatch(
  rows: PlannerRow[],
  action: string,
  assignee?: { instance: string } | null,
): BatchPlan {
  const leftOut: LeftOut = { decideInOdoo: 0, decideHere: 0, inOdoo: 0, otherAccount: 0 };
  const send: PlannerRow[] = [];
  for (const row of rows) {
    if (action === 'done' && row.decideInOdoo) {
      leftOut.decideInOdoo++;
    } else if (rows.length > 1 && row.kind === 'approval') {
      leftOut.decideHere++;
    } else if (
      hasActionList(row) &&
      row.kind !== 'approval' &&
      !offers(row, action === 'escalate' ? 'priority' : action)
    ) {
      leftOut.inOdoo++;
    } else if (!hasActionList(row) && !plainRowAllows(row, action)) {
      leftOut.inOdoo++;
    } else if (action === 'assign' && assignee && row.instance && row.instance !== assignee.instance) {
      leftOut.otherAccount++;
    } else {
      send.push(row);
    }
  }
  return { send, leftOut };
}

// Sends a batch's rows one request after another, each with its own op id under `stamp`; `sent`
// is told how many have been answered after each. Counts what did not go through, keeping the
// first failure, and what was kept for later, apart what waits behind an earlier action of its
// record (Odoo may well answer): none of it shows on the cards.
export async function sendBatch<A extends ActionName>(
  rows: PlannerRow[],
  action: A,
  params: ParamsOf<A>,
  stamp: number,
  send: (req: ActionRequest<A>) => Promise<ActionOutcome>,
  sent: (done: number) => void = () => {},
): Promise<{ failed: number; kept: number; behind: number; first: NativeError | undefined }> {
  let failed = 0;
  let kept = 0;
  let behind = 0;
  let first: NativeError | undefined;
  for (const [i, row] of rows.entries()) {
    let failure: NativeError | undefined;
    try {
      const answer = await send({ opId: `plan-${stamp}-${i}`, uid: row.uid, action, params });
      if (answer?.outcome === 'queued') {
        if (answer.error?.code === 'kept_behind') behind++;
        else kept++;
      }
      failure = failureOf(answer);
    } catch (e) {
      failure = failureOfCall(e);
    }
    if (failure !== undefined) {
      failed++;
      first ??= failure;
    }
    sent(i + 1);
  }
  return { failed, kept, behind, first };
}

// The result line's parts, in order: [dictionary key, count].
export function resultParts(failed: number, leftOut: LeftOut, kept = 0, behind = 0): [string, number][] {
  const parts: [string, number][] = [];
  if (failed > 0) parts.push(['planner.batch.failed', failed]);
  if (kept > 0) parts.push(['planner.batch.kept', kept]);
  if (behind > 0) parts.push(['planner.batch.behind', behind]);
  if (leftOut.decideInOdoo > 0) parts.push(['planner.batch.decideInOdoo', leftOut.decideInOdoo]);
  if (leftOut.decideHere > 0) parts.push(['planner.batch.decideHere', leftOut.decideHere]);
  if (leftOut.inOdoo > 0) parts.push(['planner.batch.inOdoo', leftOut.inOdoo]);
  if (leftOut.otherAccount > 0) parts.push(['batch.otherAccount', leftOut.otherAccount]);
  return parts;
}

// The result line: what failed, said with the first failure's reason (`why`, already in the
// user's words), then what was left out. Null when nothing failed and nothing was left out.
export function resultLine(
  t: (key: string, values?: Record<string, string | number>) => string,
  failed: number,
  why: string | null,
  leftOut: LeftOut,
  kept = 0,
  behind = 0,
): string | null {
  const parts = resultParts(failed, leftOut, kept, behind).map(([key, count]) => t(key, { count }));
  if (failed > 0 && why) parts.splice(1, 0, why);
  return parts.length ? parts.join(' ') : null;
}

// What a list of people says when it shows nobody: none matches the search, none could be read,
// or none is known yet (they come with a sync). Null while someone shows.
export function peopleEmpty(
  known: number,
  shown: number,
  error: string | null,
): { key: string; values?: Record<string, string> } | null {
  if (shown > 0) return null;
  if (known > 0) return { key: 'capture.people.noMatch' };
  if (error) return { key: 'planner.people.failed', values: { detail: error } };
  return { key: 'planner.people.none' };
}

// A card's buttons, by the rules of the panel's rows: a card offers only what its item allows.
export type CardSide = 'quadrant' | 'snooze' | 'stage' | 'assign' | 'refuse' | 'conversation';

export function cardSides(
  row: PlannerRow,
  withQuadrant: boolean,
  c: Pick<Ctx, 't' | 'has' | 'locale'>,
): CardSide[] {
  const actions = row.actions ?? [];
  const rowSides = sideButtons(row, mainButton(row, c), false);
  const side: CardSide[] = [];
  if (withQuadrant) side.push('quadrant');
  if (rowSides.includes('snooze') || rowSides.includes('reschedule')) side.push('snooze');
  if (
    actions.includes('stage') ||
    actions.includes('priority') ||
    (!actions.length && (row.kind === 'task' || row.kind === 'ticket'))
  )
    side.push('stage');
  if (row.kind !== 'event' && row.kind !== 'approval' && (!actions.length || actions.includes('assign')))
    side.push('assign');
  if (row.kind === 'approval') side.push('refuse');
  side.push('conversation');
  return side;
}

// A card's main button: approve an approval; open in Odoo what is done or decided there; mark
// done what the panel's row would complete; otherwise none.
export type CardMain = { type: 'approve' } | { type: 'open'; label: string } | { type: 'done' } | null;

export function cardMain(row: PlannerRow, c: Pick<Ctx, 't' | 'has' | 'locale'>): CardMain {
  if (row.kind === 'approval') return { type: 'approve' };
  const m = mainButton(row, c);
  if (m.type === 'inOdoo' || m.type === 'decideInOdoo') return { type: 'open', label: m.label };
  return m.type === 'complete' ? { type: 'done' } : null;
}

// 'move' covers a mark on its way to the cache, so that its reload and any held one are one.
export type Busy = 'drag' | 'confirm' | 'batch' | 'move';

// Reloads asked for while a drag, a batch confirmation or a batch runs wait until none remains,
// and then run once. Each kind is counted: a card's action may run while a quadrant's batch does.
export class ReloadGate {
  private readonly busy = new Map<Busy, number>();
  private pending = false;

  constructor(private readonly reload: () => void) {}

  request(): void {
    if (this.busy.size > 0) this.pending = true;
    else this.reload();
  }

  set(what: Busy, on: boolean): void {
    const count = this.busy.get(what) ?? 0;
    if (on) {
      this.busy.set(what, count + 1);
      return;
    }
    if (count === 0) return;
    if (count > 1) this.busy.set(what, count - 1);
    else this.busy.delete(what);
    if (this.busy.size > 0 || !this.pending) return;
    this.pending = false;
    this.reload();
  }

  isBusy(): boolean {
    return this.busy.size > 0;
  }
}

// Showing the window brings "planner:shown", the page becoming visible and the focus, in any
// order: the first read serves them all. A read stands for this showing until the page is hidden
// or loses the focus.
export class ShowReads {
  private fresh = false;

  // A feed read started, for whatever reason.
  read(): void {
    this.fresh = true;
  }

  // The page was hidden or lost the focus.
  away(): void {
    this.fresh = false;
  }

  // Whether a sign of showing still needs a read of its own.
  due(): boolean {
    return !this.fresh;
  }
}

// The private type a card's drag carries; nothing from outside the page has it.
export const DRAG_TYPE = 'application/x-quorvalen-uid';

// The uid a drop may act on: only our own type, naming a card that is on the page.
export function droppedUid(
  types: readonly string[],
  read: (type: string) => string,
  visible: ReadonlySet<string>,
): string | null {
  if (!types.includes(DRAG_TYPE)) return null;
  const uid = read(DRAG_TYPE);
  return visible.has(uid) ? uid : null;
}

// Lower case without diacritics, for the search.
export function fold(text: string): string {
  return text
    .normalize('NFD')
    .replace(/\p{Diacritic}/gu, '')
    .toLowerCase();
}

// The planner's own type list: the basic families its rows hold, then the business sources of
// the rows and of the rows folded into them; an active type stays listed so it can be switched off.
const BASIC_FAMILIES = ['task', 'ticket', 'event', 'activity'];
export function plannerTypes(rows: PlannerRow[], active: string[]): string[] {
  const all = rows.flatMap((r) => [r, ...(r.folded ?? [])]);
  const basic = BASIC_FAMILIES.filter((k) => all.some((r) => r.kind === k && !r.source));
  const models = all
    .filter((r) => r.source)
    .map((r) => ({ kind: r.kind, source: r.source!, icon: r.icon ?? '' }));
  return typeList(basic, models, active);
}

export interface RowFilter {
  account: string | null;
  companies: string[];
  types: string[];
  search: string;
}

// The rows the planner shows: the chosen account, the company and type filters, and the search in
// the title and meta texts, without case or diacritics.
export function visiblePlannerRows(rows: PlannerRow[], f: RowFilter): PlannerRow[] {
  const q = fold(f.search.trim());
  return rows.filter(
    (r) =>
      (!f.account || r.instance === f.account) &&
      companyMatch(r, f.companies) &&
      typeMatch(r, f.types) &&
      (!q || fold([r.title, ...(r.meta ?? [])].join(' ')).includes(q)),
  );
}

// The importance a card's button sets next: unset, important, not important, and round again.
export function nextImportance(now: PlannerRow['importance']): 'unset' | 'important' | 'notimportant' {
  return now === 'important' ? 'notimportant' : now === 'notimportant' ? 'unset' : 'important';
}

// A key as the planner's document listener reads it: `ctrl` is Ctrl or Cmd; `inText` when a text
// field has it.
export interface PlannerKeyPress {
  key: string;
  ctrl: boolean;
  alt: boolean;
  inText: boolean;
}

export interface PlannerKeyState {
  popover: boolean;
  // A card's dialog, and the decision over it.
  dialog: boolean;
  decision: boolean;
  confirm: boolean;
  accounts: Account[];
  // The account as chosen last, ahead of the render.
  account: string | null;
  rows: PlannerRow[];
  marked: string | null;
  // Whether the marked card is still under the pointer or holds the focus.
  stillMarked: (uid: string) => boolean;
}

export type PlannerKeyCommand =
  | { type: 'close' }
  | { type: 'account'; account: string | null }
  | { type: 'closeDecision' }
  | { type: 'closeDialog' }
  | { type: 'closeConfirm' }
  | { type: 'unmark' }
  | { type: 'decide'; item: PlannerRow; action: 'approve' | 'refuse' }
  | { type: 'place'; uid: string; place: Place };

// What a key does on the planner, and whether the page's own handling of it stops; null for a key
// the planner leaves alone. The marked card takes V and X (an approval) and the place digits.
export function plannerKey(
  k: PlannerKeyPress,
  s: PlannerKeyState,
): { command: PlannerKeyCommand; prevent: boolean } | null {
  const take = (command: PlannerKeyCommand, prevent = true) => ({ command, prevent });
  // The popover owns the keys while it is open.
  if (s.popover) return null;
  if (k.ctrl && k.key.toLowerCase() === 'w') return take({ type: 'close' });
  if (k.ctrl && !k.alt && !k.inText) {
    const account = accountForKey(k.key, s.account, s.accounts);
    return account === undefined ? null : take({ type: 'account', account });
  }
  if (k.key === 'Escape') {
    return take(
      {
        type: s.decision ? 'closeDecision' : s.dialog ? 'closeDialog' : s.confirm ? 'closeConfirm' : 'unmark',
      },
      false,
    );
  }
  if (k.inText || k.ctrl || k.alt || s.dialog || s.decision) return null;
  const item = s.rows.find((r) => r.uid === s.marked);
  if (!item) return null;
  // A card moved, or scrolled away, under a still pointer never saw the pointer leave.
  if (!s.stillMarked(item.uid)) return take({ type: 'unmark' }, false);
  const lower = k.key.toLowerCase();
  if ((lower === 'v' || lower === 'x') && item.kind === 'approval') {
    return take({ type: 'decide', item, action: lower === 'v' ? 'approve' : 'refuse' }, false);
  }
  if (k.key in DIGIT_PLACE) return take({ type: 'place', uid: item.uid, place: DIGIT_PLACE[k.key] });
  return null;
}
