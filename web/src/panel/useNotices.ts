// What the panel says under its header besides the rows: the last action's failure and the
// update banner.
import { useCallback, useEffect, useState } from 'preact/hooks';
import * as native from '../native';
import { mensaje_de_error, updateFailureText } from '../errors';
import { t } from '../i18n/state';
import { keptFailureText, shownNotices, toldId, withNotice, type ToldNotice } from './hold';

// The failures under the header until dismissed: the last of the panel's own actions (the next
// action replaces it), and every action no page heard the end of ("action:failed": a kept action
// Odoo did not take, a held one whose page died, one the last run ended without), each once: the
// newest few, and a line that counts the older ones.
export function useActionError() {
  const [own, setActionError] = useState<string | null>(null);
  const [told, setTold] = useState<ToldNotice[]>([]);
  const failed = useCallback((e: unknown) => setActionError(mensaje_de_error(e, t)), []);
  useEffect(() => {
    const offs = [
      native.on('action:failed', (p) => {
        const text = keptFailureText(p, t);
        if (text) setTold((list) => withNotice(list, { id: toldId(p), text }));
      }),
      // What a capture, a palette or a dialog could no longer say itself: the page wrote it.
      native.on('action:lost', (p) => {
        const lost = native.asLostOutcome(p);
        if (lost) setTold((list) => withNotice(list, { id: lost.id, text: lost.text }));
      }),
    ];
    return () => offs.forEach((off) => off());
  }, []);
  const dismiss = useCallback(() => {
    setActionError(null);
    setTold([]);
  }, []);
  const { lines, folded } = shownNotices(told);
  if (folded > 0) lines.unshift(t('panel.notices.folded', { count: folded }));
  const actionErrors = own ? [own, ...lines] : lines;
  return { actionErrors, setActionError, failed, dismiss };
}

export type UpdateOffer = ReturnType<typeof useUpdateOffer>;

// The update the updater offers, and its installation from the banner.
export function useUpdateOffer() {
  const [update, setUpdate] = useState<native.UpdateAvailable | null>(() => native.latestUpdate());
  const [updating, setUpdating] = useState(false);
  const [error, setError] = useState<{ text: string; systemPackage: boolean } | null>(null);
  useEffect(
    () =>
      native.onUpdateAvailable((u) => {
        setUpdate(u);
        setError(null);
      }),
    [],
  );
  useEffect(() => {
    // A failed check is the updater's to log; it offers nothing.
    native.checkUpdate().then(
      (u) => u && setUpdate((cur) => cur ?? u),
      () => {},
    );
  }, []);
  const install = async () => {
    setUpdating(true);
    setError(null);
    try {
      await native.installUpdate();
      setUpdate(null);
    } catch (e) {
      const systemPackage = native.isSystemPackage(e);
      setError({ text: updateFailureText(e, t), systemPackage });
    } finally {
      setUpdating(false);
    }
  };
  return { update, updating, error, install, later: () => setUpdate(null) };
}
