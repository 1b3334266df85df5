// The held action and undo: the bar of the action that waits before it is sent, the landing of a
// snoozed item, and what undo_last would revert.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import * as native from '../native';
import { mensaje_de_error } from '../errors';
import type { FeedResponse } from '../feed';
import { t } from '../i18n/state';
import { LANDED_HIGHLIGHT_MS } from '../timings';
import { HoldController, keptKey, sendWhenLeaving, type Held } from './hold';
import { Landing, reloadAfterHold } from './state';

export function useHold(p: {
  // The river's feed, and the feed of the view on screen (where a snoozed item lands).
  feed: FeedResponse | null;
  landingFeed: Pick<FeedResponse, 'groups'> | null;
  // Opens a group for a landed item.
  openGroup: (group: string) => void;
  reload: () => void;
  flash: (text: string) => void;
  // Shows the last action's failure under the header.
  failed: (e: unknown) => void;
  // The page goes away: what the river parked takes its place.
  away: () => void;
}) {
  const [held, setHeld] = useState<Held | null>(null);
  // The snoozed item to highlight where it lands, and the one highlighted now.
  const landing = useRef(new Landing());
  const [landed, setLanded] = useState<string | null>(null);
  const [lastUndoable, setLastUndoable] = useState<native.Undoable | null>(null);
  // What the controller's answers reach: this render's.
  const latest = useRef(p);
  latest.current = p;

  // A snoozed item lands: once a later feed of the view on screen holds it (and it is no longer
  // held), its group opens and the row is highlighted for a moment.
  useEffect(() => {
    const hit = landing.current.take(p.landingFeed, (uid) => !!hold.current?.isHeld(uid));
    if (!hit) return;
    const { uid, group } = hit;
    latest.current.openGroup(group);
    setLanded(uid);
    const off = window.setTimeout(() => setLanded((cur) => (cur === uid ? null : cur)), LANDED_HIGHLIGHT_MS);
    return () => window.clearTimeout(off);
  }, [p.landingFeed]);

  // What undo_last would revert, asked again after every feed and every sent action.
  const refreshUndoable = useCallback(() => {
    native.undoable().then(
      (u) => setLastUndoable(u ?? null),
      () => setLastUndoable(null),
    );
  }, []);
  useEffect(() => refreshUndoable(), [p.feed, refreshUndoable]);

  const hold = useRef<HoldController>();
  if (!hold.current) {
    hold.current = new HoldController(
      native.runAction,
      native.newOpId,
      setHeld,
      undefined,
      (h, outcomes) => {
        // A failure whose bar a newer hold took still shows, as the last action's error.
        if (h.state === 'failed' && h.failure !== undefined && hold.current?.current()?.id !== h.id) {
          latest.current.failed(h.failure);
        }
        // Kept for later is not sent yet: say so, or the user believes Odoo has it.
        const queued = outcomes.find((o) => o.outcome === 'queued');
        if (queued) latest.current.flash(t(keptKey(queued, 'panel.queued'), { title: h.title }));
        landing.current.sent(h);
        if (reloadAfterHold(h, outcomes)) latest.current.reload();
        refreshUndoable();
      },
      (reqs) => void native.holdAction(reqs).catch(() => {}),
    );
  }
  // A hidden, closed or reloaded panel sends what it held at once: nothing is ever dropped. Only
  // losing the focus keeps the hold: the panel may still be on screen.
  useEffect(
    () => sendWhenLeaving(hold.current!, { win: window, doc: document }, () => latest.current.away()),
    [],
  );

  const undoLast = async () => {
    try {
      const answer = await native.undoLast();
      // A snooze taken back returns the item where it was: it does not land.
      if (answer.outcome === 'applied' && lastUndoable) landing.current.forget(lastUndoable.uid);
      if (answer.outcome !== 'applied') p.flash(mensaje_de_error(native.outcomeError(answer), t));
    } catch (e) {
      p.flash(mensaje_de_error(e, t));
    }
    p.reload();
    refreshUndoable();
  };

  return { held, hold: hold.current, landed, lastUndoable, undoLast };
}
