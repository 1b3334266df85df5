import { describe, expect, it } from 'vitest';

// The module reaches the native side through the page's window, which Node has not.
(globalThis as { window?: object }).window ??= {};
const { awaitDragEnd } = await import('../src/panel/drag');

// The panel's document, with the events the browser would fire.
function page() {
  const doc = Object.assign(new EventTarget(), { visibilityState: 'visible' });
  const fire = {
    mouseup: () => doc.dispatchEvent(new Event('mouseup')),
    hide: () => {
      doc.visibilityState = 'hidden';
      doc.dispatchEvent(new Event('visibilitychange'));
    },
    show: () => {
      doc.visibilityState = 'visible';
      doc.dispatchEvent(new Event('visibilitychange'));
    },
  };
  return { doc, fire };
}

describe('the end of a header drag', () => {
  // The window manager keeps the drag's own release: a click into another window hides the
  // panel before any mouse-up reaches the page. Each step is an event and the number of stores
  // after it.
  type Step = ['mouseup' | 'hide' | 'show' | 'drag', number];
  it.each<[string, Step[]]>([
    [
      'a hide, then the next click inside',
      [
        ['hide', 1],
        ['show', 1],
        ['mouseup', 1],
      ],
    ],
    [
      'a mouse-up, then a hide',
      [
        ['mouseup', 1],
        ['hide', 1],
      ],
    ],
    ['the page showing again is no end', [['show', 0]]],
    [
      'a second press on the header before the end',
      [
        ['drag', 0],
        ['mouseup', 1],
        ['mouseup', 1],
      ],
    ],
  ])('stores the position once: %s', (_, steps) => {
    const { doc, fire } = page();
    let n = 0;
    awaitDragEnd(doc, () => n++);
    for (const [e, stored] of steps) {
      if (e === 'drag') awaitDragEnd(doc, () => n++);
      else fire[e]();
      expect(n, `after ${e}`).toBe(stored);
    }
    // Whatever the case, the drag is over and the next one stores again.
    fire.mouseup();
    const before = n;
    awaitDragEnd(doc, () => n++);
    fire.mouseup();
    expect(n).toBe(before + 1);
  });
});
