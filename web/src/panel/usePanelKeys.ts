// The panel's keys on the whole document, answered with the state of the last render.
import * as native from '../native';
import type { Account, Item } from '../feed';
import { chooseAccount, type Choices } from '../filters';
import { useDocumentKeys } from '../keys';
import type { HoldController } from './hold';
import type { RowAction } from './keys';
import type { Palette } from './usePalette';
import { panelKey } from './panelKeys';
import type { Selection } from './useSelection';

export function usePanelKeys(p: {
  // A dialog is open, or the river is not the screen shown: the keys are not the panel's.
  off: boolean;
  actionError: boolean;
  dismissError: () => void;
  palette: Palette;
  popover: boolean;
  closePopover: () => void;
  hold: HoldController;
  timerRunning: boolean;
  // The view on screen: its rows, whether they are colleagues', its accounts.
  rows: () => Item[];
  colleague: boolean;
  selection: Selection;
  row: (item: Item, action: RowAction) => void;
  accounts: Account[];
  // What was chosen last, ahead of the render, and how to choose.
  chosen: { current: Choices };
  choose: (next: Choices) => void;
}) {
  useDocumentKeys((e) => {
    if (p.off) return;
    const inField = !!(e.target as Element | null)?.closest?.('input, textarea, select, [contenteditable]');
    const hit = panelKey(
      { key: e.key, ctrl: e.ctrlKey || e.metaKey, alt: e.altKey, shift: e.shiftKey, inField },
      {
        actionError: p.actionError,
        paletteOpen: p.palette.query !== null,
        popover: p.popover,
        timerRunning: p.timerRunning,
        colleague: p.colleague,
        rows: p.rows,
        selected: p.selection.now.current,
        accounts: p.accounts,
        account: p.chosen.current.account,
      },
    );
    if (!hit) return;
    if (hit.prevent) e.preventDefault();
    const c = hit.command;
    switch (c.type) {
      case 'dismissError':
        return p.dismissError();
      case 'closePalette':
        return p.palette.close();
      case 'closePopover':
        return p.closePopover();
      case 'closePanel':
        void p.hold.flush();
        return native.closePanel();
      case 'togglePalette':
        return p.palette.toggle();
      case 'shortcut':
        return p.palette.pick({ type: 'action', action: c.action });
      case 'select':
        // The river brings the row into view, rendering it first when it lies outside its window.
        p.selection.now.current = c.uid;
        return p.selection.select(c.uid);
      case 'row':
        return p.row(c.item, c.action);
      case 'openPalette':
        return p.palette.open(c.query);
      case 'nothing':
        return;
      case 'account':
        return p.choose(chooseAccount(p.chosen.current, c.account));
    }
  });
}
