import { describe, expect, it } from 'vitest';
import type { FeedResponse, Item } from '../src/feed';
import { paletteRows, selectedRow } from '../src/panel/palette';

const item = (uid: string, extra: Partial<Item> = {}): Item => ({ uid, kind: 'task', title: uid, ...extra });
const feed: Pick<FeedResponse, 'groups' | 'dormant'> = {
  groups: [
    { key: 'overdue', count: null, collapsed: false, rows: [item('a', { folded: [item('a2')] }), item('b')] },
    { key: 'later', count: null, collapsed: true, rows: [item('c')] },
  ],
  dormant: { stale_count: 1, rows: [item('z')] },
};

describe('the rows the palette and the hint line read', () => {
  it("the palette finds every group's rows, folded or not, then the dormant ones; never the folded copies", () => {
    expect(paletteRows(feed).map((r) => r.uid)).toEqual(['a', 'b', 'c', 'z']);
    expect(paletteRows(null)).toEqual([]);
  });

  it.each([
    ['a row', 'b', 'b'],
    ['a folded copy', 'a2', 'a2'],
    ['a dormant row', 'z', 'z'],
    ['a row no longer in the feed', 'gone', null],
    ['nothing selected', null, null],
  ] as const)('the selected row: %s', (_, uid, want) => {
    expect(selectedRow(feed, uid)?.uid ?? null).toBe(want);
  });
});
