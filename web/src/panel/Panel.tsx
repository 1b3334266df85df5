// The panel: the layout of its regions over the hooks that hold its state, one hook per concern.
import { useRef } from 'preact/hooks';
import * as native from '../native';
import { mensaje_de_error } from '../errors';
import type { FeedResponse, Item } from '../feed';
import { activeCount, chooseAccount, PANEL_BASIC_TYPES, typeList } from '../filters';
import { currentLocale, has, t, useLocale } from '../i18n/state';
import { cappedLine } from '../items';
import { useToast } from '../toast';
import { Onboarding } from '../settings/Onboarding';
import { Settings } from '../settings/Settings';
import {
  AssignDialog,
  ConversationDialog,
  DecisionDialog,
  LostDialog,
  QuadrantDialog,
  SnoozeDialog,
  StageDialog,
} from './dialogs';
import { RiverBody, type RowPlace } from './River';
import { FollowView } from './FollowView';
import { lostParams, assignParams, snoozeParams, stageAction } from './requests';
import { shownImportance, withoutAmounts } from './state';
import { Row } from './Row';
import { FilterLine, FilterPopover, typeLabel } from './Filters';
import { NoticeLines, Toast, UndoBar } from './Notices';
import { heldMark } from './hold';
import { PaletteBody, PaletteQuery } from './PaletteBody';
import { Header } from './Header';
import { Footer } from './Footer';
import { hintLine, paletteRows, selectedRow } from './palette';
import { useDataAge, useRiver, useRiverLoads, useSyncNow } from './useRiver';
import { useFollowUp } from './useFollowUp';
import { useViewChoices } from './useViewChoices';
import { useSelection } from './useSelection';
import { useActionError, useUpdateOffer } from './useNotices';
import { useHold } from './useHold';
import { useRowActions } from './useRowActions';
import { useScreen } from './useScreen';
import { useRunningTimer } from './useTimer';
import { usePalette } from './usePalette';
import { usePanelKeys } from './usePanelKeys';
import type { Open } from './actions';
import type { View } from './state';

