// The rows' actions: the dialog open over the panel, what is sent at once or held, importance set
// from here, and the failures, said under the header.
import { useRef, useState } from 'preact/hooks';
import * as native from '../native';
import type { ActionName, ParamsOf } from '../native';
import type { Item } from '../feed';
import { currentLocale, has, t } from '../i18n/state';
import type { SideButton } from '../items';
import { mainStep, rowStep, sideStep, type Open, type RowStep } from './actions';
import { coveredUids, keptKey, type HeldAction, type HoldController } from './hold';
import type { RowAction } from './keys';
import { importanceAfterFailure, nextImportance, startMessage, type Importance } from './state';

export function useRowActions(p: {
  hold: HoldController;
  reload: () => void;
  flash: (text: string) => void;
  // The last action's error, under the header until dismissed.
  setActionError: (text: string | null) => void;
  failed: (e: unknown) => void;
}) {
  const { hold, reload, flash, setActionError, failed } = p;
  const [open, setOpen] = useState<Open | null>(null);
  // Importance set from this panel, shown until the feed catches up.
  const [importance, setImportanceShown] = useState<Record<string, Importance>>({});
  // What each row's importance was last set to here: quick presses build on each other, not on a
  // render or a feed that has not caught up yet.
  const importanceSet = useRef<Record<string, Importance>>({});
  const importanceSent = useRef<Promise<unknown>>(Promise.resolve());

  const holdAction = (
    item: Item,
    action: HeldAction,
    params: Record<string, unknown>,
    label?: 'rescheduled',
  ) => {
    setOpen(null);
    setActionError(null);
    hold.hold({ uids: coveredUids(item, action), action, title: item.title, params, label });
  };

  const act = async <A extends ActionName>(item: Item, action: A, params: ParamsOf<A>) => {
    setOpen(null);
    setActionError(null);
    try {
      const answer = await native.runAction(native.actionRequest(item.uid, action, params));
      if (answer.outcome !== 'queued' && !native.settled(answer.outcome)) {
        failed(native.outcomeError(answer));
        return;
      }
      if (answer.outcome === 'queued') flash(t(keptKey(answer, 'panel.queued'), { title: item.title }));
      reload();
    } catch (e) {
      failed(e);
      // Refused before it ran, or lost on the way: the next reload shows the true state.
      reload();
    }
  };

  // A start says what happened, then the list reloads whatever it was.
  const start = async (item: Item) => {
    setActionError(null);
    try {
      const message = startMessage(await native.runAction(native.actionRequest(item.uid, 'start', {})));
      if ('error' in message) failed(message.error);
      else if (message.type === 'toast') flash(t(message.key, { title: item.title }));
      else setActionError(t(message.key, { title: item.title }));
    } catch (e) {
      failed(e);
    }
    reload();
  };

  const setQuadrant = async (item: Item, quadrant: string) => {
    setOpen(null);
    try {
      await native.setQuadrant(item.uid, quadrant);
      reload();
    } catch (e) {
      failed(e);
    }
  };

  const cycleImportance = async (item: Item) => {
    const next = nextImportance(importanceSet.current[item.uid] ?? item.importance ?? 'unset');
    importanceSet.current = { ...importanceSet.current, [item.uid]: next };
    setImportanceShown((shown) => ({ ...shown, [item.uid]: next }));
    // One after the other: quick presses sent side by side can land out of order, and the last
    // one to land is what stays.
    const sent = importanceSent.current.then(() => native.setImportance(item.uid, next));
    importanceSent.current = sent.catch(() => {});
    try {
      await sent;
      reload();
    } catch (e) {
      // Not stored: the mark goes back.
      importanceSet.current = importanceAfterFailure(importanceSet.current, item.uid, next);
      setImportanceShown((shown) => importanceAfterFailure(shown, item.uid, next));
      failed(e);
    }
  };

  const run = (item: Item, step: RowStep) => {
    switch (step.type) {
      case 'fail':
        return failed(step.error);
      case 'say':
        return flash(step.text);
      case 'hold':
        return holdAction(item, step.action, {});
      case 'dialog':
        return setOpen(step.open);
      case 'act':
        return void act(item, step.action, {});
      case 'importance':
        return void cycleImportance(item);
      case 'timer':
        return void native.toggleTimer(item.uid, item.title).then(
          () => reload(),
          (e) => failed(e),
        );
      case 'start':
        return void start(item);
      case 'undo':
        return void hold.undo();
    }
  };
  const ctx = () => ({ t, has, locale: currentLocale() });

  return {
    open,
    setOpen,
    importance,
    holdAction,
    act,
    setQuadrant,
    row: (item: Item, action: RowAction) => run(item, rowStep(item, action, ctx())),
    side: (item: Item, b: SideButton) => run(item, sideStep(item, b)),
    main: (item: Item) => run(item, mainStep(item, hold.isHeld(item.uid), ctx())),
  };
}
