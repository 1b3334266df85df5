// The panel's river: groups of rows from rio_feed, with the filter button, popover and line.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { AlarmClock, CalendarRange, Check, ChevronDown, ChevronRight, ExternalLink, Grid2x2, MessageSquare, Plus, RefreshCw, Search, Settings as SettingsIcon, Undo2, UserPlus, X, type LucideIcon } from 'lucide-preact';
import * as native from '../native';
import type { ActionName, ParamsOf } from '../native';
import { mensaje_de_error } from '../errors';
import type { Account, FeedResponse, Item } from '../feed';
import {
  activeCount, chooseAccount, companyKey, cycleAccount, digitAccount, effectiveAccount, effectiveCompanies,
  PANEL_BASIC_TYPES, saveChoices, storedChoices, typeList, type Choices,
} from '../filters';
import { currentLocale, has, t, useLocale } from '../i18n/state';
import { cappedLine, dueChip, doneRefusal, familyLabel, itemTitle, mainButton, metaLine, modelIcon, sideButtons, type SideButton } from '../items';
import { KEYS, readPlegados, write } from '../prefs';
import { TIMER_POLL_MS, TOAST_MS } from '../timings';
import { Onboarding } from '../settings/Onboarding';
import { Settings } from '../settings/Settings';
import { AssignDialog, ConversationDialog, DecisionDialog, LostDialog, QuadrantDialog, SnoozeDialog, StageDialog } from './dialogs';
import { offsets, visibleSpan } from './windowing';
import { headerMouseDown } from './drag';
import { assignParams, feedArgs, lostParams, snoozeParams, stageAction } from './requests';
import { coveredUids, heldText, HoldController, sendWhenLeaving, type Held, type HeldAction } from './hold';
import { moveSelection, rowKeyAction, type RowAction } from './keys';
import {
  ACTION_KEYS, accountsLabel, actionForShortcut, dataIsOld, elapsedText, hintLine, msUntilOld, paletteEntries, type PaletteEntry,
} from './palette';
import { buildRequest, parseLine } from '../capture/logic';

type Open =
  | { dialog: 'snooze' | 'quadrant' | 'stage' | 'lost' | 'assign' | 'conversation'; item: Item }
  | { dialog: 'decision'; item: Item; action: 'approve' | 'refuse' };

const VIEW = 'hoy';

type InstanceRecord = Pick<native.InstanceRecord, 'instance' | 'monogram' | 'color' | 'label' | 'company' | 'base_url'>;

