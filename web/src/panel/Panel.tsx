// The panel: its state and handlers; the regions it shows live beside it.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import * as native from '../native';
import type { ActionName, ParamsOf } from '../native';
import { mensaje_de_error } from '../errors';
import type { Account, FeedResponse, FollowFeedResponse, Item } from '../feed';
import {
  activeCount, chooseAccount, cycleAccount, digitAccount, effectiveAccount, effectiveCompanies,
  PANEL_BASIC_TYPES, saveChoices, storedChoices, typeList, type Choices,
} from '../filters';
import { currentLocale, has, t, useLocale } from '../i18n/state';
import { useDocumentKeys } from '../keys';
import { cappedLine, doneRefusal, mainButton, metaLine, type SideButton } from '../items';
import { KEYS, readPlegados, write } from '../prefs';
import { LANDED_HIGHLIGHT_MS, TIMER_POLL_MS, TOAST_MS } from '../timings';
import { Onboarding } from '../settings/Onboarding';
import { Settings } from '../settings/Settings';
import { AssignDialog, ConversationDialog, DecisionDialog, LostDialog, QuadrantDialog, SnoozeDialog, StageDialog } from './dialogs';
import { RiverBody, type RowPlace } from './River';
import { FollowView } from './FollowView';
import { afterPaint, firstSightShown, markFirstSightShown, arrivedFirstFeed, takeFirstFeed } from './early';
import { feedArgs, localOffsetSecs, lostParams, assignParams, snoozeParams, stageAction } from './requests';
import {
  followAccounts, followOn, Landing, nextImportance, parkBackgroundFeed, personFilter, reloadAfterHold, RIVER_RELOADS, shownImportance, startMessage,
  toggleFold, toggleGroup, visibleRows as rowsOnScreen, withoutAmounts, type Importance, type View,
} from './state';
import { Row } from './Row';
import { FilterLine, FilterPopover, typeLabel } from './Filters';
import { HealthNotices, UndoBar } from './Notices';
import { PaletteBody, PaletteQuery } from './PaletteBody';
import { Header } from './Header';
import { Footer } from './Footer';
import { coveredUids, HoldController, sendWhenLeaving, type Held, type HeldAction } from './hold';
import { keyOnRow, moveSelection, type RowAction } from './keys';
import { actionForShortcut, dataIsOld, hintLine, msUntilOld, paletteEntries, type PaletteEntry } from './palette';
import { buildRequest, parseLine } from '../capture/logic';

type Open =
  | { dialog: 'snooze' | 'quadrant' | 'stage' | 'lost' | 'assign' | 'conversation'; item: Item }
  | { dialog: 'decision'; item: Item; action: 'approve' | 'refuse' };

type InstanceRecord = Pick<native.InstanceRecord, 'instance' | 'monogram' | 'color' | 'label' | 'company' | 'base_url'>;

