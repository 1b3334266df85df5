// The planner: the importance/urgency matrix with the tray of unclassified items, and the
// columns by family, with batch actions per quadrant and drag and drop between places.
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { listen } from '../bridge';
import { mensaje_de_error, type NativeError } from '../errors';
import type { Account, Item } from '../feed';
import {
  accountForKey, activeCount, chooseAccount, effectiveAccount, effectiveCompanies, saveChoices, storedChoices, type Choices,
} from '../filters';
import { addDays, isoDay, nextMonday, formatDay } from '../format';
import { currentLocale, has, t, useLocale } from '../i18n/state';
import { useDocumentKeys } from '../keys';
import { familyLabel, itemTitle, metaLine } from '../items';
import {
  actionRequest, closePlanner, listInstances, listPeople, openCapture, openSettings, plannerFeed, runAction, setImportance,
  setQuadrant, syncNow, type ActionName, type ActionRequest, type ParamsOf, type Person, type PlannerFeed, type PlannerRow,
} from '../native';
import { KEYS, write } from '../prefs';
import { TOAST_MS } from '../timings';
import { ConversationDialog, DecisionDialog, QuadrantDialog, SnoozeDialog, StageDialog } from '../panel/dialogs';
import { Dialog } from '../panel/Dialog';
import { FilterLine, FilterPopover } from '../panel/Filters';
import { accountOf } from '../panel/state';
import { localOffsetSecs } from '../panel/requests';
import { failureOf, failureOfCall } from '../panel/hold';
import {
  BATCH_ACTION, cardMain, cardSides, clampTrayWidth, DIGIT_PLACE, DRAG_TYPE, droppedUid, fold, nextImportance, planBatch,
  plannerTypes, QUADRANTS, ReloadGate, resultLine, ShowReads, TRAY_DEFAULT, TRAY_STEP, visiblePlannerRows,
  type CardSide, type Place, type Quadrant,
} from './logic';

type Open = { dialog: 'snooze' | 'quadrant' | 'stage' | 'assign' | 'conversation'; item: PlannerRow };
// The decision opens over whatever is open (the conversation it may come from), and closing it
// returns there.
type Decision = { item: PlannerRow; action: 'approve' | 'refuse' };

const GLYPH: Record<Quadrant, string> = { do: '!', schedule: '◷', delegate: '→', drop: '×' };

function storedWidth(): number {
  try {
    return clampTrayWidth(localStorage.getItem(KEYS.planAncho));
  } catch {
    return TRAY_DEFAULT;
  }
}

const VIEW = 'planificador';

function underPointerOrFocused(uid: string): boolean {
  const card = [...document.querySelectorAll<HTMLElement>('.planner .card')].find((el) => el.dataset.uid === uid);
  return !!card && (card.matches(':hover') || card.contains(document.activeElement));
}

const inTextField = (e: Event) => {
  const el = e.target as HTMLElement | null;
  return !!el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.isContentEditable);
};

