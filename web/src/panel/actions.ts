// What a row's key, side button or main button does with its item: hold it behind the undo bar,
// open a dialog, send the action at once, or say why not. Pure functions, any caller.
import type { NativeError } from '../errors';
import type { Item } from '../feed';
import type { ActionName } from '../native';
import { doneRefusal, mainButton, type Ctx, type SideButton } from '../items';
import type { HeldAction } from './hold';
import type { RowAction } from './keys';

// The dialog open over the panel.
export type Open =
  | { dialog: 'snooze' | 'quadrant' | 'stage' | 'lost' | 'assign' | 'conversation'; item: Item }
  | { dialog: 'decision'; item: Item; action: 'approve' | 'refuse' };

export type RowStep =
  // Shown as the last action's error.
  | { type: 'fail'; error: NativeError }
  // Said in a toast; nothing is sent.
  | { type: 'say'; text: string }
  | { type: 'hold'; action: HeldAction }
  | { type: 'dialog'; open: Open }
  // Sent at once, without parameters.
  | { type: 'act'; action: ActionName }
  | { type: 'importance' }
  | { type: 'timer' }
  | { type: 'start' }
  // The row's own held action is taken back.
  | { type: 'undo' };

type C = Pick<Ctx, 't' | 'has' | 'locale'>;

// A row key's action on `item`.
export function rowStep(item: Item, action: RowAction, c: C): RowStep {
  switch (action) {
    case 'done':
      // Said by its code, as every failure the page writes.
      if (item.decideInOdoo)
        return {
          type: 'fail',
          error: {
            code: item.decideInOdoo === 'sign' ? 'decide_in_odoo_sign' : 'decide_in_odoo',
            params: {},
          },
        };
      if (item.actions?.length && !item.actions.includes('done'))
        return { type: 'say', text: doneRefusal(item, c) };
      return { type: 'hold', action: 'done' };
    case 'won':
      return { type: 'hold', action: 'won' };
    case 'approve':
    case 'refuse':
      if (item.kind !== 'approval' || (action === 'refuse' && !item.approval?.canRefuse))
        return { type: 'act', action: 'open' };
      return { type: 'dialog', open: { dialog: 'decision', item, action } };
    case 'lost':
      return { type: 'dialog', open: { dialog: 'lost', item } };
    // A reply needs its text: the conversation takes it.
    case 'note':
    case 'reply':
      return { type: 'dialog', open: { dialog: 'conversation', item } };
    case 'snooze':
      return { type: 'dialog', open: { dialog: 'snooze', item } };
    case 'stage':
      return { type: 'dialog', open: { dialog: 'stage', item } };
    case 'assign':
      return { type: 'dialog', open: { dialog: 'assign', item } };
    case 'importance':
      return { type: 'importance' };
    case 'timer':
      return { type: 'timer' };
    case 'start':
      return { type: 'start' };
    default:
      return { type: 'act', action };
  }
}

// A row's side button.
export function sideStep(item: Item, b: SideButton): RowStep {
  switch (b) {
    case 'quadrant':
      return { type: 'dialog', open: { dialog: 'quadrant', item } };
    case 'snooze':
    case 'reschedule':
      return { type: 'dialog', open: { dialog: 'snooze', item } };
    case 'assign':
      return { type: 'dialog', open: { dialog: 'assign', item } };
    case 'refuse':
      return { type: 'dialog', open: { dialog: 'decision', item, action: 'refuse' } };
    case 'lost':
      return { type: 'dialog', open: { dialog: 'lost', item } };
    case 'conversation':
      return { type: 'dialog', open: { dialog: 'conversation', item } };
    case 'refuseInOdoo':
    case 'openInOdoo':
      return { type: 'act', action: 'open' };
  }
}

// A row's main button; `held` when the row's own done waits behind the undo bar.
export function mainStep(item: Item, held: boolean, c: C): RowStep {
  const m = mainButton(item, c);
  switch (m.type) {
    case 'approve':
      return { type: 'dialog', open: { dialog: 'decision', item, action: 'approve' } };
    case 'won':
      return { type: 'hold', action: 'won' };
    case 'start':
      return { type: 'start' };
    case 'complete':
      return held ? { type: 'undo' } : { type: 'hold', action: 'done' };
    case 'inOdoo':
    case 'decideInOdoo':
      return { type: 'act', action: 'open' };
    default:
      return { type: 'say', text: doneRefusal(item, c) };
  }
}