export function accountOf(r: InstanceRecord): Account {
  const company = typeof r.company === 'string' ? r.company : (r.company as { name?: string } | null)?.name;
  const url = (r.base_url ?? '').replace(/^https?:\/\//, '');
  return { instance: r.instance, monogram: r.monogram ?? '', color: r.color ?? null, name: r.label || company || url };
}

export function Panel() {
  useLocale();
  const [feed, setFeed] = useState<FeedResponse | null>(null);
  const [feedError, setFeedError] = useState<string | null>(null);
  const [accounts, setAccounts] = useState<Account[]>([]);
  const [choices, setChoices] = useState<Choices>(() => storedChoices(VIEW));
  const [open, setOpen] = useState<Open | null>(null);
  const [toast, setToast] = useState<string | null>(null);
  const [rowError, setRowError] = useState<Record<string, string>>({});
  const [folded, setFolded] = useState<Record<string, boolean>>(readPlegados);
  const [popover, setPopover] = useState(false);
  const river = useRef<HTMLElement>(null);
  const [screen, setScreen] = useState<'river' | 'settings' | 'onboarding'>('river');
  const [onboardingFrom, setOnboardingFrom] = useState<'river' | 'settings'>('river');
  const [held, setHeld] = useState<Held | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  // Importance set from this panel, shown until the feed catches up.
  const [importance, setImportanceShown] = useState<Record<string, 'unset' | 'important' | 'notimportant'>>({});
  // What each row's importance was last set to here: quick presses build on each other, not on a
  // render or a feed that has not caught up yet.
  const importanceSet = useRef<Record<string, 'unset' | 'important' | 'notimportant'>>({});
  const importanceSent = useRef<Promise<unknown>>(Promise.resolve());
  const [lastUndoable, setLastUndoable] = useState<native.Undoable | null>(null);
  // The palette's query while it is open, its selected entry, and a failed creation's text.
  const [palette, setPalette] = useState<string | null>(null);
  const [paletteAt, setPaletteAt] = useState(0);
  const [paletteError, setPaletteError] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const paletteInput = useRef<HTMLInputElement>(null);
  const [timer, setTimer] = useState<native.TimerState | null>(null);
  const [syncing, setSyncing] = useState(false);
  const [update, setUpdate] = useState<native.UpdateAvailable | null>(() => native.latestUpdate());
  const [updating, setUpdating] = useState(false);
  const [updateError, setUpdateError] = useState<{ text: string; systemPackage: boolean } | null>(null);

  const account = effectiveAccount(choices.account, accounts);
  const companies = effectiveCompanies(choices.companies, account, feed?.companies ?? []);
  const effective: Choices = { ...choices, account, companies };

  // Answers can come back out of order (a filter changed while a load was under way): only the
  // latest load's answers are shown.
  const latest = useRef(0);
  // A background reload never moves rows under the pointer or the keyboard: its feed waits here,
  // behind the stale bar, until neither is on the panel.
  const parked = useRef<FeedResponse | null>(null);
  const pointerInside = useRef(false);
  const [stale, setStale] = useState(false);
  const [health, setHealth] = useState<native.Health | null>(null);
  // Followed through focus and blur: the shell hides the panel when its window loses the focus.
  const focused = useRef(document.hasFocus());
  const busyWithPanel = () => pointerInside.current || focused.current;
  const feedRef = useRef<FeedResponse | null>(null);
  feedRef.current = feed;
  const applyParked = useCallback(() => {
    if (!parked.current || busyWithPanel()) return;
    setFeed(parked.current);
    parked.current = null;
    setStale(false);
  }, []);

  const load = useCallback(async (background = false) => {
    const round = ++latest.current;
    try {
      const list = await native.listInstances();
      if (round !== latest.current) return;
      setAccounts(Array.isArray(list) ? list.map(accountOf) : []);
    } catch {
      if (round !== latest.current) return;
      setAccounts([]);
    }
    try {
      const response = await native.rioFeed(feedArgs(choices.types, account, companies, -new Date().getTimezoneOffset() * 60));
      if (round !== latest.current) return;
      setFeedError(null);
      // With no row on screen there is nothing to move: the first synced river shows at once.
      const shown = feedRef.current?.groups.some((g) => g.rows.length) ?? false;
      if (background && shown && busyWithPanel()) {
        parked.current = response;
        setStale(true);
        return;
      }
      parked.current = null;
      setStale(false);
      setFeed(response);
    } catch (e) {
      if (round !== latest.current) return;
      setFeedError(mensaje_de_error(e, t));
    } finally {
      // Asked after every feed, answered or not: a failing feed is when the notices matter most.
      native.instanceHealth().then(
        (h) => { if (round === latest.current) setHealth(h ?? null); },
        () => { if (round === latest.current) setHealth(null); },
      );
    }
  }, [choices.types.join(','), account, companies.join(',')]);

  useEffect(() => {
    void load();
  }, [load]);
  // The page counts as ready once the first feed answer (or its error) is on screen.
  // The shell logs the first frame that shows it: start-up is measured to there.
  useEffect(() => {
    if (!(feed || feedError) || document.body.dataset.ready === '1') return;
    document.body.dataset.ready = '1';
    requestAnimationFrame(() => requestAnimationFrame(() => native.panelPainted()));
  }, [feed, feedError]);
  useEffect(() => {
    const offs = (['panel:shown', 'sync:hint', 'follow:done'] as const).map((e) => native.on(e, () => void load()));
    // Hidden, it reads nothing: showing it loads again.
    offs.push(native.on('sync:done', () => document.visibilityState === 'visible' && void load(true)));
    return () => offs.forEach((off) => off());
  }, [load]);

  // What undo_last would revert, asked again after every feed and every sent action.
  const refreshUndoable = useCallback(() => {
    native.undoable().then((u) => setLastUndoable(u ?? null), () => setLastUndoable(null));
  }, []);
  useEffect(refreshUndoable, [feed]);

  const hold = useRef<HoldController>();
  if (!hold.current) {
    hold.current = new HoldController(native.runAction, native.newOpId, setHeld, undefined, (h, outcomes) => {
      if (h.state === 'failed' && h.failure !== undefined) {
        // A failure whose bar a newer hold took still reaches its rows.
        const text = mensaje_de_error(h.failure, t);
        setRowError((r) => ({ ...r, ...Object.fromEntries(h.uids.map((u) => [u, text])) }));
      }
      // Kept for later is not sent yet: say so, or the user believes Odoo has it.
      if (outcomes.some((o) => o.outcome === 'queued')) flashRef.current(t('panel.queued', { title: h.title }));
      if (outcomes.length) void loadRef.current();
      refreshUndoable();
    }, (reqs) => void native.holdAction(reqs).catch(() => {}));
  }
  const loadRef = useRef(load);
  loadRef.current = load;
  const flashRef = useRef((_: string) => {});
  // A hidden, closed or reloaded panel sends what it held at once: nothing is ever dropped. Only
  // losing the focus keeps the hold: the panel may still be on screen.
  useEffect(() => {
    const away = () => {
      focused.current = false;
      applyParked();
    };
    const focus = () => (focused.current = true);
    window.addEventListener('focus', focus);
    window.addEventListener('blur', away);
    const stop = sendWhenLeaving(hold.current!, { win: window, doc: document }, away);
    return () => {
      window.removeEventListener('blur', away);
      window.removeEventListener('focus', focus);
      stop();
    };
  }, []);

  const holdAction = (item: Item, action: HeldAction, params: Record<string, unknown>, label?: 'rescheduled') => {
    setOpen(null);
    setRowError((r) => ({ ...r, [item.uid]: '' }));
    hold.current!.hold({ uids: coveredUids(item, action), action, title: item.title, params, label });
  };

  const undoLast = async () => {
    try {
      const answer = await native.undoLast();
      if (answer.outcome !== 'applied') flash(answer.detail ? mensaje_de_error(answer.detail, t) : t('panel.undo.failed', { detail: '' }));
    } catch (e) {
      flash(mensaje_de_error(e, t));
    }
    void load();
    refreshUndoable();
  };

  // What was chosen last, ahead of the render: quick account keys build on each other.
  const chosen = useRef<Choices>({ ...choices, account });
  chosen.current = { ...choices, account };
  const choose = (next: Choices) => {
    chosen.current = next;
    setChoices(next);
    saveChoices(VIEW, next);
  };

  useEffect(() => native.on('panel:settings', () => setScreen('settings')), []);
  useEffect(() => native.onUpdateAvailable((u) => { setUpdate(u); setUpdateError(null); }), []);
  useEffect(() => {
    // A failed check is the updater's to log; it offers nothing.
    native.checkUpdate().then((u) => u && setUpdate((cur) => cur ?? u), () => {});
  }, []);
  // The time of the last "sync:done": data older than five minutes shows the stale bar too.
  const lastSync = useRef<number | null>(null);
  const [old, setOld] = useState(false);
  useEffect(() => {
    // One timeout for the moment the data turns old, not a poll: an idle panel stays asleep.
    let due: number | undefined;
    const check = () => {
      window.clearTimeout(due);
      const now = Date.now();
      setOld(dataIsOld(lastSync.current, now));
      const wait = msUntilOld(lastSync.current, now);
      if (wait !== null) due = window.setTimeout(check, wait);
    };
    const offs = [
      native.on('sync:done', () => {
        lastSync.current = Date.now();
        check();
      }),
      // A timeout runs late after a suspend: showing the panel looks again.
      native.on('panel:shown', check),
    ];
    return () => {
      offs.forEach((off) => off());
      window.clearTimeout(due);
    };
  }, []);
  // The running timer: asked when the river shows, on "timer:changed", and every second only while
  // one runs (its time counts on the row); with none running nothing is asked. A slow answer is
  // waited for, never asked for again on top of itself.
  useEffect(() => {
    if (screen !== 'river') return;
    let alive = true;
    let asking = false;
    let again = false;
    let every: number | undefined;
    const poll = (on: boolean) => {
      if (on && every === undefined) every = window.setInterval(tick, TIMER_POLL_MS);
      if (!on && every !== undefined) {
        window.clearInterval(every);
        every = undefined;
      }
    };
    const tick = () => {
      if (document.visibilityState === 'hidden') return poll(false);
      // A change heard while asking may not be in the answer on its way.
      if (asking) return void (again = true);
      asking = true;
      native.timerState().then((s) => (s?.uid ? s : null), () => null).then((s) => {
        asking = false;
        if (!alive) return;
        setTimer(s);
        poll(s !== null);
        if (again) {
          again = false;
          tick();
        }
      });
    };
    tick();
    const offs = [native.on('timer:changed', tick), native.on('panel:shown', tick)];
    const shown = () => document.visibilityState === 'visible' && tick();
    document.addEventListener('visibilitychange', shown);
    return () => {
      alive = false;
      poll(false);
      offs.forEach((off) => off());
      document.removeEventListener('visibilitychange', shown);
    };
  }, [screen]);
  useEffect(() => {
    if (palette !== null) paletteInput.current?.focus();
  }, [palette !== null]);

  const openPalette = (query: string) => {
    setPalette(query);
    setPaletteAt(0);
    setPaletteError(null);
  };
  const closePalette = () => {
    setPalette(null);
    setPaletteError(null);
    setSelected(null);
  };

  const syncNow = async () => {
    setSyncing(true);
    try {
      await native.syncNow();
    } catch {
      // A failing source shows in the health notices after the reload.
    } finally {
      setSyncing(false);
    }
    void load();
  };

  // The same request rules as the capture line: the parsed kind gives way to the chosen one, the
  // project hint only filters names, ids go only to their own account.
  const createFromPalette = async (kind: 'task' | 'ticket', query: string) => {
    setCreating(true);
    setPaletteError(null);
    try {
      const [parse, projects, defaultMonogram] = await Promise.all([
        parseLine(query, native.parseCapture),
        native.listProjects().then((l) => (Array.isArray(l) ? l : []), () => []),
        native.defaultInstance().then((m) => (typeof m === 'string' ? m : null), () => null),
      ]);
      const req = buildRequest({
        parse, choices: { kind }, defaultMonogram, projects,
        accounts: accounts.map((a) => ({ instance: a.instance, monogram: a.monogram })),
      });
      await native.createItem(req);
      closePalette();
      flash(t('command.create.done', { title: req.title }));
      void load();
    } catch (e) {
      // The query stays: nothing typed is lost.
      setPaletteError(mensaje_de_error(e, t));
    } finally {
      setCreating(false);
    }
  };

  const installUpdate = async () => {
    setUpdating(true);
    setUpdateError(null);
    try {
      await native.installUpdate();
      setUpdate(null);
    } catch (e) {
      const systemPackage = native.isSystemPackage(e);
      setUpdateError({ text: t(systemPackage ? 'update.systemPackage' : 'update.failed'), systemPackage });
    } finally {
      setUpdating(false);
    }
  };

  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (open || screen !== 'river') return;
      if (e.key === 'Escape') {
        if (palette !== null) closePalette();
        else if (popover) setPopover(false);
        else {
          void hold.current!.flush();
          native.closePanel();
        }
        return;
      }
      // The popover owns the keys while it is open.
      if (popover) return;
      if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === 'k') {
        e.preventDefault();
        if (palette === null) openPalette('');
        else closePalette();
        return;
      }
      if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey) {
        const action = actionForShortcut(e.key, !!timer?.uid);
        if (action) {
          e.preventDefault();
          pick({ type: 'action', action });
          return;
        }
      }
      // The palette's field takes its own keys.
      if (palette !== null) return;
      const inField = (e.target as Element | null)?.closest?.('input, textarea, select, [contenteditable]');
      if (!(e.ctrlKey || e.metaKey || e.altKey) && !inField) {
        const rows = visibleRows();
        if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
          e.preventDefault();
          const at = moveSelection(selected ? rows.findIndex((r) => r.uid === selected) : null, rows.length, e.key === 'ArrowDown' ? 1 : -1);
          const uid = at === null ? null : rows[at].uid;
          setSelected(uid);
          if (uid) document.querySelector(`.row[data-uid="${CSS.escape(uid)}"]`)?.scrollIntoView({ block: 'nearest' });
          return;
        }
        const item = rows.find((r) => r.uid === selected);
        const action = item ? rowKeyAction(item, e.key) : null;
        if (item && action) {
          e.preventDefault();
          rowAction(item, action);
        } else if (e.key.length === 1 && e.key.trim()) {
          e.preventDefault();
          openPalette(e.key);
        }
        return;
      }
      if (!(e.ctrlKey || e.metaKey)) return;
      if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
        if (accounts.length < 2) return;
        e.preventDefault();
        const last = effectiveAccount(chosen.current.account, accounts);
        choose(chooseAccount(chosen.current, cycleAccount(last, accounts, e.key === 'ArrowRight' ? 1 : -1)));
      } else if (/^[0-9]$/.test(e.key)) {
        const pick = digitAccount(Number(e.key), accounts);
        if (pick === undefined) return;
        e.preventDefault();
        choose(chooseAccount(chosen.current, pick));
      }
    };
    document.addEventListener('keydown', key);
    return () => document.removeEventListener('keydown', key);
  });

  const flash = (text: string) => {
    setToast(text);
    window.setTimeout(() => setToast((cur) => (cur === text ? null : cur)), TOAST_MS);
  };
  flashRef.current = flash;

  const rowFailure = (item: Item, e: unknown) => setRowError((r) => ({ ...r, [item.uid]: mensaje_de_error(e, t) }));

  const act = async <A extends ActionName>(item: Item, action: A, params: ParamsOf<A>) => {
    setOpen(null);
    setRowError((r) => ({ ...r, [item.uid]: '' }));
    try {
      const answer = await native.runAction(native.actionRequest(item.uid, action, params));
      if (answer.outcome !== 'queued' && !native.settled(answer.outcome)) {
        rowFailure(item, answer.detail ?? answer.outcome);
        return;
      }
      if (answer.outcome === 'queued') flash(t('panel.queued', { title: item.title }));
      void load();
    } catch (e) {
      rowFailure(item, e);
    }
  };

  const setQuadrant = async (item: Item, quadrant: string) => {
    setOpen(null);
    try {
      await native.setQuadrant(item.uid, quadrant);
      void load();
    } catch (e) {
      rowFailure(item, e);
    }
  };

  // The rows on screen, in order: folded groups left out.
  const visibleRows = (): Item[] =>
    (feed?.groups ?? []).flatMap((g) => ((folded[g.key] ?? g.collapsed) ? [] : g.rows));

  const cycleImportance = async (item: Item) => {
    const now = importanceSet.current[item.uid] ?? item.importance ?? 'unset';
    const next = now === 'unset' ? 'important' : now === 'important' ? 'notimportant' : 'unset';
    importanceSet.current = { ...importanceSet.current, [item.uid]: next };
    setImportanceShown((shown) => ({ ...shown, [item.uid]: next }));
    // One after the other: quick presses sent side by side can land out of order, and the last
    // one to land is what stays.
    const sent = importanceSent.current.then(() => native.setImportance(item.uid, next));
    importanceSent.current = sent.catch(() => {});
    try {
      await sent;
      void load();
    } catch (e) {
      rowFailure(item, e);
    }
  };

  const rowAction = (item: Item, action: RowAction) => {
    switch (action) {
      case 'done':
        if (item.decideInOdoo) return rowFailure(item, t(item.decideInOdoo === 'sign' ? 'rio.decide.done.sign' : 'rio.decide.done.approve'));
        if (item.actions?.length && !item.actions.includes('done')) return flash(doneRefusal(item, { t, locale: currentLocale() }));
        return holdAction(item, 'done', {});
      case 'won': return holdAction(item, 'won', {});
      case 'approve': case 'refuse':
        if (item.kind !== 'approval' || (action === 'refuse' && !item.approval?.canRefuse)) return void act(item, 'open', {});
        return setOpen({ dialog: 'decision', item, action });
      case 'lost': return setOpen({ dialog: 'lost', item });
      // A reply needs its text: the conversation takes it.
      case 'note': case 'reply': return setOpen({ dialog: 'conversation', item });
      case 'snooze': return setOpen({ dialog: 'snooze', item });
      case 'stage': return setOpen({ dialog: 'stage', item });
      case 'assign': return setOpen({ dialog: 'assign', item });
      case 'importance': return void cycleImportance(item);
      case 'timer':
        return void native.toggleTimer(item.uid, item.title).then(() => void load(), (e) => rowFailure(item, e));
      default: return void act(item, action, {});
    }
  };

  const side = (item: Item, b: SideButton) => {
    switch (b) {
      case 'quadrant': return setOpen({ dialog: 'quadrant', item });
      case 'snooze': case 'reschedule': return setOpen({ dialog: 'snooze', item });
      case 'assign': return setOpen({ dialog: 'assign', item });
      case 'refuse': return setOpen({ dialog: 'decision', item, action: 'refuse' });
      case 'lost': return setOpen({ dialog: 'lost', item });
      case 'conversation': return setOpen({ dialog: 'conversation', item });
      case 'refuseInOdoo': case 'openInOdoo': return void act(item, 'open', {});
    }
  };

  const main = (item: Item) => {
    const m = mainButton(item, { t, has, locale: currentLocale() });
    switch (m.type) {
      case 'approve': return setOpen({ dialog: 'decision', item, action: 'approve' });
      case 'won': return holdAction(item, 'won', {});
      case 'start': return void act(item, 'start', {});
      case 'complete': return hold.current!.isHeld(item.uid) ? void hold.current!.undo() : holdAction(item, 'done', {});
      case 'inOdoo': case 'decideInOdoo': return void act(item, 'open', {});
      default: return flash(doneRefusal(item, { t, locale: currentLocale() }));
    }
  };

  const count = activeCount(effective);
  const types = typeList(PANEL_BASIC_TYPES, feed?.models ?? [], choices.types);
  const now = new Date();

  const allRows = [...(feed?.groups ?? []).flatMap((g) => g.rows), ...(feed?.dormant?.rows ?? [])];
  const ctx = { t, has, locale: currentLocale(), now };
  const entries = palette === null ? []
    : paletteEntries(palette, allRows, (item) => [item.title, item.monogram ?? '', metaLine(item, ctx)], !!timer?.uid);
  const pick = (entry: PaletteEntry) => {
    if (creating) return;
    if (entry.type === 'create') return void createFromPalette(entry.kind, palette ?? '');
    closePalette();
    if (entry.type === 'match') return void act(entry.item, 'open', {});
    if (entry.action === 'sync') return void syncNow();
    if (entry.action === 'planner') return void native.openPlanner().catch((e) => flash(mensaje_de_error(e, t)));
    if (timer?.uid) void native.toggleTimer(timer.uid, timer.title ?? '').then(() => void load(), (e) => flash(mensaje_de_error(e, t)));
  };
  const selectedItem = allRows.find((r) => r.uid === selected) ?? null;

  if (screen === 'settings') {
    return (
      <div class="panel">
        <Settings onClose={() => { setScreen('river'); void load(); }}
          onConnect={() => { setOnboardingFrom('settings'); setScreen('onboarding'); }} />
      </div>
    );
  }
  if (screen === 'onboarding') {
    return (
      <div class="panel">
        <Onboarding onClose={() => setScreen(onboardingFrom)}
          onDone={(message) => { setScreen('river'); void load(); if (message) flash(t(message.key, message.values)); }} />
        <footer class="panel-foot">
          <button class="link foot-back" onClick={() => setScreen(onboardingFrom)}>{t('panel.foot.back')}</button>
        </footer>
        {toast && <div class="toast" role="status">{toast}</div>}
      </div>
    );
  }

  return (
    <div class="panel"
      onPointerEnter={() => (pointerInside.current = true)}
      onPointerLeave={() => {
        pointerInside.current = false;
        applyParked();
      }}>
      <header class="panel-head" onMouseDown={headerMouseDown}>
        {palette === null ? <h1>{t('panel.title.today')}</h1> : (
          <input class="palette-query" ref={paletteInput} value={palette} role="combobox" aria-expanded="true"
            aria-controls="palette-list" aria-activedescendant={entries.length ? `palette-${paletteAt}` : undefined}
            aria-label={t('panel.action.search')}
            onInput={(e) => {
              const value = (e.target as HTMLInputElement).value;
              if (value === '') return closePalette();
              setPalette(value);
              setPaletteAt(0);
              setPaletteError(null);
            }}
            onKeyDown={(e) => {
              if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
                e.preventDefault();
                setPaletteAt((i) => moveSelection(i, entries.length, e.key === 'ArrowDown' ? 1 : -1) ?? 0);
              } else if (e.key === 'Enter') {
                e.preventDefault();
                const entry = entries[paletteAt];
                if (entry) pick(entry);
              } else if (e.key === 'Backspace' && palette === '') {
                closePalette();
              }
            }} />
        )}
        <div class="head-buttons">
          <button class="icon-button new-task" aria-label={t('panel.action.create')} data-tip={t('panel.action.create')}
            onClick={() => void native.openCapture().catch((e) => flash(mensaje_de_error(e, t)))}><Plus size={18} aria-hidden="true" /></button>
          <button class="icon-button search" aria-label={t('panel.action.search')} data-tip={t('panel.action.search')} aria-pressed={palette !== null}
            onClick={() => (palette === null ? openPalette('') : closePalette())}><Search size={18} aria-hidden="true" /></button>
          <button class="icon-button plan" aria-label={t('panel.action.planner')} data-tip={t('panel.action.planner')}
            onClick={() => void native.openPlanner().catch((e) => flash(mensaje_de_error(e, t)))}><CalendarRange size={18} aria-hidden="true" /></button>
          <button class="icon-button sync" aria-label={t('panel.action.sync')} data-tip={t('panel.action.sync')} disabled={syncing}
            onClick={() => void syncNow()}><RefreshCw size={18} aria-hidden="true" /></button>
          {lastUndoable && (
            <button class="icon-button undo-last" aria-label={t('panel.action.undoLast', { title: lastUndoable.title })}
              data-tip={t('panel.action.undoLast', { title: lastUndoable.title })} onClick={() => void undoLast()}><Undo2 size={18} aria-hidden="true" /></button>
          )}
          <button class="icon-button open-settings" aria-label={t('settings.title')} data-tip={t('settings.title')}
            onClick={() => setScreen('settings')}><SettingsIcon size={18} aria-hidden="true" /></button>
          <button class="filter-button" aria-expanded={popover} onClick={() => setPopover(!popover)}>
            {count ? t('filter.button.active', { count }) : t('filter.button')}
            {count > 0 && <span class="badge">{count}</span>}
          </button>
        </div>
      </header>
      {popover && (
        <FilterPopover accounts={accounts} companies={feed?.companies ?? []} types={types} choices={effective}
          onChange={choose} onClose={() => setPopover(false)} />
      )}
      {count > 0 && (
        <FilterLine accounts={accounts} companies={feed?.companies ?? []} choices={effective}
          onOpen={() => setPopover(true)} onChange={choose} />
      )}
      {(stale || old) && (
        <button class="stale-bar" data-tip={t('panel.stale.tooltip')} aria-label={t('panel.stale.tooltip')}
          onClick={() => void (stale ? load() : syncNow())}>{t('panel.action.sync')}</button>
      )}
      {update && (
        <div class="update-banner" role="status">
          <span class="update-text">{t('update.available', { version: update.version })}</span>
          {!updateError?.systemPackage && (
            <button class="primary update-install" disabled={updating} onClick={() => void installUpdate()}>
              {updating ? t('update.installing') : t('update.install')}
            </button>
          )}
          <button class="link update-later" onClick={() => setUpdate(null)}>{t('update.later')}</button>
          {updateError && <p class={`error update-error${updateError.systemPackage ? ' system-package' : ''}`}>{updateError.text}</p>}
        </div>
      )}
      {palette !== null ? (
        <PaletteBody query={palette} entries={entries} at={paletteAt} setAt={setPaletteAt} error={paletteError} busy={creating} onPick={pick} />
      ) : (
      <main class="river" ref={river} data-rows={feed ? feed.groups.reduce((n, g) => n + g.rows.length, 0) : -1}>
        {feedError && <p class="error">{feedError}</p>}
        {health && <HealthNotices health={health} onRenew={(instancia) => {
          native.abrirRenovacionKey(instancia).catch((e) => flash(mensaje_de_error(e, t)));
        }} />}
        {feed && <RiverBody feed={feed} scroller={river} account={account} accounts={accounts} folded={folded} setFolded={(f) => { setFolded(f); write(KEYS.plegados, JSON.stringify(f)); }}
          onClearAccount={() => choose(chooseAccount(choices, null))}
          onConnect={() => { setOnboardingFrom('river'); setScreen('onboarding'); }}
          render={(item) => (
            <Row key={item.uid} item={importance[item.uid] ? { ...item, importance: importance[item.uid] } : item} now={now}
              timer={timer?.uid === item.uid ? timer : undefined}
              error={rowError[item.uid]} selected={selected === item.uid} onSelect={() => setSelected(item.uid)}
              onMain={() => main(item)} onSide={(b) => side(item, b)}
              held={held && held.state !== 'failed' && held.uids.includes(item.uid) ? (held.action === 'snooze' ? 'moving' : 'done') : undefined} />
          )} />}
      </main>
      )}
      {(palette !== null || allRows.length > 0) && <p class="hint-line">{hintLine(t, palette !== null, selectedItem)}</p>}
      <footer class="panel-foot">
        {accounts.length ? (
          <button class="link foot-accounts" onClick={() => setScreen('settings')}>{t('panel.foot.accounts', { instances: accountsLabel(accounts) })}</button>
        ) : (
          <button class="link connect-first" onClick={() => { setOnboardingFrom('river'); setScreen('onboarding'); }}>{t('panel.foot.connect')}</button>
        )}
        <span class="foot-keys">
          {accounts.length >= 2 && <span><kbd>Ctrl+←→</kbd> {t('filter.instance.hint')}</span>}
          <span><kbd>Ctrl+K</kbd> {t('panel.foot.search')}</span>
        </span>
      </footer>
      {held && <UndoBar held={held} onUndo={() => hold.current!.undo()} onDismiss={() => hold.current!.dismiss()} />}
      {toast && <div class="toast" role="status">{toast}</div>}
      {open?.dialog === 'snooze' && <SnoozeDialog item={open.item} today={now} onClose={() => setOpen(null)} onPick={(day) => holdAction(open.item, 'snooze', snoozeParams(day), open.item.actions ? 'rescheduled' : undefined)} />}
      {open?.dialog === 'quadrant' && <QuadrantDialog item={open.item} onClose={() => setOpen(null)} onPick={(q) => setQuadrant(open.item, q)} />}
      {open?.dialog === 'stage' && <StageDialog item={open.item} onClose={() => setOpen(null)} onPick={(choice) => { const s = stageAction(choice); void (s.action === 'stage' ? act(open.item, 'stage', s.params) : act(open.item, 'priority', s.params)); }} />}
      {open?.dialog === 'lost' && <LostDialog item={open.item} onClose={() => setOpen(null)} onPick={(r) => holdAction(open.item, 'lost', lostParams(r))} />}
      {open?.dialog === 'assign' && <AssignDialog item={open.item} onClose={() => setOpen(null)} onPick={(id) => holdAction(open.item, 'assign', assignParams(id))} />}
      {open?.dialog === 'conversation' && (
        <ConversationDialog item={open.item} onClose={() => setOpen(null)} onDecide={(action) => setOpen({ dialog: 'decision', item: open.item, action })} />
      )}
      {open?.dialog === 'decision' && (
        <DecisionDialog item={open.item} action={open.action} onClose={() => setOpen(null)}
          onDone={(text) => { setOpen(null); flash(text); void load(); }} />
      )}
    </div>
  );
}

