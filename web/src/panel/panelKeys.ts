// What a key does on the panel's river, as its document listener reads it: the palette, the
// popover and the last action's error first, then the shortcuts, the rows and the accounts.
import type { Account, Item } from '../feed';
import { accountForKey, effectiveAccount } from '../filters';
import { keyOnRow, moveSelection, type RowAction } from './keys';
import { actionForShortcut } from './palette';

// A key as the panel's document listener reads it: `ctrl` is Ctrl or Cmd; `inField` when a field
// has it.
export interface KeyPress {
  key: string;
  ctrl: boolean;
  alt: boolean;
  shift: boolean;
  inField: boolean;
}

// What the panel shows as the key comes, as the last render left it, with the selection and the
// account as the keys last moved them.
export interface PanelKeyState {
  actionError: boolean;
  paletteOpen: boolean;
  popover: boolean;
  timerRunning: boolean;
  // The follow-up view: its rows are colleagues'.
  colleague: boolean;
  // The rows the keys walk, in screen order; asked only for a key that walks or acts on them.
  rows: () => Item[];
  selected: string | null;
  accounts: Account[];
  account: string | null;
}

export type PanelKeyCommand =
  | { type: 'dismissError' }
  | { type: 'closePalette' }
  | { type: 'closePopover' }
  | { type: 'closePanel' }
  | { type: 'togglePalette' }
  | { type: 'shortcut'; action: 'sync' | 'planner' | 'timerStop' }
  | { type: 'select'; uid: string | null }
  | { type: 'row'; item: Item; action: RowAction }
  | { type: 'openPalette'; query: string }
  | { type: 'nothing' }
  | { type: 'account'; account: string | null };

// What a key does on the river (no dialog open), and whether the page's own handling of it stops;
// null for a key the panel leaves alone.
export function panelKey(
  k: KeyPress,
  s: PanelKeyState,
): { command: PanelKeyCommand; prevent: boolean } | null {
  const take = (command: PanelKeyCommand, prevent = true) => ({ command, prevent });
  // The last action's error goes with Enter (or a click).
  if (k.key === 'Enter' && s.actionError && !s.paletteOpen && !s.popover)
    return take({ type: 'dismissError' });
  if (k.key === 'Escape') {
    return take({ type: s.paletteOpen ? 'closePalette' : s.popover ? 'closePopover' : 'closePanel' }, false);
  }
  // The popover owns the keys while it is open.
  if (s.popover) return null;
  if (k.ctrl && !k.alt && k.key.toLowerCase() === 'k') return take({ type: 'togglePalette' });
  if (k.ctrl && !k.alt && !k.shift) {
    const action = actionForShortcut(k.key, s.timerRunning);
    if (action) return take({ type: 'shortcut', action });
  }
  // The palette's field takes its own keys.
  if (s.paletteOpen) return null;
  if (!(k.ctrl || k.alt) && !k.inField) {
    const rows = s.rows();
    if (k.key === 'ArrowDown' || k.key === 'ArrowUp') {
      const from = s.selected;
      const at = moveSelection(
        from ? rows.findIndex((r) => r.uid === from) : null,
        rows.length,
        k.key === 'ArrowDown' ? 1 : -1,
      );
      return take({ type: 'select', uid: at === null ? null : rows[at].uid });
    }
    const item = rows.find((r) => r.uid === s.selected) ?? null;
    const what = keyOnRow(item, k.key, s.colleague);
    if (!what) return null;
    if (what.type === 'action') return take({ type: 'row', item: item!, action: what.action });
    return take(what.type === 'palette' ? { type: 'openPalette', query: k.key } : { type: 'nothing' });
  }
  if (!k.ctrl) return null;
  // Left and Right step through the view's accounts, a digit names one.
  const account = accountForKey(k.key, effectiveAccount(s.account, s.accounts), s.accounts);
  return account === undefined ? null : take({ type: 'account', account });
}
