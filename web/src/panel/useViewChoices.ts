// Each view's filter choices, stored as they are chosen, and the filter popover.
import { useRef, useState } from 'preact/hooks';
import { saveChoices, storedChoices, type Choices } from '../filters';
import type { View } from './state';

export function useViewChoices() {
  const [all, setAll] = useState<Record<View, Choices>>(() => ({
    hoy: storedChoices('hoy'),
    seguimiento: storedChoices('seguimiento'),
  }));
  // What was chosen last, ahead of the render: quick account keys build on each other.
  const chosen = useRef<Choices>(all.hoy);
  const [popover, setPopover] = useState(false);
  return {
    all,
    popover,
    setPopover,
    // The choices of the view on screen, as its account and companies resolve them (`persons` in
    // the follow-up view); `after` runs on each choice. Once per render.
    of(
      view: View,
      resolved: { account: string | null; companies: string[] },
      persons: string[],
      after: () => void,
    ) {
      const choices = all[view];
      chosen.current = { ...choices, account: resolved.account };
      return {
        choices,
        chosen,
        effective: {
          ...choices,
          account: resolved.account,
          companies: resolved.companies,
          persons,
        } as Choices,
        choose: (next: Choices) => {
          chosen.current = next;
          setAll((a) => ({ ...a, [view]: next }));
          saveChoices(view, next);
          after();
        },
      };
    },
  };
}