export function typeLabel(key: string): string {
  if (has(`kind.${key}`) && PANEL_BASIC_TYPES.includes(key)) return t(`kind.${key}`);
  return has(`source.${key}`) ? t(`source.${key}`) : key;
}

type Group = FeedResponse['groups'][number];
// One entry of the river's flat list: a group's header, or one of its rows.
type Entry = { key: string; group: Group; item?: Item };

// Heights assumed for entries not yet shown; the shown ones are measured.
const HEAD_HEIGHT = 28;
const ROW_HEIGHT = 50;
const OVERSCAN = 8;
// Until the scroller has been laid out, render as if it were a panel's height.
const FIRST_VIEWPORT = 800;

function RiverBody(p: {
  feed: FeedResponse; scroller: preact.RefObject<HTMLElement>; account: string | null; accounts: Account[];
  folded: Record<string, boolean>; setFolded: (f: Record<string, boolean>) => void; onClearAccount: () => void;
  onConnect: () => void; render: (item: Item) => preact.JSX.Element;
}) {
  const list = useRef<HTMLDivElement>(null);
  const heights = useRef(new Map<string, number>());
  const [view, setView] = useState({ top: 0, height: 0 });
  const [measured, setMeasured] = useState(0);

  const entries = useMemo(() => {
    const out: Entry[] = [];
    for (const g of p.feed.groups) {
      out.push({ key: `h:${g.key}`, group: g });
      if (!(p.folded[g.key] ?? g.collapsed)) for (const item of g.rows) out.push({ key: `r:${item.uid}`, group: g, item });
    }
    return out;
  }, [p.feed, p.folded]);
  const offs = useMemo(
    () => offsets(entries.map((e) => heights.current.get(e.key) ?? (e.item ? ROW_HEIGHT : HEAD_HEIGHT))),
    [entries, measured],
  );
  const span = visibleSpan(offs, view.top, view.height || FIRST_VIEWPORT, OVERSCAN);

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
    const resize = new ResizeObserver(place);
    resize.observe(scroller);
    return () => {
      scroller.removeEventListener('scroll', place);
      resize.disconnect();
    };
  }, [place]);

  // Measure what was rendered; a changed height re-renders with the true offsets.
  useLayoutEffect(() => {
    if (!list.current) return;
    let changed = false;
    for (const el of list.current.querySelectorAll<HTMLElement>('.group-head, .rows > li')) {
      const key = el.classList.contains('group-head') ? `h:${el.parentElement?.dataset.group}` : `r:${el.dataset.uid}`;
      const h = el.getBoundingClientRect().height;
      if (Math.abs((heights.current.get(key) ?? -1) - h) > 0.5) {
        heights.current.set(key, h);
        changed = true;
      }
    }
    if (changed) setMeasured((n) => n + 1);
    if (!view.height) place();
  });

  const total = p.feed.groups.reduce((n, g) => n + g.rows.length, 0);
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
        {key === 'notConnected' && <button class="primary connect-first" onClick={p.onConnect}>{t('panel.foot.connect')}</button>}
      </div>
    );
  }

  // The rendered entries, back in their groups.
  const sections: { group: Group; head: boolean; items: Item[] }[] = [];
  for (const e of entries.slice(span.start, span.end)) {
    let s = sections[sections.length - 1];
    if (!s || s.group !== e.group) sections.push((s = { group: e.group, head: false, items: [] }));
    if (e.item) s.items.push(e.item);
    else s.head = true;
  }
  return (
    <>
      <div class="window" ref={list}>
        <div class="spacer" aria-hidden="true" style={{ height: `${span.before}px` }} />
        {sections.map(({ group: g, head, items }) => {
          const collapsed = p.folded[g.key] ?? g.collapsed;
          return (
            <section class="group" data-group={g.key} key={g.key}>
              {head && (
                <button class="group-head" aria-expanded={!collapsed} onClick={() => p.setFolded({ ...p.folded, [g.key]: !collapsed })}>
                  <span class="group-name">{collapsed ? <ChevronRight size={14} aria-hidden="true" /> : <ChevronDown size={14} aria-hidden="true" />}{t(`rio.group.${g.key}`)}</span>
                  <span class="count">{g.count ?? g.rows.length}</span>
                </button>
              )}
              {items.length > 0 && <ul class="rows">{items.map(p.render)}</ul>}
            </section>
          );
        })}
        <div class="spacer" aria-hidden="true" style={{ height: `${span.after}px` }} />
      </div>
      {p.feed.dormant && p.feed.dormant.rows.length > 0 && <DormantBlock dormant={p.feed.dormant} render={p.render} />}
      {(p.feed.capped ?? []).length > 0 && (
        <p class="muted capped">{cappedLine({ t, has, locale: currentLocale() }, p.feed.capped ?? [])}</p>
      )}
    </>
  );
}

