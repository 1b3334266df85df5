// The panel's row keys: which action a key runs on the selected row, by its family or, for an
// item with its own action list, only when the item offers it.
import type { Item } from '../feed';
import { hasActions, inProgress, offers } from '../items';

export type RowAction =
  | 'done'
  | 'open'
  | 'note'
  | 'importance'
  | 'won'
  | 'approve'
  | 'lost'
  | 'refuse'
  | 'start'
  | 'snooze'
  | 'stage'
  | 'assign'
  | 'timer'
  | 'join'
  | 'goto'
  | 'rsvp_yes'
  | 'rsvp_no'
  | 'rsvp_maybe'
  | 'reply';

const FAMILY_KEYS: Record<string, [RowAction, string[] | 'all']> = {
  d: ['done', ['task', 'activity']],
  o: ['open', 'all'],
  l: ['note', 'all'],
  i: ['importance', 'all'],
  v: ['approve', ['approval']],
  x: ['refuse', ['approval']],
  s: ['snooze', ['task', 'activity']],
  p: ['stage', ['task', 'ticket']],
  a: ['assign', ['task', 'ticket', 'activity']],
  t: ['timer', ['task', 'ticket', 'event']],
  j: ['join', ['event']],
  g: ['goto', ['activity']],
  y: ['rsvp_yes', ['event']],
  n: ['rsvp_no', ['event']],
  m: ['rsvp_maybe', ['event']],
  r: ['reply', ['ticket']],
};

// The action of `key` (one character, any case) on `item`, or null when the key is not a row key
// for it.
export function rowKeyAction(item: Item, key: string): RowAction | null {
  const k = key.length === 1 ? key.toLowerCase() : '';
  if (hasActions(item)) {
    switch (k) {
      // D on an opportunity says why it is won or lost instead; nothing is sent.
      case 'd':
        return offers(item, 'done') || offers(item, 'won') || offers(item, 'lost') ? 'done' : null;
      case 'o':
        return 'open';
      case 'l':
        return 'note';
      case 'i':
        return 'importance';
      case 'v':
        return offers(item, 'won') ? 'won' : item.kind === 'approval' ? 'approve' : null;
      case 'x':
        return offers(item, 'lost') ? 'lost' : item.kind === 'approval' ? 'refuse' : null;
      case 'e':
        return offers(item, 'start') && !inProgress(item) ? 'start' : null;
      case 's':
        return offers(item, 'snooze') ? 'snooze' : null;
      case 'p':
        return offers(item, 'stage') || offers(item, 'priority') ? 'stage' : null;
      case 'a':
        return offers(item, 'assign') ? 'assign' : null;
      default:
        return null;
    }
  }
  const entry = FAMILY_KEYS[k];
  if (!entry) return null;
  const [action, families] = entry;
  if (action === 'timer' && item.noTimer) return null;
  return families === 'all' || families.includes(item.kind) ? action : null;
}

// Row keys the follow-up view does not take on a colleague's item: no importance, no decisions.
const NOT_ON_COLLEAGUES: RowAction[] = ['importance', 'approve', 'refuse'];

// What a key without modifiers does with `item` selected (or none): run a row action; nothing, for
// a row key the view does not take on this row; open the palette with it, for any other printable
// key; or null for a key that is none of these (left to the page).
export function keyOnRow(
  item: Item | null,
  key: string,
  colleague: boolean,
): { type: 'action'; action: RowAction } | { type: 'nothing' } | { type: 'palette' } | null {
  const action = item ? rowKeyAction(item, key) : null;
  if (action)
    return colleague && NOT_ON_COLLEAGUES.includes(action) ? { type: 'nothing' } : { type: 'action', action };
  return key.length === 1 && key.trim() ? { type: 'palette' } : null;
}

// Up and Down over `count` rows, wrapping; with nothing selected either key selects the first.
export function moveSelection(current: number | null, count: number, step: 1 | -1): number | null {
  if (!count) return null;
  if (current === null || current < 0 || current >= count) return 0;
  return (current + step + count) % count;
}
