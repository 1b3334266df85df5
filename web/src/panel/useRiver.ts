// The river and its loads: the feed, the accounts and the connections' health as the latest load
// left them; when the river loads again; the page's ready mark; the stale bar's signs.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import * as native from '../native';
import { mensaje_de_error } from '../errors';
import { useSameList } from '../hooks';
import type { Account, FeedResponse } from '../feed';
import { effectiveAccount, effectiveCompanies, storedChoices, type Choices } from '../filters';
import { t } from '../i18n/state';
import { afterPaint, arrivedFirstFeed, firstSightShown, markFirstSightShown, takeFirstFeed } from './early';
import { feedArgs, localOffsetSecs } from './requests';
import { RIVER_RELOADS } from './state';
import { RiverLoads } from './riverLoads';
import { dataIsOld, msUntilOld } from './palette';

export type River = ReturnType<typeof useRiver>;

// The river's state under the choices of its view. Its effects are in `useRiverLoads`, once the view
// on screen is known.
export function useRiver(choices: Choices) {
  // The river asked for as the page started, when it is already here: the first render draws it.
  // No account is known yet, so the first load asks with the stored types alone.
  const [feed, setFeed] = useState<FeedResponse | null>(() =>
    arrivedFirstFeed(feedArgs(storedChoices('hoy').types, null, [], localOffsetSecs())),
  );
  const [feedError, setFeedError] = useState<string | null>(null);
  const [accounts, setAccounts] = useState<Account[]>([]);
  const [stale, setStale] = useState(false);
  const [health, setHealth] = useState<native.Health | null>(null);
  const shown = useRef<FeedResponse | null>(null);
  shown.current = feed;
  const loads = useRef<RiverLoads>();
  if (!loads.current) {
    loads.current = new RiverLoads(
      {
        listInstances: native.listInstances,
        rioFeed: native.rioFeed,
        instanceHealth: native.instanceHealth,
        takeFirstFeed,
        firstSightShown,
      },
      {
        accounts: setAccounts,
        feed: setFeed,
        stale: setStale,
        health: setHealth,
        shown: () => shown.current,
        answered: () => setFeedError(null),
        failed: (e) => setFeedError(mensaje_de_error(e, t)),
      },
      document.hasFocus(),
    );
  }
  const account = effectiveAccount(choices.account, accounts);
  const companies = effectiveCompanies(choices.companies, account, feed?.companies ?? []);
  const types = useSameList(choices.types);
  const sameCompanies = useSameList(companies);
  const load = useCallback(
    (background = false) =>
      loads.current!.load(feedArgs(types, account, sameCompanies, localOffsetSecs()), background),
    [types, account, sameCompanies],
  );
  return { feed, feedError, accounts, stale, health, account, companies, load, loads: loads.current };
}

// When the river loads: as its choices change and on the native side's events; what waited behind
// the stale bar takes its place as the panel is left; the page is ready once a first answer shows.
export function useRiverLoads(river: River, inFollow: boolean) {
  const { feed, feedError, load, loads } = river;
  loads.shownOnScreen(!inFollow);
  // Leaving the river for the follow-up view: what waited for it can take its place now.
  useEffect(() => {
    if (inFollow) loads.applyParked();
  }, [inFollow, loads]);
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
  useEffect(() => {
    const focus = () => loads.focus();
    const away = () => loads.away();
    window.addEventListener('focus', focus);
    window.addEventListener('blur', away);
    return () => {
      window.removeEventListener('blur', away);
      window.removeEventListener('focus', focus);
    };
  }, [loads]);
}

// Whether the data is old: more than five minutes since the last "sync:done" (the stale bar shows).
export function useDataAge(): boolean {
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
  return old;
}

// A sync asked for from the panel; the river reloads after it, whatever it answered.
export function useSyncNow(reload: () => void) {
  const [syncing, setSyncing] = useState(false);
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
  return { syncing, syncNow };
}
