// The tooltip layer: any element with data-tip shows its text (never markup) after a short delay.
import { useEffect, useRef, useState } from 'preact/hooks';
import { TOOLTIP_DELAY_MS } from './timings';

export function placeTip(x: number, y: number, w: number, h: number, vw: number, vh: number) {
  let left = Math.min(x + 14, vw - w - 8);
  let top = y + 14;
  if (top + h > vh - 8) top = y - 14 - h;
  left = Math.max(8, left);
  top = Math.max(8, top);
  return { left, top };
}

export function TooltipLayer() {
  const [tip, setTip] = useState<{ text: string; x: number; y: number } | null>(null);
  const timer = useRef<number | undefined>();
  const box = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: -9999, top: -9999 });

  useEffect(() => {
    let target: Element | null = null;
    const hide = () => {
      window.clearTimeout(timer.current);
      target = null;
      setTip(null);
    };
    const over = (e: PointerEvent) => {
      const el = (e.target as Element | null)?.closest?.('[data-tip]') ?? null;
      if (el === target) return;
      hide();
      const text = el?.getAttribute('data-tip')?.trim();
      if (!el || !text) return;
      target = el;
      const { clientX: x, clientY: y } = e;
      timer.current = window.setTimeout(() => setTip({ text, x, y }), TOOLTIP_DELAY_MS);
    };
    const opts = { capture: true, passive: true } as const;
    document.addEventListener('pointerover', over, opts);
    for (const ev of ['pointerdown', 'dragstart', 'scroll', 'pointerleave'])
      document.addEventListener(ev, hide, opts);
    window.addEventListener('blur', hide);
    return () => {
      document.removeEventListener('pointerover', over, opts);
      for (const ev of ['pointerdown', 'dragstart', 'scroll', 'pointerleave'])
        document.removeEventListener(ev, hide, opts);
      window.removeEventListener('blur', hide);
    };
  }, []);

  useEffect(() => {
    if (!tip || !box.current) return;
    const r = box.current.getBoundingClientRect();
    setPos(placeTip(tip.x, tip.y, r.width, r.height, window.innerWidth, window.innerHeight));
  }, [tip]);

  if (!tip) return null;
  return (
    <div class="tip" role="tooltip" ref={box} style={{ left: `${pos.left}px`, top: `${pos.top}px` }}>
      {tip.text}
    </div>
  );
}