// Each side button: its icon and the label it carries (screen readers and the tooltip).
const SIDE_LABEL: Record<SideButton, [LucideIcon, string]> = {
  quadrant: [Grid2x2, 'rio.row.quadrant.aria'],
  snooze: [AlarmClock, 'rio.row.snooze.aria'],
  reschedule: [AlarmClock, 'action.reschedule.aria'],
  assign: [UserPlus, 'rio.row.assign.aria'],
  refuse: [X, 'approval.action.refuse'],
  refuseInOdoo: [X, 'approval.action.refuseInOdoo'],
  lost: [X, 'action.lost.aria'],
  openInOdoo: [ExternalLink, 'decision.openInOdoo'],
  conversation: [MessageSquare, 'rio.row.note.aria'],
};

// The bar of the held action: its text, the 5 s progress and Undo; or, failed, why and "Got it".
function UndoBar(p: { held: Held; onUndo: () => void; onDismiss: () => void }) {
  const h = p.held;
  if (h.state === 'failed') {
    const raw = h.failure ?? '';
    const text = raw.trim().startsWith('[decide_in_odoo]') ? mensaje_de_error(raw, t) : t('panel.undo.failed', { detail: mensaje_de_error(raw, t) });
    return (
      <div class="undo-bar failed" role="alert">
        <span class="undo-text">{text}</span>
        <button data-autofocus="" onClick={p.onDismiss}>{t('panel.undo.dismiss')}</button>
      </div>
    );
  }
  const { key, values } = heldText(h);
  return (
    <div class="undo-bar" role="status" data-state={h.state}>
      <span class="undo-text">{t(key, values)}</span>
      {h.state === 'waiting' && <button class="undo" onClick={p.onUndo}>{t('panel.undo.action')}</button>}
      <span class="undo-progress" key={h.id} aria-hidden="true" />
    </div>
  );
}

