// Moving the panel by its header: the primary button pressed on the header, not on one of its
// controls, hands the window to the window manager; the next mouse-up stores where it was left
// (the window manager keeps the release of the drag itself, so it may be the next click's).
import * as native from '../native';

const CONTROLS = 'button, input, textarea, select, a, label, [role="button"], [contenteditable]';

export function startsDrag(e: { button: number; target: EventTarget | null }): boolean {
  const target = e.target as Element | null;
  return e.button === 0 && !target?.closest?.(CONTROLS);
}

// Not thread-bound (the page has one).
let waiting = false;

export function headerMouseDown(e: MouseEvent): void {
  if (!startsDrag(e)) return;
  // No text selection along the way.
  e.preventDefault();
  native.startPanelDrag();
  if (waiting) return;
  waiting = true;
  document.addEventListener(
    'mouseup',
    () => {
      waiting = false;
      // A position that could not be read or saved stays as it was: nothing to tell the user.
      void native.rememberPanelPosition().catch(() => {});
    },
    { once: true },
  );
}
