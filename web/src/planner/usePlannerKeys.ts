// The planner's keys on the whole document, as the page's own shortcuts.
import type { Account } from '../feed';
import { chooseAccount, type Choices } from '../filters';
import { useDocumentKeys } from '../keys';
import { closePlanner, type PlannerRow } from '../native';
import { plannerKey, type Place } from './logic';

function underPointerOrFocused(uid: string): boolean {
  const card = [...document.querySelectorAll<HTMLElement>('.planner .card')].find(
    (el) => el.dataset.uid === uid,
  );
  return !!card && (card.matches(':hover') || card.contains(document.activeElement));
}

const inTextField = (e: Event) => {
  const el = e.target as HTMLElement | null;
  return !!el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.isContentEditable);
};

export function usePlannerKeys(p: {
  popover: boolean;
  dialog: boolean;
  closeDialog: () => void;
  decision: boolean;
  closeDecision: () => void;
  confirm: boolean;
  closeConfirm: () => void;
  accounts: Account[];
  chosen: { current: Choices };
  choose: (next: Choices) => void;
  rows: PlannerRow[];
  marked: string | null;
  unmark: () => void;
  decide: (item: PlannerRow, action: 'approve' | 'refuse') => void;
  place: (uid: string, where: Place) => void;
}) {
  useDocumentKeys((e) => {
    const hit = plannerKey(
      { key: e.key, ctrl: e.ctrlKey || e.metaKey, alt: e.altKey, inText: inTextField(e) },
      {
        popover: p.popover,
        dialog: p.dialog,
        decision: p.decision,
        confirm: p.confirm,
        accounts: p.accounts,
        account: p.chosen.current.account,
        rows: p.rows,
        marked: p.marked,
        stillMarked: underPointerOrFocused,
      },
    );
    if (!hit) return;
    if (hit.prevent) e.preventDefault();
    const c = hit.command;
    switch (c.type) {
      case 'close':
        return void closePlanner();
      case 'account':
        return p.choose(chooseAccount(p.chosen.current, c.account));
      case 'closeDecision':
        return p.closeDecision();
      case 'closeDialog':
        return p.closeDialog();
      case 'closeConfirm':
        return p.closeConfirm();
      case 'unmark':
        return p.unmark();
      case 'decide':
        return p.decide(c.item, c.action);
      case 'place':
        // The card leaves from under the pointer.
        p.unmark();
        return void p.place(c.uid, c.place);
    }
  });
}