// The hooks are called in the order their effects must run: the follow-up state is asked for
// before the river, the river's listeners come before the later ones on the same events.
export function Panel() {
  useLocale();
  const filters = useViewChoices();
  const river = useRiver(filters.all.hoy);
  const follow = useFollowUp(filters.all.seguimiento, river.accounts);
  const { shown, inFollow } = follow;
  useRiverLoads(river, inFollow);
  const { feed } = river;
  const reload = () => {
    void river.load();
    if (inFollow) void follow.load();
  };
  const selection = useSelection();
  const { popover, setPopover } = filters;
  const { toast, flash, dismiss: dismissToast } = useToast();
  const { actionErrors, setActionError, failed, dismiss: dismissErrors } = useActionError();
  // The feed of the view on screen.
  const shownFeed: Pick<FeedResponse, 'groups' | 'dormant'> | null = inFollow ? follow.feed : feed;
  const { held, hold, landed, lastUndoable, undoLast } = useHold({
    feed,
    landingFeed: inFollow ? follow.feed : feed,
    openGroup: selection.openGroup,
    reload,
    flash,
    failed,
    away: () => river.loads.away(),
  });
  const actions = useRowActions({ hold, reload, flash, setActionError, failed });
  const { open, setOpen } = actions;
  const screen = useScreen();
  const update = useUpdateOffer();
  const old = useDataAge();
  const timer = useRunningTimer(screen.screen === 'river');
  const { syncing, syncNow } = useSyncNow(reload);
  const scroller = useRef<HTMLElement>(null);
  const now = new Date();
  const palette = usePalette({
    rows: paletteRows(shownFeed),
    now,
    timer,
    accounts: river.accounts,
    clearSelection: () => selection.select(null),
    flash,
    reload,
    openItem: (item) => void actions.act(item, 'open', {}),
    syncNow: () => void syncNow(),
  });

  const viewAccounts = inFollow ? follow.accounts : river.accounts;
  const { choices, chosen, effective, choose } = filters.of(
    shown,
    inFollow ? follow : river,
    inFollow ? follow.persons : [],
    () => selection.select(null),
  );
  const switchView = (v: View) => {
    if (v === shown) return;
    follow.setView(v);
    selection.select(null);
    selection.closeFolds();
    setPopover(false);
  };
  usePanelKeys({
    off: !!open || screen.screen !== 'river',
    actionError: actionErrors.length > 0,
    dismissError: dismissErrors,
    palette,
    popover,
    closePopover: () => setPopover(false),
    hold,
    timerRunning: !!timer?.uid,
    rows: () => selection.rows(shownFeed),
    colleague: inFollow,
    selection,
    row: actions.row,
    accounts: viewAccounts,
    chosen,
    choose,
  });

  const count = activeCount(effective);
  const types = typeList(
    PANEL_BASIC_TYPES,
    (inFollow ? follow.feed?.models : feed?.models) ?? [],
    choices.types,
  );
  const viewCompanies = (inFollow ? follow.feed?.companies : feed?.companies) ?? [];
  const personas = follow.personas;

  if (screen.screen === 'settings') {
    return (
      <div class="panel">
        <Settings
          edit={screen.editAccount}
          onClose={() => {
            screen.river();
            void river.load();
          }}
          onConnect={() => screen.onboarding('settings')}
        />
      </div>
    );
  }
  if (screen.screen === 'onboarding') {
    return (
      <div class="panel">
        <Onboarding
          onClose={screen.back}
          onDone={(message) => {
            screen.river();
            void river.load();
            if (message) flash(t(message.key, message.values));
          }}
        />
        <footer class="panel-foot">
          <button class="link foot-back" onClick={screen.back}>
            {t('panel.foot.back')}
          </button>
        </footer>
        <Toast text={toast} onDismiss={dismissToast} />
      </div>
    );
  }

  // A group's row may open its fold; a folded copy has none, and the dormant block lists its rows
  // without their folds.
  const renderRow = (item: Item, place: RowPlace = 'row') => {
    const colleagues = inFollow ? { personas } : undefined;
    const base = colleagues ? withoutAmounts(item) : item;
    return (
      <Row
        key={item.uid}
        item={{ ...base, importance: shownImportance(item, actions.importance) }}
        now={now}
        follow={colleagues}
        timer={timer?.uid === item.uid ? timer : undefined}
        foldedCopy={place === 'copy'}
        landed={landed === item.uid}
        fold={
          place === 'row' && item.folded?.length
            ? { open: selection.openFolds.has(item.uid), onToggle: () => selection.toggleFold(item.uid) }
            : undefined
        }
        selected={selection.selected === item.uid}
        onSelect={() => selection.select(item.uid)}
        onMain={() => actions.main(item)}
        onSide={(b) => actions.side(item, b)}
        onOpen={() => void actions.act(item, 'open', {})}
        held={heldMark(held, item.uid)}
      />
    );
  };
  const capped = feed?.capped ?? [];
  const riverProps = {
    scroller,
    account: effective.account,
    accounts: viewAccounts,
    folded: selection.folded,
    selected: selection.selected,
    openFolds: selection.openFolds,
    dormantOpen: selection.dormantOpen,
    onToggle: selection.toggleGroup,
    onDormant: selection.toggleDormant,
    onClearAccount: () => choose(chooseAccount(choices, null)),
    onConnect: () => screen.onboarding('river'),
    render: renderRow,
  };
  const feedError = inFollow ? follow.error : river.feedError;

  return (
    <div
      class="panel"
      onPointerEnter={() => river.loads.pointer(true)}
      onPointerLeave={() => river.loads.pointer(false)}
    >
      <Header
        view={shown}
        showSwitch={follow.on}
        onView={switchView}
        paletteOpen={palette.query !== null}
        syncing={syncing}
        undoTitle={lastUndoable ? lastUndoable.title : null}
        filterCount={count}
        popover={popover}
        query={
          palette.query === null ? null : (
            <PaletteQuery
              query={palette.query}
              inputRef={palette.input}
              count={palette.entries.length}
              at={palette.at}
              onQuery={palette.type}
              onMove={palette.move}
              onEnter={palette.enter}
              onClose={palette.close}
            />
          )
        }
        onCreate={() => void native.openCapture().catch((e) => flash(mensaje_de_error(e, t)))}
        onSearch={palette.toggle}
        onPlanner={() => void native.openPlanner().catch((e) => flash(mensaje_de_error(e, t)))}
        onSync={() => void syncNow()}
        onUndo={() => void undoLast()}
        onSettings={screen.settings}
        onFilters={() => setPopover(!popover)}
      />
      {popover && (
        <FilterPopover
          accounts={viewAccounts}
          companies={viewCompanies}
          types={types}
          choices={effective}
          persons={inFollow ? personas : undefined}
          onChange={choose}
          onClose={() => setPopover(false)}
        />
      )}
      {count > 0 && (
        <FilterLine
          accounts={viewAccounts}
          companies={viewCompanies}
          choices={effective}
          persons={inFollow ? personas : undefined}
          onOpen={() => setPopover(true)}
          onChange={choose}
        />
      )}
      <NoticeLines
        stale={river.stale || old}
        onStale={() => void (river.stale ? river.load() : syncNow())}
        update={update}
        feedError={feedError}
        actionErrors={actionErrors}
        onActionError={dismissErrors}
        toast={toast}
        onToast={dismissToast}
        health={river.health}
        onRenew={(instancia) => {
          native.abrirRenovacionKey(instancia).catch((e) => flash(mensaje_de_error(e, t)));
        }}
        onEditAccount={screen.editSettings}
        capped={
          !inFollow && capped.length > 0 && open?.dialog !== 'conversation'
            ? cappedLine({ t, has, locale: currentLocale() }, capped)
            : null
        }
      />
      {palette.query !== null ? (
        <PaletteBody
          query={palette.query}
          entries={palette.entries}
          at={palette.at}
          setAt={palette.setAt}
          error={palette.error}
          busy={palette.creating}
          onPick={palette.pick}
        />
      ) : inFollow ? (
        <main class="river follow" ref={scroller} data-rows={rowCount(follow.feed)}>
          {follow.feed && <FollowView {...riverProps} feed={follow.feed} kindLabel={typeLabel} />}
        </main>
      ) : (
        <main class="river" ref={scroller} data-rows={rowCount(feed)}>
          {feed && <RiverBody {...riverProps} feed={feed} />}
        </main>
      )}
      <p class="hint-line">
        {hintLine(t, palette.query !== null, selectedRow(shownFeed, selection.selected))}
      </p>
      <Footer
        accounts={river.accounts}
        onAccounts={screen.settings}
        onConnect={() => screen.onboarding('river')}
      />
      {held && <UndoBar held={held} onUndo={() => hold.undo()} onDismiss={() => hold.dismiss()} />}
      {open && (
        <OpenDialog
          open={open}
          today={now}
          actions={actions}
          onDecided={(text) => {
            setOpen(null);
            selection.select(null);
            flash(text);
            reload();
          }}
          onKept={(text) => {
            setOpen(null);
            flash(text);
          }}
        />
      )}
    </div>
  );
}

