// A modal dialog: a title, a close action, Esc closes it and its keys stay inside. Focus goes to
// the first choice (or the marked one), Tab cycles inside, and the opener gets it back on close.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { X } from 'lucide-preact';
import { t } from '../i18n/state';

const FOCUSABLE =
  'button:not([disabled]), input:not([disabled]), textarea:not([disabled]), select, [href], [tabindex]:not([tabindex="-1"])';

// The element that should have the focus, when one can take it now.
function target(box: HTMLElement): HTMLElement | null {
  const marked = box.querySelector<HTMLElement>('[data-autofocus]');
  if (marked) return marked.matches(FOCUSABLE) ? marked : null;
  return (
    box.querySelector<HTMLElement>(`.dialog-body :is(${FOCUSABLE}), .dialog-foot :is(${FOCUSABLE})`) ??
    box.querySelector<HTMLElement>(FOCUSABLE)
  );
}

// The open dialogs, the last opened on top: only the top one keeps the focus and answers an Esc
// from outside, or two open at once would pull the focus back and forth for ever.
const stack: HTMLElement[] = [];
const onTop = (el: HTMLElement | null) => el !== null && stack[stack.length - 1] === el;

export function Dialog(props: {
  title: string;
  onClose: () => void;
  children: ComponentChildren;
  foot?: ComponentChildren;
}) {
  const box = useRef<HTMLDivElement>(null);
  const close = useRef(props.onClose);
  close.current = props.onClose;
  // Until its target can take the focus (a button disabled while the record loads), the dialog
  // itself holds it, so that Esc and Tab still reach it; the focus moves on once, when it can.
  const placed = useRef(false);
  const place = () => {
    const el = box.current;
    if (!el || placed.current) return;
    const at = document.activeElement;
    // Moved inside by the user meanwhile: theirs to keep.
    if (at !== el && at instanceof Node && el.contains(at)) return void (placed.current = true);
    const to = target(el);
    if (to) {
      placed.current = true;
      to.focus();
    } else if (at !== el) {
      el.focus();
    }
  };
  useEffect(() => {
    const opener = document.activeElement as HTMLElement | null;
    const mine = box.current;
    if (mine) stack.push(mine);
    place();
    // Whatever takes the focus from outside (a click on the page below, the opener's own handler),
    // it comes back: the page's keys are off while a dialog is open.
    const keep = (e: FocusEvent) => {
      const el = box.current;
      if (el && onTop(el) && e.target instanceof Node && !el.contains(e.target)) el.focus();
    };
    // An Esc that reaches the document without passing through the dialog still closes it.
    const esc = (e: KeyboardEvent) => {
      if (
        e.key === 'Escape' &&
        onTop(box.current) &&
        !(e.target instanceof Node && box.current?.contains(e.target))
      ) {
        e.stopPropagation();
        close.current();
      }
    };
    document.addEventListener('focusin', keep);
    document.addEventListener('keydown', esc);
    return () => {
      if (mine) stack.splice(stack.indexOf(mine), 1);
      document.removeEventListener('focusin', keep);
      document.removeEventListener('keydown', esc);
      if (opener?.isConnected) opener.focus();
    };
  }, []);
  // Each render may have enabled the target.
  useEffect(place);
  const trap = (e: KeyboardEvent) => {
    if (e.key !== 'Tab' || !box.current) return;
    const all = [...box.current.querySelectorAll<HTMLElement>(FOCUSABLE)];
    if (!all.length) return;
    const at = all.indexOf(document.activeElement as HTMLElement);
    const next = e.shiftKey ? (at <= 0 ? all.length - 1 : at - 1) : at === all.length - 1 ? 0 : at + 1;
    e.preventDefault();
    all[next].focus();
  };
  return (
    <div class="scrim" onPointerDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <div
        class="dialog"
        role="dialog"
        aria-modal="true"
        aria-label={props.title}
        tabIndex={-1}
        ref={box}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === 'Escape') props.onClose();
          else trap(e);
        }}
      >
        <header class="dialog-head">
          <h2>{props.title}</h2>
          <button
            class="icon-button"
            aria-label={t('decision.close')}
            data-tip={`${t('decision.close')} · Esc`}
            onClick={props.onClose}
          >
            <X size={16} aria-hidden="true" />
          </button>
        </header>
        <div class="dialog-body">{props.children}</div>
        {props.foot && <footer class="dialog-foot">{props.foot}</footer>}
      </div>
    </div>
  );
}