function Row(p: {
  item: Item; now: Date; error?: string; held?: 'done' | 'moving'; selected: boolean; timer?: native.TimerState;
  onSelect: () => void; onMain: () => void; onSide: (b: SideButton) => void;
}) {
  const { item } = p;
  const c = { t, has, locale: currentLocale(), now: p.now };
  const main = mainButton(item, c);
  const chip = dueChip(item, t);
  const meta = metaLine(item, c);
  const icon = modelIcon(item);
  return (
    <li class={`row kind-${item.kind} imp-${item.importance ?? 'unset'}${p.held ? ` held-${p.held}` : ''}${p.selected ? ' selected' : ''}`}
      data-uid={item.uid} aria-selected={p.selected} onClick={p.onSelect}>
      <div class="row-main">
        {main.type === 'time' ? (
          <span class="time">{main.text}</span>
        ) : main.type === 'inert' ? (
          <span class="mark" aria-hidden="true">•</span>
        ) : main.type === 'complete' ? (
          <button class="check" aria-pressed={p.held === 'done'} aria-label={t('rio.row.complete.aria', { title: item.title })} onClick={p.onMain}><Check size={14} aria-hidden="true" /></button>
        ) : (
          <button class="main-action" onClick={p.onMain}>
            {main.type === 'approve' ? t('approval.action.approve') : main.type === 'won' ? t('action.won') : main.type === 'start' ? t('action.start') : main.label}
          </button>
        )}
      </div>
      <div class="row-text">
        <div class="row-title">
          {item.monogram && <span class={`mono c${item.color ?? 0}`}>{item.monogram}</span>}
          <span class="title">{itemTitle(item, c)}</span>
        </div>
        <div class="row-meta">
          <span class="family" data-icon={icon ?? undefined}>{familyLabel(item, c)}</span>
          {meta && <span class="meta"> · {meta}</span>}
          {chip && <span class={`due ${chip.mark}`}>{chip.text}</span>}
          {p.timer && (
            <span class={`timer-run${p.timer.needs_review ? ' review' : ''}`}
              data-tip={t(p.timer.needs_review ? 'rio.row.timer.review' : 'rio.row.timer.running')}
              aria-label={t(p.timer.needs_review ? 'rio.row.timer.review' : 'rio.row.timer.running')}>
              <span class="timer-dot" aria-hidden="true" />{elapsedText(p.timer.elapsed_secs)}
            </span>
          )}
        </div>
        {p.error && <div class="error row-error">{p.error}</div>}
      </div>
      <div class="row-side">
        {sideButtons(item, main, false).map((b) => {
          const [Icon, label] = SIDE_LABEL[b];
          return (
            <button class={`side side-${b}`} aria-label={t(label, { title: item.title })} data-tip={t(label, { title: item.title })}
              onClick={() => p.onSide(b)}><Icon size={16} aria-hidden="true" /></button>
          );
        })}
      </div>
    </li>
  );
}

