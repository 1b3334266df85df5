// The river's shape on screen and its selection: the folded groups (kept across starts), the open
// folds of identical rows, the dormant block, and the selected row.
import { useRef, useState } from 'preact/hooks';
import type { FeedResponse, Item } from '../feed';
import { KEYS, readPlegados, write } from '../prefs';
import { toggleFold, toggleGroup, visibleRows } from './state';

export type Selection = ReturnType<typeof useSelection>;

export function useSelection() {
  const [folded, setFolded] = useState<Record<string, boolean>>(readPlegados);
  const [openFolds, setOpenFolds] = useState<ReadonlySet<string>>(() => new Set());
  const [dormantOpen, setDormantOpen] = useState(false);
  const [selected, setSelected] = useState<string | null>(null);
  // The selection as the keys last moved it, ahead of the render: a key pressed before the
  // listener of the last render is attached still steps from there.
  const now = useRef<string | null>(null);
  now.current = selected;
  return {
    folded,
    openFolds,
    dormantOpen,
    selected,
    now,
    select: setSelected,
    // Stored, and the selection goes: its row may have gone out of sight.
    toggleGroup: (g: FeedResponse['groups'][number]) => {
      const next = toggleGroup(g, folded);
      setFolded(next);
      write(KEYS.plegados, JSON.stringify(next));
      setSelected(null);
    },
    // Opened for an item that lands in it; not stored.
    openGroup: (group: string) => setFolded((f) => (f[group] === false ? f : { ...f, [group]: false })),
    toggleFold: (uid: string) => setOpenFolds((f) => toggleFold(f, uid)),
    closeFolds: () => setOpenFolds(new Set()),
    toggleDormant: () => setDormantOpen((o) => !o),
    // The rows the keys walk, in screen order.
    rows: (feed: Pick<FeedResponse, 'groups' | 'dormant'> | null): Item[] =>
      visibleRows(feed, folded, openFolds, dormantOpen),
  };
}
