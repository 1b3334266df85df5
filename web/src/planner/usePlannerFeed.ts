// The planner's rows and accounts: read once per showing (a hidden planner reads nothing), and
// again after a sync, through the gate that holds reloads while a drag or a batch runs.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { listen } from '../bridge';
import { mensaje_de_error } from '../errors';
import type { Account } from '../feed';
import { t } from '../i18n/state';
import { listInstances, listPeople, plannerFeed, type Person, type PlannerFeed } from '../native';
import { localOffsetSecs } from '../panel/requests';
import { accountOf } from '../panel/state';
import { ReloadGate, ShowReads } from './logic';

export function usePlannerFeed() {
  const [feed, setFeed] = useState<PlannerFeed | null>(null);
  const [accounts, setAccounts] = useState<Account[]>([]);
  const [people, setPeople] = useState<Person[]>([]);
  // Why the people could not be read; the last list read stays.
  const [peopleError, setPeopleError] = useState<string | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);

  const latest = useRef(0);
  const reads = useRef(new ShowReads());
  const loadAccounts = useCallback(() => {
    listInstances().then(
      (l) => setAccounts(Array.isArray(l) ? l.map(accountOf) : []),
      () => setAccounts([]),
    );
  }, []);
  // Read on every showing: a read that failed, or came before the first sync, would leave Assign
  // and Delegate with nobody until a restart.
  const loadPeople = useCallback(() => {
    listPeople().then(
      (l) => {
        setPeople(Array.isArray(l) ? l : []);
        setPeopleError(null);
      },
      (e) => setPeopleError(mensaje_de_error(e, t)),
    );
  }, []);
  const load = useCallback(
    async (withAccounts = false) => {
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
    },
    [loadAccounts],
  );
  const gate = useRef<ReloadGate | null>(null);
  if (!gate.current) gate.current = new ReloadGate(() => void load());

  useEffect(() => {
    // The page is made at start-up with the planner hidden: its rows (every open item) are read
    // and laid out only once it shows.
    if (document.visibilityState === 'visible') void load(true);
    loadPeople();
    const offs = [
      // The accounts and the people are read on every showing; the rows once, whichever sign of
      // it comes first.
      listen('planner:shown', () => {
        loadPeople();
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
    return () => {
      offs.forEach((off) => off());
      window.removeEventListener('focus', again);
      window.removeEventListener('blur', away);
      document.removeEventListener('visibilitychange', visible);
    };
  }, [load, loadAccounts, loadPeople]);

  return { feed, accounts, people, peopleError, loadError, load, gate: gate.current };
}