// The line of active filters: one pill per choice, each reopening the popover, and Clear.
export function FilterLine(p: { accounts: Account[]; companies: FeedResponse['companies']; choices: Choices; onOpen: () => void; onChange: (c: Choices) => void }) {
  const c = p.choices;
  return (
    <div class="filter-line">
      {c.account && <button class="pill" onClick={p.onOpen}>{p.accounts.find((a) => a.instance === c.account)?.name}</button>}
      {c.companies.map((k) => (
        <button class="pill" onClick={p.onOpen}>{p.companies.find((x) => companyKey(x) === k)?.name ?? k}</button>
      ))}
      {c.types.map((k) => <button class="pill" onClick={p.onOpen}>{typeLabel(k)}</button>)}
      <button class="link" aria-label={t('filter.clear.aria')} onClick={() => p.onChange({ account: null, companies: [], types: [], persons: [] })}>
        {t('filter.clear')}
      </button>
    </div>
  );
}

export function FilterPopover(p: { accounts: Account[]; companies: FeedResponse['companies']; types: string[]; choices: Choices; onChange: (c: Choices) => void; onClose: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  const c = p.choices;
  const pool = c.account ? p.companies.filter((x) => x.instance === c.account) : p.companies;
  useEffect(() => {
    const first = box.current?.querySelector<HTMLElement>('[aria-pressed="true"]') ?? box.current?.querySelector<HTMLElement>('button');
    first?.focus();
    const outside = (e: PointerEvent) => {
      const el = e.target as Element;
      if (!box.current?.contains(el) && !el.closest('.filter-button')) p.onClose();
    };
    document.addEventListener('pointerdown', outside);
    return () => document.removeEventListener('pointerdown', outside);
  }, []);
  const toggle = (list: string[], k: string) => (list.includes(k) ? list.filter((x) => x !== k) : [...list, k]);
  const mono = (instance: string) => p.accounts.find((a) => a.instance === instance)?.monogram;
  return (
    <div class="popover" ref={box} role="dialog" aria-label={t('filter.button')} tabIndex={-1}
      onFocusOut={(e) => {
        // Focus leaving the popover closes it (its own button toggles it by itself).
        const next = e.relatedTarget as Element | null;
        if (!next || (!box.current?.contains(next) && !next.closest('.filter-button'))) p.onClose();
      }}
      onKeyDown={(e) => { if (e.key === 'Escape') { e.stopPropagation(); p.onClose(); (document.querySelector('.filter-button') as HTMLElement | null)?.focus(); } }}>
      {p.accounts.length >= 2 && (
        <section>
          <h3>{t('filter.section.account')}</h3>
          <button class="chip" aria-pressed={c.account === null} onClick={() => p.onChange(chooseAccount(c, null))}>{t('filter.instance.all')}</button>
          {p.accounts.map((a) => (
            <button class="chip" aria-pressed={c.account === a.instance} aria-label={t('filter.instance.chip.aria', { name: a.name })}
              onClick={() => p.onChange(chooseAccount(c, a.instance))}>
              <span class={`mono c${a.color ?? 0}`}>{a.monogram}</span> {a.name}
            </button>
          ))}
        </section>
      )}
      {pool.length >= 2 && (
        <section>
          <h3>{t('filter.section.company')}</h3>
          <button class="chip" aria-pressed={!c.companies.length} onClick={() => p.onChange({ ...c, companies: [] })}>{t('filter.company.all')}</button>
          {pool.map((x) => (
            <button class="chip" aria-pressed={c.companies.includes(companyKey(x))} onClick={() => p.onChange({ ...c, companies: toggle(c.companies, companyKey(x)) })}>
              {p.accounts.length >= 2 && <span class="mono">{mono(x.instance)}</span>} {x.name}
            </button>
          ))}
        </section>
      )}
      {p.types.length > 0 && (
        <section>
          <h3>{t('filter.section.type')}</h3>
          {p.types.map((k) => (
            <button class={`chip type-${k}`} aria-pressed={c.types.includes(k)} onClick={() => p.onChange({ ...c, types: toggle(c.types, k) })}>
              <span class="dot" /> {typeLabel(k)}
            </button>
          ))}
        </section>
      )}
      <footer>
        <button disabled={!activeCount(c)} onClick={() => p.onChange({ account: null, companies: [], types: [], persons: [] })}>{t('filter.clearAll')}</button>
        <button class="primary" onClick={p.onClose}>{t('filter.done')}</button>
      </footer>
    </div>
  );
}

// What the connections' health says, each notice once, in a fixed order.
function HealthNotices(p: { health: native.Health; onRenew: (instancia: string) => void }) {
  const h = p.health;
  const failing = h.failing ?? [];
  const blocked = h.credential_blocked ?? [];
  const renew = h.key_expiring_instance;
  return (
    <>
      {h.key_expiring_soon && (
        <p class="notice key-expiring" role="status">
          {t('panel.notice.keyExpiring', { count: h.key_expires_in_days ?? 0 })}
          {renew && <button class="link" onClick={() => p.onRenew(renew)}>{t('panel.notice.keyExpiring.action')}</button>}
        </p>
      )}
      {blocked.length > 0 && <p class="notice credential-blocked" role="status">{t('panel.notice.credentialBlocked', { sources: blocked.join(', ') })}</p>}
      {failing.length > 0 && <p class="notice unreachable" role="status">{t('panel.notice.unreachable', { sources: failing.join(', ') })}</p>}
      {h.offline && failing.length === 0 && <p class="notice offline" role="status">{t('panel.notice.offline')}</p>}
    </>
  );
}

// Stalled work stays out of the way until asked for.
function DormantBlock(p: { dormant: NonNullable<FeedResponse['dormant']>; render: (item: Item) => preact.JSX.Element }) {
  const [open, setOpen] = useState(false);
  return (
    <section class="dormant">
      <p class="dormant-head">
        <span class="dormant-count">{t('rio.dormant.stalled', { count: p.dormant.stale_count })}</span>
        <span class="muted">{t('rio.dormant.stale')}</span>
        <button class="link dormant-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
          {t(open ? 'rio.dormant.hide' : 'rio.dormant.review')}
        </button>
      </p>
      {open && <ul class="rows">{p.dormant.rows.map(p.render)}</ul>}
    </section>
  );
}

// The palette under the header: matches, the two creations, the actions; a failed creation stays
// on screen with the query.
function PaletteBody(p: {
  query: string; entries: PaletteEntry[]; at: number; setAt: (i: number) => void; error: string | null; busy: boolean;
  onPick: (e: PaletteEntry) => void;
}) {
  const label = (e: PaletteEntry) => {
    if (e.type === 'match') return e.item.title;
    if (e.type === 'create') return t('command.create.row', { kind: t(`kind.${e.kind}`), query: p.query.trim() });
    return t(`command.action.${e.action}`);
  };
  const section = (type: PaletteEntry['type']) => p.entries.map((e, i) => [e, i] as const).filter(([e]) => e.type === type);
  const matches = section('match');
  const list = (items: (readonly [PaletteEntry, number])[]) => (
    <ul class="palette-entries">
      {items.map(([e, i]) => (
        <li>
          <button id={`palette-${i}`} role="option" aria-selected={i === p.at} disabled={p.busy && e.type === 'create'}
            class={`palette-entry entry-${e.type}${e.type === 'create' ? ` create-${e.kind}` : e.type === 'action' ? ` action-${e.action}` : ''}`}
            onMouseDown={(ev) => ev.preventDefault()} onMouseMove={() => p.setAt(i)} onClick={() => p.onPick(e)}>
            {e.type === 'match' && e.item.monogram && <span class={`mono c${e.item.color ?? 0}`}>{e.item.monogram}</span>}
            <span class="entry-label">{label(e)}</span>
            {e.type === 'action' && <kbd class="entry-key">Ctrl+{ACTION_KEYS[e.action].toUpperCase()}</kbd>}
          </button>
        </li>
      ))}
    </ul>
  );
  return (
    <main class="river palette" id="palette-list" role="listbox" aria-label={t('panel.action.search')}>
      {p.error && <p class="error palette-error" role="alert">{p.error}</p>}
      {p.query.trim() !== '' && (
        <section>
          <h3>{t('command.section.matches')}</h3>
          {matches.length ? list(matches) : (
            <p class="muted palette-empty">{t('command.empty.noMatches')} {t('command.empty.remotePending')}</p>
          )}
        </section>
      )}
      {section('create').length > 0 && (
        <section>
          <h3>{t('command.section.create')}</h3>
          {list(section('create'))}
        </section>
      )}
      <section>
        <h3>{t('command.section.actions')}</h3>
        {list(section('action'))}
      </section>
    </main>
  );
}