export function accountOf(r: InstanceRecord): Account {
  const company = typeof r.company === 'string' ? r.company : (r.company as { name?: string } | null)?.name;
  const url = (r.base_url ?? '').replace(/^https?:\/\//, '');
  return { instance: r.instance, monogram: r.monogram ?? '', color: r.color ?? null, name: r.label || company || url };
}

export function Panel() {
  useLocale();
  // The river asked for as the page started, when it is already here: the first render draws it.
  // No account is known yet, so the first load asks with the stored types alone.
  const [feed, setFeed] = useState<FeedResponse | null>(() =>
    arrivedFirstFeed(feedArgs(storedChoices('hoy').types, null, [], localOffsetSecs())),
  );
  const [feedError, setFeedError] = useState<string | null>(null);
  const [accounts, setAccounts] = useState<Account[]>([]);
  // Each view keeps its own filter choices.
  const [allChoices, setAllChoices] = useState<Record<View, Choices>>(() => ({ hoy: storedChoices('hoy'), seguimiento: storedChoices('seguimiento') }));
  const [view, setView] = useState<View>('hoy');
  const [follow, setFollow] = useState<native.FollowEntry[] | null>(null);
  const [followFeed, setFollowFeed] = useState<FollowFeedResponse | null>(null);
  const [followError, setFollowError] = useState<string | null>(null);
  const [openFolds, setOpenFolds] = useState<ReadonlySet<string>>(() => new Set());
  const [dormantOpen, setDormantOpen] = useState(false);
  // The snoozed item to highlight where it lands, and the one highlighted now.
  const landing = useRef(new Landing());
  const [landed, setLanded] = useState<string | null>(null);
  const [open, setOpen] = useState<Open | null>(null);
  const [toast, setToast] = useState<string | null>(null);
  // The last action's failure, under the header until dismissed.
  const [actionError, setActionError] = useState<string | null>(null);
  const [folded, setFolded] = useState<Record<string, boolean>>(readPlegados);
  const [popover, setPopover] = useState(false);
  const river = useRef<HTMLElement>(null);
  const [screen, setScreen] = useState<'river' | 'settings' | 'onboarding'>('river');
  const [onboardingFrom, setOnboardingFrom] = useState<'river' | 'settings'>('river');
  const [held, setHeld] = useState<Held | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  // The selection as the keys last moved it, ahead of the render: a key pressed before the
  // listener of the last render is attached still steps from there.
  const selectedNow = useRef<string | null>(null);
  selectedNow.current = selected;
  // Importance set from this panel, shown until the feed catches up.
  const [importance, setImportanceShown] = useState<Record<string, Importance>>({});
  // What each row's importance was last set to here: quick presses build on each other, not on a
  // render or a feed that has not caught up yet.
  const importanceSet = useRef<Record<string, Importance>>({});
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

  // The follow-up view exists only while follow-up is on for some account.
  const shown: View = followOn(follow) ? view : 'hoy';
  const inFollow = shown === 'seguimiento';
  const riverAccount = effectiveAccount(allChoices.hoy.account, accounts);
  const riverCompanies = effectiveCompanies(allChoices.hoy.companies, riverAccount, feed?.companies ?? []);
  const fAccounts = followAccounts(accounts, follow);
  const followAccount = effectiveAccount(allChoices.seguimiento.account, fAccounts);
  const followCompanies = effectiveCompanies(allChoices.seguimiento.companies, followAccount, followFeed?.companies ?? []);
  const personas = followFeed?.personas ?? [];
  const followPersons = allChoices.seguimiento.persons.filter((k) => personas.some((x) => `${x.instance}:${x.userId}` === k));
  const choices = allChoices[shown];
  const viewAccounts = inFollow ? fAccounts : accounts;
  const account = inFollow ? followAccount : riverAccount;
  const companies = inFollow ? followCompanies : riverCompanies;
  const effective: Choices = { ...choices, account, companies, persons: inFollow ? followPersons : [] };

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
  // Rows move under the pointer only where they are on screen: the river's, in its own view.
  const riverOnScreen = useRef(!inFollow);
  riverOnScreen.current = !inFollow;
  const busyWithPanel = () => riverOnScreen.current && (pointerInside.current || focused.current);
  const feedRef = useRef<FeedResponse | null>(null);
  feedRef.current = feed;
  const applyParked = useCallback(() => {
    if (!parked.current || busyWithPanel()) return;
    setFeed(parked.current);
    parked.current = null;
    setStale(false);
  }, []);

  // Leaving the river for the follow-up view: what waited for it can take its place now.
  useEffect(() => {
    if (inFollow) applyParked();
  }, [inFollow]);

  const load = useCallback(async (background = false) => {
    const round = ++latest.current;
    const args = feedArgs(allChoices.hoy.types, riverAccount, riverCompanies, localOffsetSecs());
    // The first river was asked for as the page started; its answer may already be here.
    const early = takeFirstFeed(args);
    try {
      const list = await native.listInstances();
      if (round !== latest.current) return;
      setAccounts(Array.isArray(list) ? list.map(accountOf) : []);
    } catch {
      if (round !== latest.current) return;
      setAccounts([]);
    }
    try {
      const response = await (early ?? native.rioFeed(args));
      if (round !== latest.current) return;
      setFeedError(null);
      // With no row on screen there is nothing to move: the first synced river shows at once.
      if (background && parkBackgroundFeed(feedRef.current, busyWithPanel())) {
        parked.current = response;
        setStale(true);
        return;
      }
      parked.current = null;
      setStale(false);
      setFeed(response);
      // The first sight held each group's first rows: the whole river once that is on screen.
      if (response.partial) {
        await firstSightShown;
        if (round !== latest.current) return;
        const whole = await native.rioFeed(args);
        if (round !== latest.current) return;
        setFeed(whole);
      }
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
  }, [allChoices.hoy.types.join(','), riverAccount, riverCompanies.join(',')]);

  // Whether follow-up is on: at start, on "panel:shown" and on "sync:hint".
  const loadFollowState = useCallback(() => {
    native.followState().then((e) => setFollow(Array.isArray(e) ? e : []), () => {});
  }, []);
  useEffect(() => {
    loadFollowState();
    const offs = (['panel:shown', 'sync:hint'] as const).map((e) => native.on(e, loadFollowState));
    return () => offs.forEach((off) => off());
  }, []);

  // The follow-up feed, only while its view shows; the latest load's answer wins.
  const followLatest = useRef(0);
  const followTypes = allChoices.seguimiento.types;
  const loadFollow = useCallback(async () => {
    const round = ++followLatest.current;
    try {
      const response = await native.followFeed({
        ...feedArgs(followTypes, followAccount, followCompanies, localOffsetSecs()),
        filtro: personFilter(followPersons),
      });
      if (round !== followLatest.current) return;
      setFollowError(null);
      setFollowFeed(response);
    } catch (e) {
      if (round === followLatest.current) setFollowError(mensaje_de_error(e, t));
    }
  }, [followTypes.join(','), followAccount, followCompanies.join(','), followPersons.join(',')]);
  useEffect(() => {
    if (!inFollow) return;
    void loadFollow();
    const offs = (['follow:done', 'sync:hint', 'panel:shown'] as const).map((e) => native.on(e, () => void loadFollow()));
    return () => offs.forEach((off) => off());
  }, [inFollow, loadFollow]);
  // Follow-up switched off everywhere: back to my work, so switching it on again starts there.
  useEffect(() => {
    if (follow !== null && !followOn(follow) && view !== 'hoy') setView('hoy');
  }, [follow]);
  // Opening the view asks for a follow-up round once; its end comes back as "follow:done".
  useEffect(() => {
    if (inFollow) native.syncFollow().catch(() => {});
  }, [inFollow]);
  const reload = () => {
    void load();
    if (inFollow) void loadFollow();
  };
  const reloadRef = useRef(reload);
  reloadRef.current = reload;

  useEffect(() => {
    void load();
  }, [load]);
  // The page counts as ready once the first feed answer (or its error) is on screen.
  // The shell logs the first frame that shows it: start-up is measured to there. Counted from
  // the commit that holds it (a layout effect): a plain effect runs only after that frame.
  // The page's ready mark comes with the notice, once the mount's own effects have run too: the
  // first commit may already hold the river.
  const readySeen = useRef(false);
  useLayoutEffect(() => {
    if (!(feed || feedError) || readySeen.current) return;
    readySeen.current = true;
    void afterPaint().then(() => {
      document.body.dataset.ready = '1';
      native.panelPainted();
      markFirstSightShown();
    });
  }, [feed, feedError]);
  useEffect(() => {
    const offs = (Object.keys(RIVER_RELOADS) as (keyof typeof RIVER_RELOADS)[]).map((e) =>
      native.on(e, () => {
        if (RIVER_RELOADS[e] === 'now') return void load();
        // Hidden, it reads nothing in the background: showing it loads again.
        if (document.visibilityState === 'visible') void load(true);
      }),
    );
    return () => offs.forEach((off) => off());
  }, [load]);

  // A snoozed item lands: once a later feed of the view on screen holds it (and it is no longer
  // held), its group opens and the row is highlighted for a moment.
  const landingFeed = shown === 'seguimiento' ? followFeed : feed;
  useEffect(() => {
    const hit = landing.current.take(landingFeed, (uid) => !!hold.current?.isHeld(uid));
    if (!hit) return;
    const { uid, group } = hit;
    setFolded((f) => (f[group] === false ? f : { ...f, [group]: false }));
    setLanded(uid);
    const off = window.setTimeout(() => setLanded((cur) => (cur === uid ? null : cur)), LANDED_HIGHLIGHT_MS);
    return () => window.clearTimeout(off);
  }, [landingFeed]);

  // What undo_last would revert, asked again after every feed and every sent action.
  const refreshUndoable = useCallback(() => {
    native.undoable().then((u) => setLastUndoable(u ?? null), () => setLastUndoable(null));
  }, []);
  useEffect(refreshUndoable, [feed]);

  const hold = useRef<HoldController>();
  if (!hold.current) {
    hold.current = new HoldController(native.runAction, native.newOpId, setHeld, undefined, (h, outcomes) => {
      // A failure whose bar a newer hold took still shows, as the last action's error.
      if (h.state === 'failed' && h.failure !== undefined && hold.current?.current()?.id !== h.id) {
        setActionError(mensaje_de_error(h.failure, t));
      }
      // Kept for later is not sent yet: say so, or the user believes Odoo has it.
      if (outcomes.some((o) => o.outcome === 'queued')) flashRef.current(t('panel.queued', { title: h.title }));
      landing.current.sent(h);
      if (reloadAfterHold(h, outcomes)) reloadRef.current();
      refreshUndoable();
    }, (reqs) => void native.holdAction(reqs).catch(() => {}));
  }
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
    setActionError(null);
    hold.current!.hold({ uids: coveredUids(item, action), action, title: item.title, params, label });
  };

  const undoLast = async () => {
    try {
      const answer = await native.undoLast();
      // A snooze taken back returns the item where it was: it does not land.
      if (answer.outcome === 'applied' && lastUndoable) landing.current.forget(lastUndoable.uid);
      if (answer.outcome !== 'applied') flash(mensaje_de_error(native.outcomeError(answer), t));
    } catch (e) {
      flash(mensaje_de_error(e, t));
    }
    reload();
    refreshUndoable();
  };

  // What was chosen last, ahead of the render: quick account keys build on each other.
  const chosen = useRef<Choices>({ ...choices, account });
  chosen.current = { ...choices, account };
  const choose = (next: Choices) => {
    chosen.current = next;
    setAllChoices((all) => ({ ...all, [shown]: next }));
    saveChoices(shown, next);
    setSelected(null);
  };
  const switchView = (v: View) => {
    if (v === shown) return;
    setView(v);
    setSelected(null);
    setOpenFolds(new Set());
    setPopover(false);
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
  // Focused as the palette is drawn, before the next key is read: a key typed right after the one
  // that opened it would otherwise reach the page, which leaves it to the field, and be lost.
  useLayoutEffect(() => {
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
    reload();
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
      reload();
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

  useDocumentKeys((e) => {
    if (open || screen !== 'river') return;
    // The last action's error goes with Enter (or a click).
    if (e.key === 'Enter' && actionError !== null && palette === null && !popover) {
      e.preventDefault();
      setActionError(null);
      return;
    }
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
        const from = selectedNow.current;
        const at = moveSelection(from ? rows.findIndex((r) => r.uid === from) : null, rows.length, e.key === 'ArrowDown' ? 1 : -1);
        // The river brings the row into view, rendering it first when it lies outside its window.
        selectedNow.current = at === null ? null : rows[at].uid;
        setSelected(selectedNow.current);
        return;
      }
      const item = rows.find((r) => r.uid === selectedNow.current) ?? null;
      const what = keyOnRow(item, e.key, inFollow);
      if (what) e.preventDefault();
      if (what?.type === 'action') rowAction(item!, what.action);
      else if (what?.type === 'palette') openPalette(e.key);
      return;
    }
    if (!(e.ctrlKey || e.metaKey)) return;
    if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
      if (viewAccounts.length < 2) return;
      e.preventDefault();
      const last = effectiveAccount(chosen.current.account, viewAccounts);
      choose(chooseAccount(chosen.current, cycleAccount(last, viewAccounts, e.key === 'ArrowRight' ? 1 : -1)));
    } else if (/^[0-9]$/.test(e.key)) {
      const pick = digitAccount(Number(e.key), viewAccounts);
      if (pick === undefined) return;
      e.preventDefault();
      choose(chooseAccount(chosen.current, pick));
    }
  });

  const flash = (text: string) => {
    setToast(text);
    window.setTimeout(() => setToast((cur) => (cur === text ? null : cur)), TOAST_MS);
  };
  flashRef.current = flash;

  const rowFailure = (_item: Item, e: unknown) => setActionError(mensaje_de_error(e, t));

  const act = async <A extends ActionName>(item: Item, action: A, params: ParamsOf<A>) => {
    setOpen(null);
    setActionError(null);
    try {
      const answer = await native.runAction(native.actionRequest(item.uid, action, params));
      if (answer.outcome !== 'queued' && !native.settled(answer.outcome)) {
        rowFailure(item, native.outcomeError(answer));
        return;
      }
      if (answer.outcome === 'queued') flash(t('panel.queued', { title: item.title }));
      reload();
    } catch (e) {
      rowFailure(item, e);
      // Refused before it ran, or lost on the way: the next reload shows the true state.
      reload();
    }
  };

  // A start says what happened, then the list reloads whatever it was.
  const start = async (item: Item) => {
    setActionError(null);
    try {
      const message = startMessage(await native.runAction(native.actionRequest(item.uid, 'start', {})));
      if ('error' in message) setActionError(mensaje_de_error(message.error, t));
      else if (message.type === 'toast') flash(t(message.key, { title: item.title }));
      else setActionError(t(message.key, { title: item.title }));
    } catch (e) {
      setActionError(mensaje_de_error(e, t));
    }
    reload();
  };

  const setQuadrant = async (item: Item, quadrant: string) => {
    setOpen(null);
    try {
      await native.setQuadrant(item.uid, quadrant);
      reload();
    } catch (e) {
      rowFailure(item, e);
    }
  };

  const shownFeed: Pick<FeedResponse, 'groups' | 'dormant'> | null = inFollow ? followFeed : feed;
  // The rows the keys walk, in screen order.
  const visibleRows = (): Item[] => rowsOnScreen(shownFeed, folded, openFolds, dormantOpen);

  const cycleImportance = async (item: Item) => {
    const next = nextImportance(importanceSet.current[item.uid] ?? item.importance ?? 'unset');
    importanceSet.current = { ...importanceSet.current, [item.uid]: next };
    setImportanceShown((shown) => ({ ...shown, [item.uid]: next }));
    // One after the other: quick presses sent side by side can land out of order, and the last
    // one to land is what stays.
    const sent = importanceSent.current.then(() => native.setImportance(item.uid, next));
    importanceSent.current = sent.catch(() => {});
    try {
      await sent;
      reload();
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
        return void native.toggleTimer(item.uid, item.title).then(() => reload(), (e) => rowFailure(item, e));
      case 'start': return void start(item);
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
      case 'start': return void start(item);
      case 'complete': return hold.current!.isHeld(item.uid) ? void hold.current!.undo() : holdAction(item, 'done', {});
      case 'inOdoo': case 'decideInOdoo': return void act(item, 'open', {});
      default: return flash(doneRefusal(item, { t, locale: currentLocale() }));
    }
  };

  const count = activeCount(effective);
  const types = typeList(PANEL_BASIC_TYPES, (inFollow ? followFeed?.models : feed?.models) ?? [], choices.types);
  const viewCompanies = (inFollow ? followFeed?.companies : feed?.companies) ?? [];
  const now = new Date();

  const paletteRows = [...(shownFeed?.groups ?? []).flatMap((g) => g.rows), ...(shownFeed?.dormant?.rows ?? [])];
  // Folded copies can be selected too, once their fold is open.
  const allRows = [...paletteRows, ...(shownFeed?.groups ?? []).flatMap((g) => g.rows.flatMap((r) => r.folded ?? []))];
  const ctx = { t, has, locale: currentLocale(), now };
  const entries = palette === null ? []
    : paletteEntries(palette, paletteRows, (item) => [item.title, item.monogram ?? '', metaLine(item, ctx)], !!timer?.uid);
  const pick = (entry: PaletteEntry) => {
    if (creating) return;
    if (entry.type === 'create') return void createFromPalette(entry.kind, palette ?? '');
    closePalette();
    if (entry.type === 'match') return void act(entry.item, 'open', {});
    if (entry.action === 'sync') return void syncNow();
    if (entry.action === 'planner') return void native.openPlanner().catch((e) => flash(mensaje_de_error(e, t)));
    if (timer?.uid) void native.toggleTimer(timer.uid, timer.title ?? '').then(() => reload(), (e) => flash(mensaje_de_error(e, t)));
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
        {toast && <div class="toast" role="status" onClick={() => setToast(null)}>{toast}</div>}
      </div>
    );
  }

  // A group's row may open its fold; a folded copy has none, and the dormant block lists its rows
  // without their folds.
  const renderRow = (item: Item, place: RowPlace = 'row') => {
    const follow = inFollow ? { personas } : undefined;
    const base = follow ? withoutAmounts(item) : item;
    return (
      <Row key={item.uid} item={{ ...base, importance: shownImportance(item, importance) }} now={now} follow={follow}
        timer={timer?.uid === item.uid ? timer : undefined} foldedCopy={place === 'copy'} landed={landed === item.uid}
        fold={place === 'row' && item.folded?.length ? { open: openFolds.has(item.uid), onToggle: () => setOpenFolds((f) => toggleFold(f, item.uid)) } : undefined}
        selected={selected === item.uid} onSelect={() => setSelected(item.uid)}
        onMain={() => main(item)} onSide={(b) => side(item, b)} onOpen={() => void act(item, 'open', {})}
        held={held && held.state !== 'failed' && held.uids.includes(item.uid) ? (held.action === 'snooze' ? 'moving' : 'done') : undefined} />
    );
  };
  const capped = feed?.capped ?? [];
  const riverProps = {
    scroller: river, account, accounts: viewAccounts, folded, selected, openFolds, dormantOpen,
    onToggle: (g: FeedResponse['groups'][number]) => {
      const next = toggleGroup(g, folded);
      setFolded(next);
      write(KEYS.plegados, JSON.stringify(next));
      setSelected(null);
    },
    onDormant: () => setDormantOpen((o) => !o),
    onClearAccount: () => choose(chooseAccount(choices, null)),
    onConnect: () => { setOnboardingFrom('river'); setScreen('onboarding'); },
    render: renderRow,
  };

  return (
    <div class="panel"
      onPointerEnter={() => (pointerInside.current = true)}
      onPointerLeave={() => {
        pointerInside.current = false;
        applyParked();
      }}>
      <Header view={shown} showSwitch={followOn(follow)} onView={switchView} paletteOpen={palette !== null} syncing={syncing}
        undoTitle={lastUndoable ? lastUndoable.title : null} filterCount={count} popover={popover}
        query={palette === null ? null : (
          <PaletteQuery query={palette} inputRef={paletteInput} count={entries.length} at={paletteAt}
            onQuery={(value) => {
              if (value === '') return closePalette();
              setPalette(value);
              setPaletteAt(0);
              setPaletteError(null);
            }}
            onMove={(step) => setPaletteAt((i) => moveSelection(i, entries.length, step) ?? 0)}
            onEnter={() => { const entry = entries[paletteAt]; if (entry) pick(entry); }}
            onClose={closePalette} />
        )}
        onCreate={() => void native.openCapture().catch((e) => flash(mensaje_de_error(e, t)))}
        onSearch={() => (palette === null ? openPalette('') : closePalette())}
        onPlanner={() => void native.openPlanner().catch((e) => flash(mensaje_de_error(e, t)))}
        onSync={() => void syncNow()} onUndo={() => void undoLast()} onSettings={() => setScreen('settings')}
        onFilters={() => setPopover(!popover)} />
      {popover && (
        <FilterPopover accounts={viewAccounts} companies={viewCompanies} types={types} choices={effective}
          persons={inFollow ? personas : undefined} onChange={choose} onClose={() => setPopover(false)} />
      )}
      {count > 0 && (
        <FilterLine accounts={viewAccounts} companies={viewCompanies} choices={effective}
          persons={inFollow ? personas : undefined} onOpen={() => setPopover(true)} onChange={choose} />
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
      {(inFollow ? followError : feedError) && <p class="error feed-error">{inFollow ? followError : feedError}</p>}
      {actionError && (
        <p class="error action-error" role="alert" onClick={() => setActionError(null)}>{actionError}</p>
      )}
      {toast && <div class="toast" role="status" onClick={() => setToast(null)}>{toast}</div>}
      {health && <HealthNotices health={health} onRenew={(instancia) => {
        native.abrirRenovacionKey(instancia).catch((e) => flash(mensaje_de_error(e, t)));
      }} />}
      {!inFollow && capped.length > 0 && open?.dialog !== 'conversation' && (
        <p class="muted capped">{cappedLine({ t, has, locale: currentLocale() }, capped)}</p>
      )}
      {palette !== null ? (
        <PaletteBody query={palette} entries={entries} at={paletteAt} setAt={setPaletteAt} error={paletteError} busy={creating} onPick={pick} />
      ) : inFollow ? (
        <main class="river follow" ref={river} data-rows={followFeed ? followFeed.groups.reduce((n, g) => n + g.rows.length, 0) : -1}>
          {followFeed && <FollowView {...riverProps} feed={followFeed} kindLabel={typeLabel} />}
        </main>
      ) : (
        <main class="river" ref={river} data-rows={feed ? feed.groups.reduce((n, g) => n + g.rows.length, 0) : -1}>
          {feed && <RiverBody {...riverProps} feed={feed} />}
        </main>
      )}
      <p class="hint-line">{hintLine(t, palette !== null, selectedItem)}</p>
      <Footer accounts={accounts} onAccounts={() => setScreen('settings')}
        onConnect={() => { setOnboardingFrom('river'); setScreen('onboarding'); }} />
      {held && <UndoBar held={held} onUndo={() => hold.current!.undo()} onDismiss={() => hold.current!.dismiss()} />}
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
          onDone={(text) => { setOpen(null); setSelected(null); flash(text); reload(); }} />
      )}
    </div>
  );
}

export { FilterLine, FilterPopover, typeLabel };