export function Planner() {
  useLocale();
  const [feed, setFeed] = useState<PlannerFeed | null>(null);
  const [accounts, setAccounts] = useState<Account[]>([]);
  const [people, setPeople] = useState<Person[]>([]);
  const [tab, setTab] = useState<'matrix' | 'source'>('matrix');
  const [choices, setChoices] = useState<Choices>(() => storedChoices(VIEW));
  const [popover, setPopover] = useState(false);
  const [search, setSearch] = useState('');
  // The card under the pointer, else the one with the focus, is the marked one.
  const [hovered, setHovered] = useState<string | null>(null);
  const [focused, setFocused] = useState<string | null>(null);
  const marked = hovered ?? focused;
  const unmark = () => {
    setHovered(null);
    setFocused(null);
  };
  const [open, setOpen] = useState<Open | null>(null);
  const [decision, setDecision] = useState<Decision | null>(null);
  const [confirm, setConfirmState] = useState<Quadrant | null>(null);
  // The progress of a quadrant's batch; a card's own action shows none.
  const [progress, setProgress] = useState<{ quadrant: Quadrant; done: number; total: number } | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [result, setResult] = useState<string | null>(null);
  const [toast, setToast] = useState<string | null>(null);
  const [trayChoice, setTrayChoice] = useState<boolean | null>(null);
  const [width, setWidth] = useState(storedWidth);
  const [dragging, setDragging] = useState(false);
  const [target, setTarget] = useState<Place | null>(null);
  const [syncing, setSyncing] = useState(false);

  const latest = useRef(0);
  const reads = useRef(new ShowReads());
  const loadAccounts = useCallback(() => {
    listInstances().then((l) => setAccounts(Array.isArray(l) ? l.map(accountOf) : []), () => setAccounts([]));
  }, []);
  const load = useCallback(async (withAccounts = false) => {
    const round = ++latest.current;
    reads.current.read();
    if (withAccounts) loadAccounts();
    try {
      const answer = await plannerFeed(localOffsetSecs());
      if (round === latest.current) {
        setFeed(answer);
        setLoadError(null);
      }
    } catch (e) {
      // The previous rows stay, with the error above them.
      console.error('[planificador] no se pudo cargar:', e);
      if (round === latest.current) setLoadError(mensaje_de_error(e, t));
    }
    document.body.dataset.ready = '1';
  }, [loadAccounts]);
  const gate = useRef<ReloadGate | null>(null);
  if (!gate.current) gate.current = new ReloadGate(() => void load());

  // The open confirmation, also for a batch that ends after renders have moved on.
  const confirmRef = useRef<Quadrant | null>(null);
  const confirmOn = useRef(false);
  const setConfirm = (q: Quadrant | null) => {
    setConfirmState(q);
    confirmRef.current = q;
    if (confirmOn.current === (q !== null)) return;
    confirmOn.current = q !== null;
    gate.current!.set('confirm', q !== null);
  };

  useEffect(() => {
    // The page is made at start-up with the planner hidden: its rows (every open item) are read
    // and laid out only once it shows.
    if (document.visibilityState === 'visible') void load(true);
    listPeople().then((l) => setPeople(Array.isArray(l) ? l : []), () => setPeople([]));
    const offs = [
      // The accounts are read on every showing; the rows once, whichever sign of it comes first.
      listen('planner:shown', () => {
        if (reads.current.due()) void load(true);
        else loadAccounts();
      }),
      // A hidden planner reads nothing: it loads again when it shows.
      listen('sync:done', () => document.visibilityState === 'visible' && gate.current!.request()),
      listen('sync:hint', () => document.visibilityState === 'visible' && gate.current!.request()),
    ];
    const again = () => reads.current.due() && gate.current!.request();
    const away = () => reads.current.away();
    const visible = () => (document.visibilityState === 'visible' ? again() : away());
    window.addEventListener('focus', again);
    window.addEventListener('blur', away);
    document.addEventListener('visibilitychange', visible);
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
      offs.forEach((off) => off());
      window.removeEventListener('focus', again);
      window.removeEventListener('blur', away);
      document.removeEventListener('visibilitychange', visible);
      document.removeEventListener('dragover', refuse);
      document.removeEventListener('drop', refuse);
    };
  }, [load, loadAccounts]);

  const flash = (text: string) => {
    setToast(text);
    window.setTimeout(() => setToast((cur) => (cur === text ? null : cur)), TOAST_MS);
  };

  const account = effectiveAccount(choices.account, accounts);
  const companies = effectiveCompanies(choices.companies, account, feed?.companies ?? []);
  const effective: Choices = { ...choices, account, companies };
  const filterCount = activeCount(effective);
  const types = useMemo(() => plannerTypes(feed?.rows ?? [], choices.types), [feed, choices.types]);
  const rows = useMemo(
    () => visiblePlannerRows(feed?.rows ?? [], { account, companies, types: choices.types, search }),
    [feed, account, companies.join('\n'), choices.types, search],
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
  const byPlace = (p: Place) => rows.filter((r) => (r.quadrant ?? 'unclassified') === p);
  const unclassified = byPlace('unclassified');
  const trayOpen = trayChoice ?? unclassified.length > 0;

  // The reload waits for the mark to be stored; one held by a drag runs with it, once.
  const place = async (uid: string, where: Place) => {
    gate.current!.set('move', true);
    try {
      await setQuadrant(uid, where);
    } catch (e) {
      flash(mensaje_de_error(e, t));
    }
    gate.current!.request();
    gate.current!.set('move', false);
  };

  // One action over several rows, one request after another; what cannot be done from here is
  // left out and said. A quadrant's batch shows its progress and closes its own confirmation; a
  // card's action touches neither, so that it can run beside a batch.
  const runBatch = async <A extends ActionName>(
    list: PlannerRow[], action: A, params: ParamsOf<A>, options: { assignee?: Person; quadrant?: Quadrant } = {},
  ) => {
    const { assignee, quadrant } = options;
    const plan = planBatch(list, action, assignee ?? null);
    gate.current!.set('batch', true);
    setResult(null);
    let failed = 0;
    // The first failure's text, said as the panel's undo bar says it.
    let first: NativeError | undefined;
    const stamp = Date.now();
    if (quadrant) setProgress({ quadrant, done: 0, total: plan.send.length });
    for (const [i, row] of plan.send.entries()) {
      let failure: NativeError | undefined;
      try {
        const request: ActionRequest<A> = { opId: `plan-${stamp}-${i}`, uid: row.uid, action, params };
        failure = failureOf(await runAction(request));
      } catch (e) {
        failure = failureOfCall(e);
      }
      if (failure !== undefined) {
        failed++;
        first ??= failure;
      }
      if (quadrant) setProgress({ quadrant, done: i + 1, total: plan.send.length });
    }
    if (quadrant) {
      setProgress(null);
      if (confirmRef.current === quadrant) setConfirm(null);
    }
    void load();
    setResult(resultLine(t, failed, first === undefined ? null : mensaje_de_error(first, t), plan.leftOut));
    gate.current!.set('batch', false);
  };

  const cycleImportance = async (item: PlannerRow) => {
    try {
      await setImportance(item.uid, nextImportance(item.importance));
    } catch (e) {
      flash(mensaje_de_error(e, t));
    }
    gate.current!.request();
  };

  const openItem = (item: PlannerRow) => void runAction(actionRequest(item.uid, 'open', {})).catch(() => {});

  // A non-approval, or a refusal this surface cannot make, is decided in Odoo.
  const decide = (item: PlannerRow, action: 'approve' | 'refuse') => {
    if (item.kind !== 'approval' || (action === 'refuse' && !item.approval?.canRefuse)) return openItem(item);
    setDecision({ item, action });
  };

  const main = (item: PlannerRow) => {
    const m = cardMain(item, { t, has, locale: currentLocale() });
    if (m?.type === 'approve') return decide(item, 'approve');
    if (m?.type === 'open') return openItem(item);
    if (m?.type === 'done') void runBatch([item], 'done', {});
  };

  // Keys, as the page's own shortcuts.
  useDocumentKeys((e) => {
    // The popover owns the keys while it is open.
    if (popover) return;
    if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'w') {
      e.preventDefault();
      void closePlanner();
      return;
    }
    if ((e.ctrlKey || e.metaKey) && !e.altKey && !inTextField(e)) {
      const pick = accountForKey(e.key, chosen.current.account, accounts);
      if (pick === undefined) return;
      e.preventDefault();
      choose(chooseAccount(chosen.current, pick));
      return;
    }
    if (e.key === 'Escape') {
      if (decision) setDecision(null);
      else if (open) setOpen(null);
      else if (confirm) setConfirm(null);
      else unmark();
      return;
    }
    if (inTextField(e) || e.ctrlKey || e.metaKey || e.altKey || open || decision) return;
    const item = rows.find((r) => r.uid === marked);
    if (!item) return;
    // A card moved, or scrolled away, under a still pointer never saw the pointer leave.
    if (!underPointerOrFocused(item.uid)) {
      unmark();
      return;
    }
    const k = e.key.toLowerCase();
    if ((k === 'v' || k === 'x') && item.kind === 'approval') {
      decide(item, k === 'v' ? 'approve' : 'refuse');
    } else if (e.key in DIGIT_PLACE) {
      e.preventDefault();
      // The card leaves from under the pointer.
      unmark();
      void place(item.uid, DIGIT_PLACE[e.key]);
    }
  });

  const dropProps = (where: Place, base: string) => ({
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
  });

  const card = (item: PlannerRow, withQuadrant: boolean) => (
    <Card key={item.uid} item={item} marked={marked === item.uid} withQuadrant={withQuadrant}
      onHover={(on) => setHovered((cur) => (on ? item.uid : cur === item.uid ? null : cur))}
      onFocusChange={(on) => setFocused((cur) => (on ? item.uid : cur === item.uid ? null : cur))}
      onOpen={() => openItem(item)} onMain={() => main(item)}
      onImportance={() => void cycleImportance(item)}
      onSide={(dialog) => (dialog === 'refuse' ? decide(item, 'refuse') : setOpen({ dialog, item }))}
      onDragStart={() => { setDragging(true); gate.current!.set('drag', true); }}
      onDragEnd={() => { setDragging(false); setTarget(null); gate.current!.set('drag', false); }} />
  );

  const storeWidth = (w: number) => {
    const clamped = clampTrayWidth(w);
    setWidth(clamped);
    write(KEYS.planAncho, String(clamped));
  };

  const today = new Date();
  const busy = progress !== null;
  const firstLoad = feed === null;

  return (
    <div class={`planner${dragging ? ' dragging' : ''}`}>
      <header class="planner-head">
        <button class="primary" onClick={() => void openCapture()}>{t('panel.action.create')}</button>
        <div role="tablist">
          <button role="tab" aria-selected={tab === 'matrix'} onClick={() => setTab('matrix')}>{t('planner.tab.matrix')}</button>
          <button role="tab" aria-selected={tab === 'source'} onClick={() => setTab('source')}>{t('planner.tab.bySource')}</button>
        </div>
        <input type="search" class="planner-search" placeholder={t('planner.action.search')} aria-label={t('planner.action.search')}
          value={search} onInput={(e) => setSearch((e.target as HTMLInputElement).value)} />
        <button class="filter-button" aria-expanded={popover} onClick={() => setPopover(!popover)}>
          {filterCount ? t('filter.button.active', { count: filterCount }) : t('filter.button')}
          {filterCount > 0 && <span class="badge">{filterCount}</span>}
        </button>
        <button aria-busy={syncing} disabled={syncing}
          onClick={() => { setSyncing(true); syncNow().finally(() => { setSyncing(false); gate.current!.request(); }); }}>
          {t('panel.action.sync')}
        </button>
        <button onClick={() => void openSettings()}>{t('settings.title')}</button>
        <button aria-label={t('planner.action.close.hint')} onClick={() => void closePlanner()}>{t('planner.action.close')}</button>
      </header>
      {popover && (
        <FilterPopover accounts={accounts} companies={feed?.companies ?? []} types={types} choices={effective}
          onChange={choose} onClose={() => setPopover(false)} />
      )}
      {filterCount > 0 && (
        <FilterLine accounts={accounts} companies={feed?.companies ?? []} choices={effective}
          onOpen={() => setPopover(true)} onChange={choose} />
      )}
      {result && <p class="error batch-result" role="status">{result}</p>}
      {loadError && (
        <div class="load-error" role="alert">
          <p class="error">{loadError}</p>
          <button onClick={() => void load(true)}>{t('view.retry')}</button>
        </div>
      )}
      {firstLoad && !loadError && <p class="muted planner-loading" role="status">{t('view.loading')}</p>}
      {account && feed && !feed.rows.some((r) => r.instance === account) && (
        <div class="empty">
          <h2>{t('filter.instance.empty.title', { name: accounts.find((x) => x.instance === account)?.name ?? account })}</h2>
          <p>{t('filter.instance.empty.sub')}</p>
          <button onClick={() => choose(chooseAccount(effective, null))}>{t('filter.instance.empty.action')}</button>
        </div>
      )}
      {firstLoad ? null : tab === 'matrix' ? (
        <div class="matrix">
          {trayOpen ? (
            <aside style={{ width: `${width}px` }} {...dropProps('unclassified', 'tray')}>
              <header>
                <h2>{t('planner.tray.title')} <span class="count">{unclassified.length}</span></h2>
                <button onClick={() => setTrayChoice(false)}>{t('planner.tray.hide')}</button>
              </header>
              <p class="muted">{t('planner.tray.hint', { count: unclassified.length })}</p>
              <p class="muted">{t('planner.tray.keys')}</p>
              <div class="cards">{unclassified.map((r) => card(r, false))}</div>
              <Grip width={width} onLive={(w) => setWidth(clampTrayWidth(w))} onStore={storeWidth} />
            </aside>
          ) : (
            <button onClick={() => setTrayChoice(true)} {...dropProps('unclassified', 'tray-rail')}>
              <span class="count">{unclassified.length}</span> {t('planner.tray.show')}
            </button>
          )}
          <div class="grid">
            <span class="axis axis-urgent">{t('planner.axis.urgent')}</span>
            <span class="axis axis-not-urgent">{t('planner.axis.notUrgent')}</span>
            <span class="axis axis-important">{t('planner.axis.important')}</span>
            <span class="axis axis-not-important">{t('planner.axis.notImportant')}</span>
            {QUADRANTS.map((q) => {
              const list = byPlace(q);
              return (
                <section {...dropProps(q, `quadrant q-${q}`)}>
                  <header>
                    <span class="glyph" aria-hidden="true">{GLYPH[q]}</span>
                    <h2>{t(`planner.quadrant.${q}.title`)}</h2>
                    <span class="muted">{t(`planner.quadrant.${q}.sub`)}</span>
                    <span class="count">{list.length}</span>
                    {list.length > 0 && confirm !== q && (
                      <button class="batch" disabled={busy} onClick={() => setConfirm(q)}>{t(`planner.quadrant.${q}.action`)}</button>
                    )}
                  </header>
                  {confirm === q && (
                    <BatchConfirm quadrant={q} count={list.length} today={today} busy={busy}
                      people={people.filter((p) => list.some((r) => r.instance === p.instance))}
                      progress={progress?.quadrant === q ? progress : null}
                      onCancel={() => setConfirm(null)}
                      onRun={(params, assignee) => void runBatch(list, BATCH_ACTION[q], params, { assignee, quadrant: q })} />
                  )}
                  <div class="cards">
                    {list.length ? list.map((r) => card(r, false)) : <p class="muted">{t('planner.quadrant.empty')}</p>}
                  </div>
                </section>
              );
            })}
          </div>
        </div>
      ) : (
        <div class="columns">
          {(feed?.kinds ?? []).map((kind) => {
            const list = rows.filter((r) => r.kind === kind);
            return (
              <section class={`column k-${kind}`}>
                <header>
                  <h2>{has(`kind.${kind}`) ? t(`kind.${kind}`) : kind}</h2>
                  <span class="count">{list.length}</span>
                </header>
                <div class="cards">{list.map((r) => card(r, true))}</div>
              </section>
            );
          })}
        </div>
      )}
      {toast && <div class="toast" role="status" onClick={() => setToast(null)}>{toast}</div>}
      {open?.dialog === 'snooze' && (
        <SnoozeDialog item={open.item} today={today} onClose={() => setOpen(null)}
          onPick={(day) => { setOpen(null); void runBatch([open.item], 'snooze', { date: day }); }} />
      )}
      {open?.dialog === 'quadrant' && (
        <QuadrantDialog item={open.item} onClose={() => setOpen(null)} onPick={(q) => { setOpen(null); void place(open.item.uid, q as Place); }} />
      )}
      {open?.dialog === 'stage' && (
        <StageDialog item={open.item} onClose={() => setOpen(null)}
          onPick={(c) => {
            setOpen(null);
            if (c.kind === 'stage') void runBatch([open.item], 'stage', { stage_id: c.id });
            else void runBatch([open.item], 'priority', { priority: c.id });
          }} />
      )}
      {open?.dialog === 'assign' && (
        <PeopleDialog title={t('rio.row.assign.aria', { title: open.item.title })}
          people={people.filter((p) => p.instance === open.item.instance)} onClose={() => setOpen(null)}
          onPick={(p) => { setOpen(null); void runBatch([open.item], 'assign', { user_id: p.user_id }, { assignee: p }); }} />
      )}
      {open?.dialog === 'conversation' && (
        // Esc reaches the dialog holding the focus: with a decision over it, the decision goes first.
        <ConversationDialog item={open.item} onClose={() => (decision ? setDecision(null) : setOpen(null))}
          onDecide={(action) => decide(open.item, action)} />
      )}
      {decision && (
        <DecisionDialog item={decision.item} action={decision.action} onClose={() => setDecision(null)}
          onDone={(text) => { setDecision(null); setOpen(null); flash(text); void load(); }} />
      )}
    </div>
  );
}

