// The planner's actions: a quadrant's batch with its confirmation, progress and result line; a
// card's own action, place and importance; and the dialogs open over the planner.
import { useRef, useState } from 'preact/hooks';
import { mensaje_de_error } from '../errors';
import { currentLocale, has, t } from '../i18n/state';
import {
  actionRequest,
  runAction,
  setImportance,
  setQuadrant,
  type ActionName,
  type ParamsOf,
  type Person,
  type PlannerRow,
} from '../native';
import {
  cardMain,
  nextImportance,
  planBatch,
  resultLine,
  sendBatch,
  type Place,
  type Quadrant,
  type ReloadGate,
} from './logic';
import { failureOf } from '../panel/hold';

export type Open = { dialog: 'snooze' | 'quadrant' | 'stage' | 'assign' | 'conversation'; item: PlannerRow };
// The decision opens over whatever is open (the conversation it may come from), and closing it
// returns there.
export type Decision = { item: PlannerRow; action: 'approve' | 'refuse' };

export function useBatch(gate: ReloadGate, load: () => void) {
  const [confirm, setConfirmState] = useState<Quadrant | null>(null);
  // The progress of a quadrant's batch; a card's own action shows none.
  const [progress, setProgress] = useState<{ quadrant: Quadrant; done: number; total: number } | null>(null);
  const [result, setResult] = useState<string | null>(null);

  // The open confirmation, also for a batch that ends after renders have moved on.
  const confirmRef = useRef<Quadrant | null>(null);
  const confirmOn = useRef(false);
  const setConfirm = (q: Quadrant | null) => {
    setConfirmState(q);
    confirmRef.current = q;
    if (confirmOn.current === (q !== null)) return;
    confirmOn.current = q !== null;
    gate.set('confirm', q !== null);
  };

  // One action over several rows, one request after another; what cannot be done from here is
  // left out and said. A quadrant's batch shows its progress and closes its own confirmation; a
  // card's action touches neither, so that it can run beside a batch.
  const runBatch = async <A extends ActionName>(
    list: PlannerRow[],
    action: A,
    params: ParamsOf<A>,
    options: { assignee?: Person; quadrant?: Quadrant } = {},
  ) => {
    const { assignee, quadrant } = options;
    const plan = planBatch(list, action, assignee ?? null);
    gate.set('batch', true);
    setResult(null);
    const total = plan.send.length;
    if (quadrant) setProgress({ quadrant, done: 0, total });
    // The first failure's text, said as the panel's undo bar says it.
    const { failed, kept, behind, first } = await sendBatch(
      plan.send,
      action,
      params,
      Date.now(),
      runAction,
      (done) => {
        if (quadrant) setProgress({ quadrant, done, total });
      },
    );
    if (quadrant) {
      setProgress(null);
      if (confirmRef.current === quadrant) setConfirm(null);
    }
    void load();
    setResult(
      resultLine(
        t,
        failed,
        first === undefined ? null : mensaje_de_error(first, t),
        plan.leftOut,
        kept,
        behind,
      ),
    );
    gate.set('batch', false);
  };

  return { confirm, setConfirm, progress, busy: progress !== null, result, runBatch };
}

export function useCardActions(p: {
  gate: ReloadGate;
  flash: (text: string) => void;
  runBatch: ReturnType<typeof useBatch>['runBatch'];
}) {
  const { gate, flash, runBatch } = p;
  const [open, setOpen] = useState<Open | null>(null);
  const [decision, setDecision] = useState<Decision | null>(null);

  // The reload waits for the mark to be stored; one held by a drag runs with it, once.
  const place = async (uid: string, where: Place) => {
    gate.set('move', true);
    try {
      await setQuadrant(uid, where);
    } catch (e) {
      flash(mensaje_de_error(e, t));
    }
    gate.request();
    gate.set('move', false);
  };

  const cycleImportance = async (item: PlannerRow) => {
    try {
      await setImportance(item.uid, nextImportance(item.importance));
    } catch (e) {
      flash(mensaje_de_error(e, t));
    }
    gate.request();
  };

  // A failure to open is said as the panel says it.
  const openItem = (item: PlannerRow) =>
    void runAction(actionRequest(item.uid, 'open', {})).then(
      (answer) => {
        const failure = failureOf(answer);
        if (failure) flash(mensaje_de_error(failure, t));
      },
      (e) => flash(mensaje_de_error(e, t)),
    );

  // A non-approval, or a refusal this surface cannot make, is decided in Odoo.
  const decide = (item: PlannerRow, action: 'approve' | 'refuse') => {
    if (item.kind !== 'approval' || (action === 'refuse' && !item.approval?.canRefuse)) return openItem(item);
    setDecision({ item, action });
  };

  const main = (item: PlannerRow) => {
    const m = cardMain(item, { t, has, locale: currentLocale() });
    if (m?.type === 'approve') return decide(item, 'approve');
    if (m?.type === 'open') return openItem(item);
    if (m?.type === 'done') void runBatch([item], 'done', {});
  };

  return { open, setOpen, decision, setDecision, place, cycleImportance, openItem, decide, main };
}
