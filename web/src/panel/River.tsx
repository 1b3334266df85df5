// The river view: the groups, windowed to what the scroller shows, the dormant block, the empty states.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { ChevronDown, ChevronRight } from 'lucide-preact';
import type { Account, FeedResponse, Item } from '../feed';
import { t } from '../i18n/state';
import { offsets, visibleSpan } from './windowing';
import { isCollapsed } from './state';
import { afterPaint } from './early';

type Group = FeedResponse['groups'][number];
// One entry of the river's flat list: a group's header, one of its rows, or a folded copy.
type Entry = { key: string; group: Group; item?: Item; copy?: boolean };
// Where a row is drawn: in a group, as a folded copy under its row, or in the dormant block.
export type RowPlace = 'row' | 'copy' | 'dormant';

// Heights assumed for entries not yet shown; the shown ones are measured.
const HEAD_HEIGHT = 28;
const ROW_HEIGHT = 50;
const OVERSCAN = 8;
// Until the scroller has been laid out, render as if it were as tall as the window that holds it.
const FIRST_VIEWPORT = 800;

export function RiverBody(p: {
  feed: FeedResponse;
  scroller: preact.RefObject<HTMLElement>;
  account: string | null;
  accounts: Account[];
  folded: Record<string, boolean>;
  onToggle: (g: Group) => void;
  onClearAccount: () => void;
  selected: string | null;
  openFolds: ReadonlySet<string>;
  dormantOpen: boolean;
  onDormant: () => void;
  onConnect: () => void;
  render: (item: Item, place?: RowPlace) => preact.JSX.Element;
  // The follow-up view's own empty states, in place of the river's.
  empty?: preact.JSX.Element;
}) {
  const list = useRef<HTMLDivElement>(null);
  const heights = useRef(new Map<string, number>());
  const [view, setView] = useState({ top: 0, height: 0 });
  const [measured, setMeasured] = useState(0);
  // The first measure's re-render is put off until the first sight is on screen (below).
  const settling = useRef(false);
  const unsettled = useRef(false);

  const entries = useMemo(() => {
    const out: Entry[] = [];
    for (const g of p.feed.groups) {
      out.push({ key: `h:${g.key}`, group: g });
      if (isCollapsed(g, p.folded)) continue;
      for (const item of g.rows) {
        out.push({ key: `r:${item.uid}`, group: g, item });
        if (p.openFolds.has(item.uid))
          for (const f of item.folded ?? []) out.push({ key: `r:${f.uid}`, group: g, item: f, copy: true });
      }
    }
    return out;
  }, [p.feed, p.folded, p.openFolds]);
  const offs = useMemo(
    () => offsets(entries.map((e) => heights.current.get(e.key) ?? (e.item ? ROW_HEIGHT : HEAD_HEIGHT))),
    // The heights live in a ref: `measured` counts their changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [entries, measured],
  );
  // Until the scroller is measured the window's height already reaches past it: no overscan, so
  // the first sight draws no more rows than can be seen.
  const span = visibleSpan(
    offs,
    view.top,
    view.height || window.innerHeight || FIRST_VIEWPORT,
    view.height ? OVERSCAN : 0,
  );

  // Where the list stands in the scroller, read on every scroll and resize.
  const place = useCallback(() => {
    const scroller = p.scroller.current;
    if (!scroller || !list.current) return;
    const top = scroller.getBoundingClientRect().top - list.current.getBoundingClientRect().top;
    const height = scroller.clientHeight;
    setView((v) => (v.top === top && v.height === height ? v : { top, height }));
  }, [p.scroller]);
  useEffect(() => {
    const scroller = p.scroller.current;
    if (!scroller) return;
    scroller.addEventListener('scroll', place, { passive: true });
    // The scroller's first size comes with the first sight's own measure, once that is on screen.
    const resize = new ResizeObserver(() => settling.current || place());
    resize.observe(scroller);
    return () => {
      scroller.removeEventListener('scroll', place);
      resize.disconnect();
    };
  }, [place, p.scroller]);

  // The selected row in view, once per selection: a row outside the windowed part is scrolled to
  // by its offset first, which renders it; then it is brought fully in.
  const revealed = useRef<string | null>(null);
  useLayoutEffect(() => {
    if (p.selected === null) revealed.current = null;
    if (!p.selected || revealed.current === p.selected) return;
    const scroller = p.scroller.current;
    const el = scroller?.querySelector(`.row[data-uid="${CSS.escape(p.selected)}"]`) ?? null;
    if (el) {
      el.scrollIntoView({ block: 'nearest' });
      revealed.current = p.selected;
      return;
    }
    const at = entries.findIndex((e) => e.item?.uid === p.selected);
    if (at < 0 || !scroller || !list.current) return;
    const listTop =
      list.current.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
    scroller.scrollTop = Math.max(0, listTop + offs[at] - HEAD_HEIGHT);
    place();
  }, [p.selected, span.start, span.end, entries, offs, p.scroller, place]);

  // Measure what was rendered; a changed height re-renders with the true offsets. The first
  // measure re-renders only once the first sight is on screen: the rows it shows are drawn right
  // at once, only the overscan and the spacers' heights wait, so that frame waits for neither.
  // It runs after every commit and sets state only when a height changed.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    if (!list.current) return;
    let changed = false;
    for (const el of list.current.querySelectorAll<HTMLElement>('.group-head, .rows > li')) {
      const key = el.classList.contains('group-head')
        ? `h:${el.parentElement?.dataset.group}`
        : `r:${el.dataset.uid}`;
      const h = el.getBoundingClientRect().height;
      if (Math.abs((heights.current.get(key) ?? -1) - h) > 0.5) {
        heights.current.set(key, h);
        changed = true;
      }
    }
    if (view.height) {
      if (changed) setMeasured((n) => n + 1);
      return;
    }
    if (changed) unsettled.current = true;
    if (settling.current) return;
    settling.current = true;
    // After the frame that shows it, and after that frame's other callbacks (the ready notice's).
    void afterPaint().then(() =>
      setTimeout(() => {
        settling.current = false;
        if (unsettled.current) setMeasured((n) => n + 1);
        unsettled.current = false;
        place();
      }, 0),
    );
  });

  const total = p.feed.groups.reduce((n, g) => n + g.rows.length, 0);
  if (!total && p.empty) return p.empty;
  if (!total) {
    if (p.account && p.feed.configured && p.feed.synced) {
      const name = p.accounts.find((a) => a.instance === p.account)?.name ?? p.account;
      return (
        <div class="empty">
          <h2>{t('filter.instance.empty.title', { name })}</h2>
          <p>{t('filter.instance.empty.sub')}</p>
          <button onClick={p.onClearAccount}>{t('filter.instance.empty.action')}</button>
        </div>
      );
    }
    const key = !p.feed.configured ? 'notConnected' : !p.feed.synced ? 'syncing' : 'allClear';
    return (
      <div class={`empty empty-${key}`}>
        {key === 'notConnected' && <p class="welcome">{t('rio.empty.welcome')}</p>}
        <h2>{t(`rio.empty.${key}.title`)}</h2>
        <p>{t(`rio.empty.${key}.sub`)}</p>
        {key === 'notConnected' && (
          <button class="primary connect-first" onClick={p.onConnect}>
            {t('panel.foot.connect')}
          </button>
        )}
      </div>
    );
  }

  // The rendered entries, back in their groups.
  const sections: { group: Group; head: boolean; items: Entry[] }[] = [];
  for (const e of entries.slice(span.start, span.end)) {
    let s = sections[sections.length - 1];
    if (!s || s.group !== e.group) sections.push((s = { group: e.group, head: false, items: [] }));
    if (e.item) s.items.push(e);
    else s.head = true;
  }
  return (
    <>
      <div class="window" ref={list}>
        <div class="spacer" aria-hidden="true" style={{ height: `${span.before}px` }} />
        {sections.map(({ group: g, head, items }) => {
          const collapsed = isCollapsed(g, p.folded);
          return (
            <section class="group" data-group={g.key} key={g.key}>
              {head && (
                <button
                  class={`group-head${g.key === 'overdue' ? ' hot' : ''}`}
                  aria-expanded={!collapsed}
                  onClick={() => p.onToggle(g)}
                >
                  <span class="group-name">
                    {collapsed ? (
                      <ChevronRight size={14} aria-hidden="true" />
                    ) : (
                      <ChevronDown size={14} aria-hidden="true" />
                    )}
                    {t(`rio.group.${g.key}`)}
                  </span>
                  <span class="count">{g.count ?? g.rows.length}</span>
                </button>
              )}
              {items.length > 0 && (
                <ul class="rows">{items.map((e) => p.render(e.item!, e.copy ? 'copy' : 'row'))}</ul>
              )}
            </section>
          );
        })}
        <div class="spacer" aria-hidden="true" style={{ height: `${span.after}px` }} />
      </div>
      {p.feed.dormant && p.feed.dormant.rows.length > 0 && (
        <DormantBlock
          dormant={p.feed.dormant}
          open={p.dormantOpen}
          onToggle={p.onDormant}
          render={(item) => p.render(item, 'dormant')}
        />
      )}
    </>
  );
}

// Stalled work stays out of the way until asked for.
function DormantBlock(p: {
  dormant: NonNullable<FeedResponse['dormant']>;
  open: boolean;
  onToggle: () => void;
  render: (item: Item) => preact.JSX.Element;
}) {
  const open = p.open;
  return (
    <section class="dormant">
      <p class="dormant-head">
        <span class="dormant-count">{t('rio.dormant.stalled', { count: p.dormant.stale_count })}</span>
        <span class="muted">{t('rio.dormant.stale')}</span>
        <button class="link dormant-toggle" aria-expanded={open} onClick={p.onToggle}>
          {t(open ? 'rio.dormant.hide' : 'rio.dormant.review')}
        </button>
      </p>
      {open && <ul class="rows">{p.dormant.rows.map(p.render)}</ul>}
    </section>
  );
}
