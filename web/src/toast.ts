// The toast of the panel and the planner: one short message at a time, gone after a while or on a
// click. A newer message is not taken away by an older one's timeout.
import { useCallback, useState } from 'preact/hooks';
import { TOAST_MS } from './timings';

export function useToast() {
  const [toast, setToast] = useState<string | null>(null);
  const flash = useCallback((text: string) => {
    setToast(text);
    window.setTimeout(() => setToast((cur) => (cur === text ? null : cur)), TOAST_MS);
  }, []);
  const dismiss = useCallback(() => setToast(null), []);
  return { toast, flash, dismiss };
}