type SideDialog = CardSide;

function Card(p: {
  item: PlannerRow; marked: boolean; withQuadrant: boolean;
  onHover: (on: boolean) => void; onFocusChange: (on: boolean) => void; onOpen: () => void; onMain: () => void; onSide: (d: SideDialog) => void; onImportance: () => void;
  onDragStart: () => void; onDragEnd: () => void;
}) {
  const item = p.item;
  const ctx = { t, has, locale: currentLocale(), now: new Date() };
  const m = cardMain(item, ctx);
  const side = cardSides(item, p.withQuadrant, ctx);
  const mainLabel = m === null ? null : m.type === 'approve' ? t('approval.action.approve') : m.type === 'open' ? m.label : t('planner.card.done');
  return (
    <article class={`card k-${item.kind}${p.marked ? ' marked' : ''}${item.importance === 'notimportant' ? ' lowered' : ''}`}
      tabIndex={0} draggable data-uid={item.uid}
      onMouseEnter={() => p.onHover(true)} onMouseLeave={() => p.onHover(false)}
      onFocus={() => p.onFocusChange(true)} onBlur={() => p.onFocusChange(false)} onDblClick={p.onOpen}
      onDragStart={(e) => {
        // Only our own type: a drop elsewhere gets no text or link to open.
        e.dataTransfer?.setData(DRAG_TYPE, item.uid);
        if (e.dataTransfer) e.dataTransfer.effectAllowed = 'move';
        p.onDragStart();
      }}
      onDragEnd={p.onDragEnd}>
      <span class="card-family muted">{familyLabel(item, ctx)}{item.monogram ? ` · ${item.monogram}` : ''}</span>
      <span class="card-title">{itemTitle(item, ctx)}</span>
      <span class="card-meta muted">{metaLine(item, ctx)}</span>
      <span class="card-buttons">
        <button class="icon-button" data-side="importance" aria-pressed={item.importance === 'important'}
          aria-label={t(IMPORTANCE_LABEL[nextImportance(item.importance)], { title: item.title })}
          data-tip={t(IMPORTANCE_LABEL[nextImportance(item.importance)], { title: item.title })}
          onClick={(e) => { e.stopPropagation(); p.onImportance(); }}>{item.importance === 'important' ? '★' : '☆'}</button>
        {side.map((d) => (
          <button class="icon-button" data-side={d} aria-label={t(SIDE_LABEL[d], { title: item.title })} data-tip={t(SIDE_LABEL[d], { title: item.title })}
            onClick={(e) => { e.stopPropagation(); p.onSide(d); }}>{SIDE_GLYPH[d]}</button>
        ))}
        {mainLabel && <button class="card-main" onClick={(e) => { e.stopPropagation(); p.onMain(); }}>{mainLabel}</button>}
      </span>
    </article>
  );
}

