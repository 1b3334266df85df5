// The planner: the importance/urgency matrix with the tray of unclassified items, and the
// columns by family, with batch actions per quadrant and drag and drop between places. The layout
// of its regions over the hooks that hold its state.
import { useRef, useState } from 'preact/hooks';
import { chooseAccount } from '../filters';
import { addDays, isoDay, nextMonday, formatDay } from '../format';
import { currentLocale, has, t, useLocale } from '../i18n/state';
import { familyLabel, itemTitle, metaLine } from '../items';
import {
  openCapture,
  openSettings,
  closePlanner,
  type ActionName,
  type ParamsOf,
  type Person,
  type PlannerRow,
} from '../native';
import { useToast } from '../toast';
import { syncAndTell } from '../syncAnswer';
import { mensaje_de_error } from '../errors';
import {
  ConversationDialog,
  DecisionDialog,
  QuadrantDialog,
  SnoozeDialog,
  StageDialog,
} from '../panel/dialogs';
import { Dialog } from '../panel/Dialog';
import { FilterLine, FilterPopover } from '../panel/Filters';
import {
  BATCH_ACTION,
  cardMain,
  cardSides,
  DRAG_TYPE,
  fold,
  nextImportance,
  peopleEmpty,
  QUADRANTS,
  TRAY_DEFAULT,
  TRAY_STEP,
  type CardSide,
  type Place,
  type Quadrant,
} from './logic';
import { usePlannerFeed } from './usePlannerFeed';
import { useBatch, useCardActions } from './usePlannerActions';
import { useDrop, useMarked, usePlannerFilters, useTray } from './usePlannerView';
import { usePlannerKeys } from './usePlannerKeys';

const GLYPH: Record<Quadrant, string> = { do: '!', schedule: '◷', delegate: '→', drop: '×' };

