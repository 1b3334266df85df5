// Moving the panel by its header: the primary button pressed on the header, not on one of its
// controls, hands the window to the window manager, and the position is stored once the drag is
// over. The window manager keeps the release of the drag itself, so the end is whichever comes
// first: the next mouse-up, or the page turning hidden (a click into another window hides the
// panel without any mouse-up reaching it).
import * as native from '../native';

const CONTROLS = 'button, input, textarea, select, a, label, [role="button"], [contenteditable]';

export function startsDrag(e: { button: number; target: EventTarget | null }): boolean {
  const target = e.target as Element | null;
  return e.button === 0 && !target?.closest?.(CONTROLS);
}

export type DragDocument = Pick<EventTarget, 'addEventListener' | 'removeEventListener'> & {
  visibilityState: string;
};

// Not thread-bound (the page has one).
let waiting = false;

// Waits for the end of a drag on `doc` and then calls `store`, once; a drag begun while one is
// pending joins it.
export function awaitDragEnd(doc: DragDocument, store: () => void): void {
  if (waiting) return;
  waiting = true;
  const end = () => {
    doc.removeEventListener('mouseup', end);
    doc.removeEventListener('visibilitychange', hidden);
    waiting = false;
    store();
  };
  const hidden = () => doc.visibilityState === 'hidden' && end();
  doc.addEventListener('mouseup', end);
  doc.addEventListener('visibilitychange', hidden);
}

export function headerMouseDown(e: MouseEvent): void {
  if (!startsDrag(e)) return;
  // No text selection along the way.
  e.preventDefault();
  native.startPanelDrag();
  // A position that could not be read or saved stays as it was: nothing to tell the user.
  awaitDragEnd(document, () => void native.rememberPanelPosition().catch(() => {}));
}
