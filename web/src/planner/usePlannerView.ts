// What the planner shows and how the pointer moves it: the marked card, the filters and the search,
// the tray's width, and dragging cards between places.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { useSameList } from '../hooks';
import type { Account } from '../feed';
import {
  activeCount,
  effectiveAccount,
  effectiveCompanies,
  saveChoices,
  storedChoices,
  type Choices,
} from '../filters';
import type { PlannerFeed } from '../native';
import { KEYS, write } from '../prefs';
import {
  clampTrayWidth,
  DRAG_TYPE,
  droppedUid,
  plannerTypes,
  TRAY_DEFAULT,
  visiblePlannerRows,
  type Place,
  type ReloadGate,
} from './logic';

const VIEW = 'planificador';

// The card under the pointer, else the one with the focus, is the marked one.
export function useMarked() {
  const [hovered, setHovered] = useState<string | null>(null);
  const [focused, setFocused] = useState<string | null>(null);
  return {
    marked: hovered ?? focused,
    unmark: () => {
      setHovered(null);
      setFocused(null);
    },
    hover: (uid: string, on: boolean) => setHovered((cur) => (on ? uid : cur === uid ? null : cur)),
    focus: (uid: string, on: boolean) => setFocused((cur) => (on ? uid : cur === uid ? null : cur)),
  };
}

// The planner's own filter choices (stored), its popover and its search, and the rows they leave.
export function usePlannerFilters(feed: PlannerFeed | null, accounts: Account[], unmark: () => void) {
  const [choices, setChoices] = useState<Choices>(() => storedChoices(VIEW));
  const [popover, setPopover] = useState(false);
  const [search, setSearch] = useState('');
  const account = effectiveAccount(choices.account, accounts);
  const companies = useSameList(effectiveCompanies(choices.companies, account, feed?.companies ?? []));
  const effective: Choices = { ...choices, account, companies };
  const types = useMemo(() => plannerTypes(feed?.rows ?? [], choices.types), [feed, choices.types]);
  const rows = useMemo(
    () => visiblePlannerRows(feed?.rows ?? [], { account, companies, types: choices.types, search }),
    [feed, account, companies, choices.types, search],
  );
  // What was chosen last, ahead of the render: quick account keys build on each other.
  const chosen = useRef(effective);
  chosen.current = effective;
  const choose = (next: Choices) => {
    if (next.account !== chosen.current.account) unmark();
    chosen.current = next;
    setChoices(next);
    saveChoices(VIEW, next);
  };
  const visibleUids = useMemo(() => new Set(rows.map((r) => r.uid)), [rows]);
  return {
    effective,
    count: activeCount(effective),
    types,
    rows,
    visibleUids,
    chosen,
    choose,
    popover,
    setPopover,
    search,
    setSearch,
  };
}

function storedWidth(): number {
  try {
    return clampTrayWidth(localStorage.getItem(KEYS.planAncho));
  } catch {
    return TRAY_DEFAULT;
  }
}

// The tray of unclassified items: shown while it holds any unless chosen otherwise, and its width,
// stored once a drag of its grip ends.
export function useTray(unclassified: number) {
  const [choice, setChoice] = useState<boolean | null>(null);
  const [width, setWidth] = useState(storedWidth);
  return {
    open: choice ?? unclassified > 0,
    show: (on: boolean) => setChoice(on),
    width,
    live: (w: number) => setWidth(clampTrayWidth(w)),
    store: (w: number) => {
      const clamped = clampTrayWidth(w);
      setWidth(clamped);
      write(KEYS.planAncho, String(clamped));
    },
  };
}

// Cards dragged between places: only our own type is taken, and only for a card on the page.
export function useDrop(
  gate: ReloadGate,
  place: (uid: string, where: Place) => void,
  visibleUids: ReadonlySet<string>,
) {
  const [dragging, setDragging] = useState(false);
  const [target, setTarget] = useState<Place | null>(null);
  useEffect(() => {
    // Nothing dragged in from outside the page is taken, and no drop ever navigates.
    const refuse = (e: DragEvent) => {
      if (!e.dataTransfer?.types.includes(DRAG_TYPE)) {
        e.preventDefault();
        if (e.dataTransfer) e.dataTransfer.dropEffect = 'none';
      }
    };
    document.addEventListener('dragover', refuse);
    document.addEventListener('drop', refuse);
    return () => {
      document.removeEventListener('dragover', refuse);
      document.removeEventListener('drop', refuse);
    };
  }, []);
  return {
    dragging,
    start: () => {
      setDragging(true);
      gate.set('drag', true);
    },
    end: () => {
      setDragging(false);
      setTarget(null);
      gate.set('drag', false);
    },
    // A place's element: where a card may be dropped.
    props: (where: Place, base: string) => ({
      'data-drop': where,
      'data-target': dragging ? '' : undefined,
      class: target === where ? `${base} drop-target` : base,
      onDragOver: (e: DragEvent) => {
        if (!e.dataTransfer?.types.includes(DRAG_TYPE)) return;
        e.preventDefault();
        e.dataTransfer.dropEffect = 'move';
        if (target !== where) setTarget(where);
      },
      onDragLeave: () => setTarget((cur) => (cur === where ? null : cur)),
      onDrop: (e: DragEvent) => {
        e.preventDefault();
        setTarget(null);
        const dt = e.dataTransfer;
        const uid = dt ? droppedUid([...dt.types], (type) => dt.getData(type), visibleUids) : null;
        if (uid) void place(uid, where);
      },
    }),
  };
}