export function Planner() {
  useLocale();
  const { feed, accounts, people, peopleError, loadError, load, gate } = usePlannerFeed();
  const [tab, setTab] = useState<'matrix' | 'source'>('matrix');
  const mark = useMarked();
  const filters = usePlannerFilters(feed, accounts, mark.unmark);
  const { rows, effective, popover, setPopover } = filters;
  const { toast, flash, dismiss: dismissToast } = useToast();
  const batch = useBatch(gate, load);
  const { confirm, setConfirm, progress, busy, runBatch } = batch;
  const cards = useCardActions({ gate, flash, runBatch });
  const { open, setOpen, decision, setDecision, decide } = cards;
  const drop = useDrop(gate, cards.place, filters.visibleUids);
  const [syncing, setSyncing] = useState(false);
  usePlannerKeys({
    popover,
    dialog: !!open,
    closeDialog: () => setOpen(null),
    decision: !!decision,
    closeDecision: () => setDecision(null),
    confirm: !!confirm,
    closeConfirm: () => setConfirm(null),
    accounts,
    chosen: filters.chosen,
    choose: filters.choose,
    rows,
    marked: mark.marked,
    unmark: mark.unmark,
    decide,
    place: cards.place,
  });

  const byPlace = (p: Place) => rows.filter((r) => (r.quadrant ?? 'unclassified') === p);
  const unclassified = byPlace('unclassified');
  const tray = useTray(unclassified.length);

  const card = (item: PlannerRow, withQuadrant: boolean) => (
    <Card
      key={item.uid}
      item={item}
      marked={mark.marked === item.uid}
      withQuadrant={withQuadrant}
      onHover={(on) => mark.hover(item.uid, on)}
      onFocusChange={(on) => mark.focus(item.uid, on)}
      onOpen={() => cards.openItem(item)}
      onMain={() => cards.main(item)}
      onImportance={() => void cards.cycleImportance(item)}
      onSide={(dialog) => (dialog === 'refuse' ? decide(item, 'refuse') : setOpen({ dialog, item }))}
      onDragStart={drop.start}
      onDragEnd={drop.end}
    />
  );

  const today = new Date();
  const firstLoad = feed === null;

  return (
    <div class={`planner${drop.dragging ? ' dragging' : ''}`}>
      <header class="planner-head">
        <button class="primary" onClick={() => void openCapture()}>
          {t('panel.action.create')}
        </button>
        <div role="tablist">
          <button role="tab" aria-selected={tab === 'matrix'} onClick={() => setTab('matrix')}>
            {t('planner.tab.matrix')}
          </button>
          <button role="tab" aria-selected={tab === 'source'} onClick={() => setTab('source')}>
            {t('planner.tab.bySource')}
          </button>
        </div>
        <input
          type="search"
          class="planner-search"
          placeholder={t('planner.action.search')}
          aria-label={t('planner.action.search')}
          value={filters.search}
          onInput={(e) => filters.setSearch((e.target as HTMLInputElement).value)}
        />
        <button class="filter-button" aria-expanded={popover} onClick={() => setPopover(!popover)}>
          {filters.count ? t('filter.button.active', { count: filters.count }) : t('filter.button')}
          {filters.count > 0 && <span class="badge">{filters.count}</span>}
        </button>
        <button
          aria-busy={syncing}
          disabled={syncing}
          onClick={() => {
            setSyncing(true);
            syncAndTell(t)
              .then(
                (answer) => flash(answer.text),
                (e) => flash(mensaje_de_error(e, t)),
              )
              .finally(() => {
                setSyncing(false);
                gate.request();
              });
          }}
        >
          {t('panel.action.sync')}
        </button>
        <button onClick={() => void openSettings()}>{t('settings.title')}</button>
        <button aria-label={t('planner.action.close.hint')} onClick={() => void closePlanner()}>
          {t('planner.action.close')}
        </button>
      </header>
      {popover && (
        <FilterPopover
          accounts={accounts}
          companies={feed?.companies ?? []}
          types={filters.types}
          choices={effective}
          onChange={filters.choose}
          onClose={() => setPopover(false)}
        />
      )}
      {filters.count > 0 && (
        <FilterLine
          accounts={accounts}
          companies={feed?.companies ?? []}
          choices={effective}
          onOpen={() => setPopover(true)}
          onChange={filters.choose}
        />
      )}
      {batch.result && (
        <p class="error batch-result" role="status">
          {batch.result}
        </p>
      )}
      {loadError && (
        <div class="load-error" role="alert">
          <p class="error">{loadError}</p>
          <button onClick={() => void load(true)}>{t('view.retry')}</button>
        </div>
      )}
      {firstLoad && !loadError && (
        <p class="muted planner-loading" role="status">
          {t('view.loading')}
        </p>
      )}
      {effective.account && feed && !feed.rows.some((r) => r.instance === effective.account) && (
        <div class="empty">
          <h2>
            {t('filter.instance.empty.title', {
              name: accounts.find((x) => x.instance === effective.account)?.name ?? effective.account,
            })}
          </h2>
          <p>{t('filter.instance.empty.sub')}</p>
          <button onClick={() => filters.choose(chooseAccount(effective, null))}>
            {t('filter.instance.empty.action')}
          </button>
        </div>
      )}
      {firstLoad ? null : tab === 'matrix' ? (
        <div class="matrix">
          {tray.open ? (
            <aside style={{ width: `${tray.width}px` }} {...drop.props('unclassified', 'tray')}>
              <header>
                <h2>
                  {t('planner.tray.title')} <span class="count">{unclassified.length}</span>
                </h2>
                <button onClick={() => tray.show(false)}>{t('planner.tray.hide')}</button>
              </header>
              <p class="muted">{t('planner.tray.hint', { count: unclassified.length })}</p>
              <p class="muted">{t('planner.tray.keys')}</p>
              <div class="cards">{unclassified.map((r) => card(r, false))}</div>
              <Grip width={tray.width} onLive={tray.live} onStore={tray.store} />
            </aside>
          ) : (
            <button onClick={() => tray.show(true)} {...drop.props('unclassified', 'tray-rail')}>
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
                <section {...drop.props(q, `quadrant q-${q}`)}>
                  <header>
                    <span class="glyph" aria-hidden="true">
                      {GLYPH[q]}
                    </span>
                    <h2>{t(`planner.quadrant.${q}.title`)}</h2>
                    <span class="muted">{t(`planner.quadrant.${q}.sub`)}</span>
                    <span class="count">{list.length}</span>
                    {list.length > 0 && confirm !== q && (
                      <button class="batch" disabled={busy} onClick={() => setConfirm(q)}>
                        {t(`planner.quadrant.${q}.action`)}
                      </button>
                    )}
                  </header>
                  {confirm === q && (
                    <BatchConfirm
                      quadrant={q}
                      count={list.length}
                      today={today}
                      busy={busy}
                      people={people.filter((p) => list.some((r) => r.instance === p.instance))}
                      peopleError={peopleError}
                      progress={progress?.quadrant === q ? progress : null}
                      onCancel={() => setConfirm(null)}
                      onRun={(params, assignee) =>
                        void runBatch(list, BATCH_ACTION[q], params, { assignee, quadrant: q })
                      }
                    />
                  )}
                  <div class="cards">
                    {list.length ? (
                      list.map((r) => card(r, false))
                    ) : (
                      <p class="muted">{t('planner.quadrant.empty')}</p>
                    )}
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
      {toast && (
        <div class="toast" role="status" onClick={dismissToast}>
          {toast}
        </div>
      )}
      <CardDialogs
        today={today}
        people={people}
        peopleError={peopleError}
        cards={cards}
        runBatch={runBatch}
        load={load}
        flash={flash}
      />
    </div>
  );
}

// The dialogs open over the planner: a card's own, and the decision over whatever is open.
function CardDialogs(p: {
  today: Date;
  people: Person[];
  peopleError: string | null;
  cards: ReturnType<typeof useCardActions>;
  runBatch: ReturnType<typeof useBatch>['runBatch'];
  load: () => void;
  flash: (text: string) => void;
}) {
  const { open, setOpen, decision, setDecision, decide, place } = p.cards;
  const runBatch = p.runBatch;
  return (
    <>
      {open?.dialog === 'snooze' && (
        <SnoozeDialog
          item={open.item}
          today={p.today}
          onClose={() => setOpen(null)}
          onPick={(day) => {
            setOpen(null);
            void runBatch([open.item], 'snooze', { date: day });
          }}
        />
      )}
      {open?.dialog === 'quadrant' && (
        <QuadrantDialog
          item={open.item}
          onClose={() => setOpen(null)}
          onPick={(q) => {
            setOpen(null);
            void place(open.item.uid, q as Place);
          }}
        />
      )}
      {open?.dialog === 'stage' && (
        <StageDialog
          item={open.item}
          onClose={() => setOpen(null)}
          onPick={(c) => {
            setOpen(null);
            if (c.kind === 'stage') void runBatch([open.item], 'stage', { stage_id: c.id });
            else void runBatch([open.item], 'priority', { priority: c.id });
          }}
        />
      )}
      {open?.dialog === 'assign' && (
        <PeopleDialog
          title={t('rio.row.assign.aria', { title: open.item.title })}
          people={p.people.filter((x) => x.instance === open.item.instance)}
          error={p.peopleError}
          onClose={() => setOpen(null)}
          onPick={(x) => {
            setOpen(null);
            void runBatch([open.item], 'assign', { user_id: x.user_id }, { assignee: x });
          }}
        />
      )}
      {open?.dialog === 'conversation' && (
        // Esc reaches the dialog holding the focus: with a decision over it, the decision goes first.
        <ConversationDialog
          item={open.item}
          onClose={() => (decision ? setDecision(null) : setOpen(null))}
          onDecide={(action) => decide(open.item, action)}
          onKept={(text) => {
            setOpen(null);
            p.flash(text);
          }}
        />
      )}
      {decision && (
        <DecisionDialog
          item={decision.item}
          action={decision.action}
          onClose={() => setDecision(null)}
          onDone={(text) => {
            setDecision(null);
            setOpen(null);
            p.flash(text);
            void p.load();
          }}
        />
      )}
    </>
  );
}

type SideDialog = CardSide;

function Card(p: {
  item: PlannerRow;
  marked: boolean;
  withQuadrant: boolean;
  onHover: (on: boolean) => void;
  onFocusChange: (on: boolean) => void;
  onOpen: () => void;
  onMain: () => void;
  onSide: (d: SideDialog) => void;
  onImportance: () => void;
  onDragStart: () => void;
  onDragEnd: () => void;
}) {
  const item = p.item;
  const ctx = { t, has, locale: currentLocale(), now: new Date() };
  const m = cardMain(item, ctx);
  const side = cardSides(item, p.withQuadrant, ctx);
  const mainLabel =
    m === null
      ? null
      : m.type === 'approve'
        ? t('approval.action.approve')
        : m.type === 'open'
          ? m.label
          : t('planner.card.done');
  return (
    <article
      class={`card k-${item.kind}${p.marked ? ' marked' : ''}${item.importance === 'notimportant' ? ' lowered' : ''}`}
      tabIndex={0}
      draggable
      data-uid={item.uid}
      onMouseEnter={() => p.onHover(true)}
      onMouseLeave={() => p.onHover(false)}
      onFocus={() => p.onFocusChange(true)}
      onBlur={() => p.onFocusChange(false)}
      onDblClick={p.onOpen}
      onDragStart={(e) => {
        // Only our own type: a drop elsewhere gets no text or link to open.
        e.dataTransfer?.setData(DRAG_TYPE, item.uid);
        if (e.dataTransfer) e.dataTransfer.effectAllowed = 'move';
        p.onDragStart();
      }}
      onDragEnd={p.onDragEnd}
    >
      <span class="card-family muted">
        {familyLabel(item, ctx)}
        {item.monogram ? ` · ${item.monogram}` : ''}
      </span>
      <span class="card-title">{itemTitle(item, ctx)}</span>
      <span class="card-meta muted">{metaLine(item, ctx)}</span>
      <span class="card-buttons">
        <button
          class="icon-button"
          data-side="importance"
          aria-pressed={item.importance === 'important'}
          aria-label={t(IMPORTANCE_LABEL[nextImportance(item.importance)], { title: item.title })}
          data-tip={t(IMPORTANCE_LABEL[nextImportance(item.importance)], { title: item.title })}
          onClick={(e) => {
            e.stopPropagation();
            p.onImportance();
          }}
        >
          {item.importance === 'important' ? '★' : '☆'}
        </button>
        {side.map((d) => (
          <button
            class="icon-button"
            data-side={d}
            aria-label={t(SIDE_LABEL[d], { title: item.title })}
            data-tip={t(SIDE_LABEL[d], { title: item.title })}
            onClick={(e) => {
              e.stopPropagation();
              p.onSide(d);
            }}
          >
            {SIDE_GLYPH[d]}
          </button>
        ))}
        {mainLabel && (
          <button
            class="card-main"
            onClick={(e) => {
              e.stopPropagation();
              p.onMain();
            }}
          >
            {mainLabel}
          </button>
        )}
      </span>
    </article>
  );
}

// Named by what a press does next.
const IMPORTANCE_LABEL = {
  important: 'importance.mark.important',
  notimportant: 'importance.mark.notImportant',
  unset: 'importance.mark.unset',
} as const;

const SIDE_LABEL: Record<SideDialog, string> = {
  quadrant: 'rio.row.quadrant.aria',
  snooze: 'rio.row.snooze.aria',
  stage: 'rio.row.stage.aria',
  assign: 'rio.row.assign.aria',
  refuse: 'approval.action.refuseAria',
  conversation: 'rio.row.note.aria',
};
const SIDE_GLYPH: Record<SideDialog, string> = {
  quadrant: '▦',
  snooze: '◷',
  stage: '⇅',
  assign: '→',
  refuse: '✕',
  conversation: '…',
};

function BatchConfirm(p: {
  quadrant: Quadrant;
  count: number;
  today: Date;
  busy: boolean;
  people: Person[];
  peopleError: string | null;
  progress: { done: number; total: number } | null;
  onCancel: () => void;
  onRun: (params: ParamsOf<ActionName>, assignee?: Person) => void;
}) {
  const label = t(`planner.quadrant.${p.quadrant}.action`);
  const locale = currentLocale();
  return (
    <div class="batch-confirm">
      {p.progress && (
        <span class="muted">
          {t('planner.batch.running', { done: p.progress.done, total: p.progress.total })}
        </span>
      )}
      {p.quadrant === 'schedule' &&
        (
          [
            ['snooze.option.tomorrow', addDays(p.today, 1)],
            ['snooze.option.inThreeDays', addDays(p.today, 3)],
            ['snooze.option.nextWeek', nextMonday(p.today)],
          ] as [string, Date][]
        ).map(([key, day]) => (
          <button class="choice" disabled={p.busy} onClick={() => p.onRun({ date: isoDay(day) })}>
            <span>{t(key)}</span>
            <span class="muted">{formatDay(isoDay(day), locale)}</span>
          </button>
        ))}
      {p.quadrant === 'delegate' && (
        <div class="choices" role="group" aria-label={t('planner.batch.assignTo')}>
          <span class="muted">{t('planner.batch.assignTo')}</span>
          {p.people.map((x) => (
            <button class="choice" disabled={p.busy} onClick={() => p.onRun({ user_id: x.user_id }, x)}>
              <span>{x.name}</span>
              <span class="muted">{x.monogram}</span>
            </button>
          ))}
          <PeopleEmpty known={p.people.length} shown={p.people.length} error={p.peopleError} />
        </div>
      )}
      {(p.quadrant === 'do' || p.quadrant === 'drop') && (
        <button
          class={p.quadrant === 'drop' ? 'danger' : 'primary'}
          disabled={p.busy}
          onClick={() => p.onRun({})}
        >
          {t('planner.batch.confirm', { action: label, count: p.count })}
        </button>
      )}
      <button disabled={p.busy} onClick={p.onCancel}>
        {t('planner.batch.cancel')}
      </button>
    </div>
  );
}

function PeopleEmpty(p: { known: number; shown: number; error: string | null }) {
  const empty = peopleEmpty(p.known, p.shown, p.error);
  return empty && <p class="muted people-empty">{t(empty.key, empty.values)}</p>;
}

function PeopleDialog(p: {
  title: string;
  people: Person[];
  error: string | null;
  onPick: (p: Person) => void;
  onClose: () => void;
}) {
  const [query, setQuery] = useState('');
  const shown = p.people.filter((x) => fold(`${x.name} ${x.monogram ?? ''}`).includes(fold(query.trim())));
  return (
    <Dialog title={p.title} onClose={p.onClose}>
      <input
        type="search"
        value={query}
        aria-label={t('capture.people.search')}
        placeholder={t('capture.people.search')}
        onInput={(e) => setQuery((e.target as HTMLInputElement).value)}
        onKeyDown={(e) => e.key === 'Enter' && shown.length > 0 && p.onPick(shown[0])}
      />
      <div class="choices">
        {shown.map((x) => (
          <button class="choice" onClick={() => p.onPick(x)}>
            <span>{x.name}</span>
            <span class="muted">{x.monogram}</span>
          </button>
        ))}
        <PeopleEmpty known={p.people.length} shown={shown.length} error={p.error} />
      </div>
    </Dialog>
  );
}

// The tray's grip: dragging sets the width at grab plus the pointer's travel, stored on release;
// a double click gives the usual width; Left and Right change it by a step.
function Grip(p: { width: number; onLive: (w: number) => void; onStore: (w: number) => void }) {
  const start = useRef<{ x: number; width: number } | null>(null);
  return (
    <div
      class="tray-grip"
      role="separator"
      aria-orientation="vertical"
      tabIndex={0}
      aria-valuenow={p.width}
      aria-label={t('planner.tray.resize')}
      data-tip={t('planner.tray.resize')}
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
      }}
    />
  );
}
