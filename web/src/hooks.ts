// Small hooks the surfaces share.
import { useEffect, useRef } from 'preact/hooks';

// A ref that always holds this render's `value`: a listener added once reads the handler or the
// props of the last render, not those of the render that added it.
export function useLatest<T>(value: T): { readonly current: T } {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

// `list` itself while its entries change, else the list kept from before: a list rebuilt on every
// render with the same entries keeps one identity, and what depends on it does not run again.
export function useSameList<T>(list: T[]): T[] {
  const kept = useRef(list);
  const prev = kept.current;
  if (prev.length !== list.length || prev.some((x, i) => x !== list[i])) kept.current = list;
  return kept.current;
}

// Whether the component is still mounted: an answer that comes after it went (a dialog closed while
// its request was on its way) has nobody there to show it, and must be told elsewhere.
export function useMounted(): { readonly current: boolean } {
  const on = useRef(true);
  useEffect(() => {
    on.current = true;
    return () => {
      on.current = false;
    };
  }, []);
  return on;
}