// Named by what a press does next.
const IMPORTANCE_LABEL = {
  important: 'importance.mark.important', notimportant: 'importance.mark.notImportant', unset: 'importance.mark.unset',
} as const;

const SIDE_LABEL: Record<SideDialog, string> = {
  quadrant: 'rio.row.quadrant.aria', snooze: 'rio.row.snooze.aria', stage: 'rio.row.stage.aria',
  assign: 'rio.row.assign.aria', refuse: 'approval.action.refuseAria', conversation: 'rio.row.note.aria',
};
const SIDE_GLYPH: Record<SideDialog, string> = { quadrant: '▦', snooze: '◷', stage: '⇅', assign: '→', refuse: '✕', conversation: '…' };

function BatchConfirm(p: {
  quadrant: Quadrant; count: number; today: Date; busy: boolean; people: Person[];
  progress: { done: number; total: number } | null;
  onCancel: () => void; onRun: (params: ParamsOf<ActionName>, assignee?: Person) => void;
}) {
  const label = t(`planner.quadrant.${p.quadrant}.action`);
  const locale = currentLocale();
  return (
    <div class="batch-confirm">
      {p.progress && <span class="muted">{t('planner.batch.running', { done: p.progress.done, total: p.progress.total })}</span>}
      {p.quadrant === 'schedule' && ([
        ['snooze.option.tomorrow', addDays(p.today, 1)],
        ['snooze.option.inThreeDays', addDays(p.today, 3)],
        ['snooze.option.nextWeek', nextMonday(p.today)],
      ] as [string, Date][]).map(([key, day]) => (
        <button class="choice" disabled={p.busy} onClick={() => p.onRun({ date: isoDay(day) })}>
          <span>{t(key)}</span><span class="muted">{formatDay(isoDay(day), locale)}</span>
        </button>
      ))}
      {p.quadrant === 'delegate' && (
        <div class="choices" role="group" aria-label={t('planner.batch.assignTo')}>
          <span class="muted">{t('planner.batch.assignTo')}</span>
          {p.people.map((x) => (
            <button class="choice" disabled={p.busy} onClick={() => p.onRun({ user_id: x.user_id }, x)}>
              <span>{x.name}</span><span class="muted">{x.monogram}</span>
            </button>
          ))}
        </div>
      )}
      {(p.quadrant === 'do' || p.quadrant === 'drop') && (
        <button class={p.quadrant === 'drop' ? 'danger' : 'primary'} disabled={p.busy} onClick={() => p.onRun({})}>
          {t('planner.batch.confirm', { action: label, count: p.count })}
        </button>
      )}
      <button disabled={p.busy} onClick={p.onCancel}>{t('planner.batch.cancel')}</button>
    </div>
  );
}

