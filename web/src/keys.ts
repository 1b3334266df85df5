// Keys taken on the whole document.
import { useEffect } from 'preact/hooks';
import { useLatest } from './hooks';

// One listener for the page's life, answered by the handler of the last render: the state it
// reads is what is on screen, even for a key pressed between a render and its effects (D right
// after the Down that moved the selection, Esc right after an Esc). With `capture` the handler
// sees the key before any element does.
export function useDocumentKeys(handler: (e: KeyboardEvent) => void, capture = false): void {
  const latest = useLatest(handler);
  useEffect(() => {
    const key = (e: KeyboardEvent) => latest.current(e);
    document.addEventListener('keydown', key, capture);
    return () => document.removeEventListener('keydown', key, capture);
  }, [capture, latest]);
}
