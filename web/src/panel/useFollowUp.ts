// The follow-up view: whether follow-up is on, the view shown, and colleagues' feed while it shows.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import * as native from '../native';
import { mensaje_de_error } from '../errors';
import { useSameList } from '../hooks';
import type { Account, FollowFeedResponse } from '../feed';
import { effectiveAccount, effectiveCompanies, type Choices } from '../filters';
import { t } from '../i18n/state';
import { feedArgs, localOffsetSecs } from './requests';
import { followAccounts, followOn, personFilter, type View } from './state';

export function useFollowUp(choices: Choices, allAccounts: Account[]) {
  const [view, setView] = useState<View>('hoy');
  const [follow, setFollow] = useState<native.FollowEntry[] | null>(null);
  const [feed, setFeed] = useState<FollowFeedResponse | null>(null);
  const [error, setError] = useState<string | null>(null);

  // The follow-up view exists only while follow-up is on for some account.
  const on = followOn(follow);
  const shown: View = on ? view : 'hoy';
  const inFollow = shown === 'seguimiento';
  const accounts = followAccounts(allAccounts, follow);
  const account = effectiveAccount(choices.account, accounts);
  const companies = effectiveCompanies(choices.companies, account, feed?.companies ?? []);
  const personas = feed?.personas ?? [];
  const persons = choices.persons.filter((k) => personas.some((x) => `${x.instance}:${x.userId}` === k));

  // Whether follow-up is on: at start, on "panel:shown" and on "sync:hint".
  const loadState = useCallback(() => {
    native.followState().then(
      (e) => setFollow(Array.isArray(e) ? e : []),
      () => {},
    );
  }, []);
  useEffect(() => {
    loadState();
    const offs = (['panel:shown', 'sync:hint'] as const).map((e) => native.on(e, loadState));
    return () => offs.forEach((off) => off());
  }, [loadState]);

  // The follow-up feed, only while its view shows; the latest load's answer wins.
  const latest = useRef(0);
  const types = useSameList(choices.types);
  const sameCompanies = useSameList(companies);
  const samePersons = useSameList(persons);
  const load = useCallback(async () => {
    const round = ++latest.current;
    try {
      const response = await native.followFeed({
        ...feedArgs(types, account, sameCompanies, localOffsetSecs()),
        filtro: personFilter(samePersons),
      });
      if (round !== latest.current) return;
      setError(null);
      setFeed(response);
    } catch (e) {
      if (round === latest.current) setError(mensaje_de_error(e, t));
    }
  }, [types, account, sameCompanies, samePersons]);
  useEffect(() => {
    if (!inFollow) return;
    void load();
    const offs = (['follow:done', 'sync:hint', 'panel:shown'] as const).map((e) =>
      native.on(e, () => void load()),
    );
    return () => offs.forEach((off) => off());
  }, [inFollow, load]);
  // Follow-up switched off everywhere: back to my work, so switching it on again starts there.
  useEffect(() => {
    if (follow !== null && !followOn(follow)) setView('hoy');
  }, [follow]);
  // Opening the view asks for a follow-up round once; its end comes back as "follow:done".
  useEffect(() => {
    if (inFollow) native.syncFollow().catch(() => {});
  }, [inFollow]);

  return { on, shown, inFollow, setView, feed, error, accounts, account, companies, personas, persons, load };
}