// The dialog open over the panel; each hands its choice back to the row's actions.
function OpenDialog(p: {
  open: Open;
  today: Date;
  actions: ReturnType<typeof useRowActions>;
  onDecided: (text: string) => void;
  onKept: (text: string) => void;
}) {
  const { open, actions } = p;
  const close = () => actions.setOpen(null);
  return (
    <>
      {open.dialog === 'snooze' && (
        <SnoozeDialog
          item={open.item}
          today={p.today}
          onClose={close}
          onPick={(day) =>
            actions.holdAction(
              open.item,
              'snooze',
              snoozeParams(day),
              open.item.actions ? 'rescheduled' : undefined,
            )
          }
        />
      )}
      {open.dialog === 'quadrant' && (
        <QuadrantDialog
          item={open.item}
          onClose={close}
          onPick={(q) => void actions.setQuadrant(open.item, q)}
        />
      )}
      {open.dialog === 'stage' && (
        <StageDialog
          item={open.item}
          onClose={close}
          onPick={(choice) => {
            const s = stageAction(choice);
            void (s.action === 'stage'
              ? actions.act(open.item, 'stage', s.params)
              : actions.act(open.item, 'priority', s.params));
          }}
        />
      )}
      {open.dialog === 'lost' && (
        <LostDialog
          item={open.item}
          onClose={close}
          onPick={(r) => actions.holdAction(open.item, 'lost', lostParams(r))}
        />
      )}
      {open.dialog === 'assign' && (
        <AssignDialog
          item={open.item}
          onClose={close}
          onPick={(id) => actions.holdAction(open.item, 'assign', assignParams(id))}
        />
      )}
      {open.dialog === 'conversation' && (
        <ConversationDialog
          item={open.item}
          onClose={close}
          onDecide={(action) => actions.setOpen({ dialog: 'decision', item: open.item, action })}
          onKept={p.onKept}
        />
      )}
      {open.dialog === 'decision' && (
        <DecisionDialog item={open.item} action={open.action} onClose={close} onDone={p.onDecided} />
      )}
    </>
  );
}

// The rows a feed shows, for the browser runs' waits; -1 before its first answer.
function rowCount(feed: Pick<FeedResponse, 'groups'> | null): number {
  return feed ? feed.groups.reduce((n, g) => n + g.rows.length, 0) : -1;
}
