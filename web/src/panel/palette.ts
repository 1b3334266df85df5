// The panel's command palette, hint line, footer and running-timer texts: what they show, apart
// from any view.
import type { FeedResponse, Item } from '../feed';
import { rowKeyAction } from './keys';
import { fold } from '../planner/logic';

// What a create from the palette says it did. A `#hint` that chose nothing, or whose list could not
// be read (`projects` null), made the item without a project or team: said, not left for later.
export function createdText(
  req: { kind: 'task' | 'ticket'; title: string; projectId: number | null },
  hint: string | null | undefined,
  projects: unknown[] | null,
): { key: string; values: Record<string, string> } {
  const h = hint?.trim();
  if (!h || req.projectId !== null) return { key: 'command.create.done', values: { title: req.title } };
  const where = req.kind === 'task' ? 'Project' : 'Team';
  return projects === null
    ? { key: `command.create.no${where}Unread`, values: { title: req.title } }
    : { key: `command.create.no${where}`, values: { title: req.title, hint: h } };
}

export type PaletteEntry =
  | { type: 'match'; item: Item }
  | { type: 'create'; kind: 'task' | 'ticket' }
  | { type: 'action'; action: 'sync' | 'planner' | 'timerStop' };

// Matches, then the two creations for a non-empty query, then the actions. `texts` gives the
// texts a row is found by (title, monogram, meta), compared folded.
export function paletteEntries(
  query: string,
  rows: Item[],
  texts: (item: Item) => string[],
  timerRunning: boolean,
): PaletteEntry[] {
  const q = fold(query.trim());
  const out: PaletteEntry[] = [];
  if (q) {
    const seen = new Set<string>();
    for (const item of rows) {
      if (seen.has(item.uid)) continue;
      if (texts(item).some((s) => fold(s).includes(q))) {
        seen.add(item.uid);
        out.push({ type: 'match', item });
      }
    }
    out.push({ type: 'create', kind: 'task' }, { type: 'create', kind: 'ticket' });
  }
  out.push({ type: 'action', action: 'sync' }, { type: 'action', action: 'planner' });
  // Stopping needs a running timer; an entry that could only close the palette would mislead.
  if (timerRunning) out.push({ type: 'action', action: 'timerStop' });
  return out;
}

// The rows the palette finds: every group's rows, then the dormant ones.
export const paletteRows = (feed: Pick<FeedResponse, 'groups' | 'dormant'> | null): Item[] => [
  ...(feed?.groups ?? []).flatMap((g) => g.rows),
  ...(feed?.dormant?.rows ?? []),
];

// The selected row, which the hint line speaks of: folded copies can be selected too, once their
// fold is open.
export function selectedRow(
  feed: Pick<FeedResponse, 'groups' | 'dormant'> | null,
  uid: string | null,
): Item | null {
  const all = [
    ...paletteRows(feed),
    ...(feed?.groups ?? []).flatMap((g) => g.rows.flatMap((r) => r.folded ?? [])),
  ];
  return all.find((r) => r.uid === uid) ?? null;
}

// The palette's actions also answer to Ctrl (or Cmd) with a letter, as the tray menu's entries do.
export const ACTION_KEYS: Record<'sync' | 'planner' | 'timerStop', string> = {
  sync: 'r',
  planner: 'p',
  timerStop: 't',
};

export function actionForShortcut(
  key: string,
  timerRunning: boolean,
): 'sync' | 'planner' | 'timerStop' | null {
  const k = key.toLowerCase();
  const hit =
    (Object.keys(ACTION_KEYS) as (keyof typeof ACTION_KEYS)[]).find((a) => ACTION_KEYS[a] === k) ?? null;
  return hit === 'timerStop' && !timerRunning ? null : hit;
}

// Data is old five minutes after the last sync (no sync yet: unknown).
export const STALE_AFTER_MS = 300_000;
export const dataIsOld = (lastSync: number | null, now: number) =>
  lastSync !== null && now - lastSync > STALE_AFTER_MS;
// How long until dataIsOld turns true; null when it never will or already is.
export function msUntilOld(lastSync: number | null, now: number): number | null {
  if (lastSync === null || dataIsOld(lastSync, now)) return null;
  return lastSync + STALE_AFTER_MS - now + 1;
}

// "mm:ss", and from one hour on "h:mm:ss".
export function elapsedText(secs: number): string {
  const s = Math.max(0, Math.floor(secs));
  const two = (n: number) => String(n).padStart(2, '0');
  const h = Math.floor(s / 3600);
  const rest = `${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`;
  return h ? `${h}:${rest}` : rest;
}

type T = (key: string, values?: Record<string, string | number>) => string;

// The key parts of an item with its own action list, in key order, for the keys it answers to.
const PARTS: [string, string][] = [
  ['v', 'won'],
  ['x', 'lost'],
  ['e', 'start'],
  ['s', 'reschedule'],
  ['p', 'stage'],
  ['a', 'assign'],
];

export function hintLine(t: T, paletteOpen: boolean, selected: Item | null): string {
  if (paletteOpen) return t('panel.hint.command');
  if (selected?.kind === 'approval') return t('panel.hint.approval');
  if (selected?.actions?.length) {
    const parts = PARTS.filter(([key]) => rowKeyAction(selected, key) !== null).map(([, part]) =>
      t(`panel.hint.part.${part}`),
    );
    return [
      '↑↓',
      ...parts,
      t('panel.hint.part.note'),
      t('panel.hint.part.open'),
      t('panel.hint.part.close'),
    ].join(' · ');
  }
  return t('panel.hint.rio');
}

// The footer's accounts: the one account's name, or the monograms of several.
export function accountsLabel(accounts: { name: string; monogram: string }[]): string {
  return accounts.length === 1 ? accounts[0].name : accounts.map((a) => a.monogram).join(' ');
}
