import { describe, expect, it } from 'vitest';
import { offsets, visibleSpan } from '../src/panel/windowing';

describe('visibleSpan', () => {
  const tens = offsets(Array.from({ length: 100 }, () => 10)); // 100 entries of 10 px, 1000 px in all
  const mixed = offsets([30, 50, 50, 20, 50]); // tops 0, 30, 80, 130, 150; end 200
  const cases: [string, number[], number, number, number, [number, number]][] = [
    ['the top of a long list', tens, 0, 55, 0, [0, 6]],
    ['scrolled into the middle', tens, 500, 55, 0, [50, 56]],
    ['an entry cut at the top stays', tens, 505, 50, 0, [50, 56]],
    ['an entry that starts at the bottom edge is left out', tens, 500, 50, 0, [50, 55]],
    ['overscan on both sides', tens, 500, 50, 3, [47, 58]],
    ['overscan stops at the ends', tens, 0, 50, 3, [0, 8]],
    ['scrolled past the end keeps the last entry', tens, 5000, 50, 0, [99, 100]],
    ['a negative top counts as the top', tens, -40, 25, 0, [0, 3]],
    ['uneven heights', mixed, 40, 100, 0, [1, 4]],
    ['a viewport taller than the list', mixed, 0, 1000, 2, [0, 5]],
  ];
  it.each(cases)('%s', (_, offs, top, height, overscan, [start, end]) => {
    const span = visibleSpan(offs, top, height, overscan);
    expect([span.start, span.end]).toEqual([start, end]);
    // The spacers and the rendered entries add up to the whole list.
    expect(span.before).toBe(offs[start]);
    expect(span.before + (offs[end] - offs[start]) + span.after).toBe(offs[offs.length - 1]);
  });
  it('renders nothing for an empty list', () => {
    expect(visibleSpan(offsets([]), 0, 500, 5)).toEqual({ start: 0, end: 0, before: 0, after: 0 });
  });
  it('picks the same span by bisection as a plain scan', () => {
    const heights = Array.from({ length: 300 }, (_, i) => 20 + ((i * 37) % 41));
    const offs = offsets(heights);
    for (let top = -10; top < offs[300] + 10; top += 13) {
      const meets = heights.map((_, i) => offs[i + 1] > Math.max(0, top) && offs[i] < Math.max(0, top) + 120);
      const first = Math.min(Math.max(0, meets.indexOf(true)), 299);
      const last = meets.lastIndexOf(true);
      const span = visibleSpan(offs, top, 120, 0);
      expect([span.start, span.end], `top ${top}`).toEqual([
        meets.includes(true) ? first : 299,
        last >= 0 ? last + 1 : 300,
      ]);
    }
  });
});