function PeopleDialog(p: { title: string; people: Person[]; onPick: (p: Person) => void; onClose: () => void }) {
  const [query, setQuery] = useState('');
  const shown = p.people.filter((x) => fold(`${x.name} ${x.monogram ?? ''}`).includes(fold(query.trim())));
  return (
    <Dialog title={p.title} onClose={p.onClose}>
      <input type="search" value={query} aria-label={t('capture.people.search')} placeholder={t('capture.people.search')}
        onInput={(e) => setQuery((e.target as HTMLInputElement).value)}
        onKeyDown={(e) => e.key === 'Enter' && shown.length > 0 && p.onPick(shown[0])} />
      <div class="choices">
        {shown.map((x) => <button class="choice" onClick={() => p.onPick(x)}><span>{x.name}</span><span class="muted">{x.monogram}</span></button>)}
        {!shown.length && <p class="muted">{t('capture.people.noMatch')}</p>}
      </div>
    </Dialog>
  );
}

// The tray's grip: dragging sets the width at grab plus the pointer's travel, stored on release;
// a double click gives the usual width; Left and Right change it by a step.
function Grip(p: { width: number; onLive: (w: number) => void; onStore: (w: number) => void }) {
  const start = useRef<{ x: number; width: number } | null>(null);
  return (
    <div class="tray-grip" role="separator" aria-orientation="vertical" tabIndex={0} aria-valuenow={p.width}
      aria-label={t('planner.tray.resize')} data-tip={t('planner.tray.resize')}
      onPointerDown={(e) => {
        start.current = { x: e.clientX, width: p.width };
        (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
      }}
      onPointerMove={(e) => start.current && p.onLive(start.current.width + e.clientX - start.current.x)}
      onPointerUp={(e) => {
        if (!start.current) return;
        p.onStore(start.current.width + e.clientX - start.current.x);
        start.current = null;
      }}
      onDblClick={() => p.onStore(TRAY_DEFAULT)}
      onKeyDown={(e) => {
        if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
          e.preventDefault();
          p.onStore(p.width + (e.key === 'ArrowRight' ? TRAY_STEP : -TRAY_STEP));
        }
      }} />
  );
}
