// Windowed rendering of a long list: only the entries near the viewport are in the document, and
// two spacers stand in for the rest, sized from each entry's measured height (or an estimate until
// it has been shown). Ten thousand rows would otherwise cost seconds of layout before the first
// paint.

export interface Span {
  start: number; // first entry rendered
  end: number; // one past the last entry rendered
  before: number; // height of the entries above the span
  after: number; // height of the entries below it
}

// Offsets of each entry's top, and the total height at the end (length n + 1).
export function offsets(heights: readonly number[]): number[] {
  const out = new Array<number>(heights.length + 1);
  out[0] = 0;
  for (let i = 0; i < heights.length; i++) out[i + 1] = out[i] + heights[i];
  return out;
}

// The first index whose entry ends below `y`.
function firstEndingBelow(offs: readonly number[], y: number): number {
  let lo = 0;
  let hi = offs.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offs[mid + 1] > y) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// The entries that meet the viewport [top, top + height), widened by `overscan` entries on each
// side so that keyboard focus and a short scroll find their neighbours already rendered.
export function visibleSpan(offs: readonly number[], top: number, height: number, overscan: number): Span {
  const n = offs.length - 1;
  if (n <= 0) return { start: 0, end: 0, before: 0, after: 0 };
  const from = Math.max(0, top);
  const to = from + Math.max(0, height);
  const first = firstEndingBelow(offs, from);
  let last = firstEndingBelow(offs, to);
  if (last < n && offs[last] >= to && last > first) last--;
  const start = Math.max(0, Math.min(first, n - 1) - overscan);
  const end = Math.min(n, last + 1 + overscan);
  return { start, end, before: offs[start], after: offs[n] - offs[end] };
}
