// The settings screen: accounts, follow-up, business documents, phone code, language, list order,
// panel, appearance, tray icon and maintenance. It takes the place of the panel's list.
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import * as native from '../native';
import type { FollowEntry, PhoneCode } from '../native';
import type { NativeError } from '../errors';
import { mensaje_de_error, updateFailureText } from '../errors';
import { useLatest, useSameList } from '../hooks';
import { currentLocale, currentPreference, setLanguage, systemLanguage, t, useLocale } from '../i18n/state';
import { useDocumentKeys } from '../keys';
import { readTheme, type LanguagePref, type ThemePref } from '../prefs';
import { chooseTheme } from '../theme';
import { syncAndTell } from '../syncAnswer';
import { QR_COUNTDOWN_MS } from '../timings';
import {
  accountLine,
  displayName,
  FollowQueue,
  formFor,
  peopleMatches,
  planSave,
  remaining,
  disconnectQuestion,
  dropsKept,
  followPeopleEmpty,
  updateCheckFailed,
  removeOutcome,
  saveOutcome,
  needsPlainHttpConsent,
  normaliseAddress,
  connectionChanged,
  typedMonogram,
  type AccountForm,
  type Ajuste,
  type InstanceRecord,
  type Message,
  type Person,
} from './logic';

type Notice = Message | { text: string } | null;

const COLORS = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11];
const PHONE_MAX = 10;

const errorText = (e: unknown) => mensaje_de_error(e, t);
const show = (n: Notice) => (!n ? null : 'text' in n ? n.text : t(n.key, n.values));

export function Settings(p: {
  onClose: () => void;
  onConnect: () => void;
  // The initials of the account whose edit form opens first.
  edit?: string | null;
}) {
  useLocale();
  const [accounts, setAccounts] = useState<InstanceRecord[]>([]);
  const [editing, setEditing] = useState<string | null>(null);
  const [form, setForm] = useState<AccountForm | null>(null);
  const [confirmRemove, setConfirmRemove] = useState<string | null>(null);
  // The kept actions of the account asked about, with that account: an answer that comes late
  // never counts for another one asked about since.
  const [kept, setKept] = useState<{ instance: string; count: number | 'unknown' } | null>(null);
  const askRemove = (instance: string) => {
    setKept(null);
    setConfirmRemove(instance);
    void native.keptActions(instance).then(
      (count) => setKept({ instance, count: typeof count === 'number' ? count : 'unknown' }),
      () => setKept({ instance, count: 'unknown' }),
    );
  };
  const keptCount = (instance: string) => (kept?.instance === instance ? kept.count : null);
  // A save that would sign in as another user, and what that drops: asked before anything is sent.
  const [dropAsk, setDropAsk] = useState<NativeError | null>(null);
  const [notice, setNotice] = useState<Notice>(null);
  const [busy, setBusy] = useState(false);

  const loadAccounts = async () => {
    try {
      const list = await native.listInstances();
      const shown = Array.isArray(list) ? list : [];
      setAccounts(shown);
      return shown;
    } catch (e) {
      setNotice({ text: errorText(e) });
      return [];
    }
  };

  // The account asked for opens its form once the list is in.
  const asked = p.edit;
  useEffect(() => {
    void loadAccounts().then((shown) => {
      const record = asked && shown.find((a) => a.monogram === asked);
      if (record) startEdit(record);
    });
  }, [asked]);
  // Esc closes the disconnect question when it is open, else the screen, before any element sees it.
  useDocumentKeys((e) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    if (confirmRemove) setConfirmRemove(null);
    else if (dropAsk) setDropAsk(null);
    else p.onClose();
  }, true);

  const record = accounts.find((a) => a.instance === editing) ?? null;

  const startEdit = (r: InstanceRecord) => {
    setEditing(r.instance);
    setForm(formFor(r));
    setNotice(null);
  };
  const closeForm = () => {
    setEditing(null);
    setForm(null);
  };

  const save = async (dropKept = false) => {
    setDropAsk(null);
    if (!record || !form) return;
    const plan = planSave(record, form, accounts);
    if ('error' in plan) return setNotice(plan.error);
    setBusy(true);
    let reconnected = false;
    try {
      if (plan.reconnect) {
        setNotice({ key: 'settings.notice.verifying' });
        try {
          await native.reconnectInstance(dropKept ? { ...plan.reconnect, dropKept } : plan.reconnect);
        } catch (e) {
          const ask = dropsKept(e);
          if (!ask) throw e;
          setNotice(null);
          return setDropAsk(ask);
        }
        reconnected = true;
        // The key is in the credential store now: it leaves the page at once.
        setForm((f) => (f ? { ...f, apiKey: '' } : f));
      }
      let updateError: string | null = null;
      try {
        await native.updateInstance(plan.update);
      } catch (e) {
        if (!reconnected) throw e;
        updateError = errorText(e);
      }
      setNotice(saveOutcome(reconnected, updateError));
      // After a half save the form stays open with what was not saved, to try again.
      if (updateError === null) closeForm();
      await loadAccounts();
    } catch (e) {
      setNotice({ text: errorText(e) });
    } finally {
      setBusy(false);
    }
  };

  const remove = async (r: InstanceRecord) => {
    setConfirmRemove(null);
    setBusy(true);
    try {
      const answer = await native.removeInstance(r.instance);
      setNotice(removeOutcome(r.monogram, answer));
      if (editing === r.instance) closeForm();
      await loadAccounts();
    } catch (e) {
      setNotice({ text: errorText(e) });
      // It may be gone from the settings with only its local data left: the list says which,
      // and the removal's failure stays the notice.
      await native.listInstances().then(
        (list) => setAccounts(Array.isArray(list) ? list : []),
        () => {},
      );
    } finally {
      setBusy(false);
    }
  };

  const removing = accounts.find((a) => a.instance === confirmRemove);

  return (
    <div class="settings" data-screen="settings">
      <header class="panel-head">
        <h1>{t('settings.title')}</h1>
        <button class="icon-button close" aria-label={t('settings.action.close')} onClick={p.onClose}>
          ✕
        </button>
      </header>
      <div class="settings-body">
        <section class="settings-section" data-section="accounts">
          <h2>{t('settings.section.accounts')}</h2>
          {!accounts.length && <p class="muted">{t('settings.accounts.empty')}</p>}
          <ul class="accounts">
            {accounts.map((a) => (
              <li class="account" data-instance={a.instance}>
                <span class={`mono c${a.color ?? 0}`}>{a.monogram}</span>
                <div class="account-text">
                  <div class="account-name">{displayName(a)}</div>
                  <div class="muted account-line">{accountLine(a)}</div>
                </div>
                <button class="edit" disabled={busy} onClick={() => startEdit(a)}>
                  {t('settings.accounts.edit')}
                </button>
                <button class="disconnect" disabled={busy} onClick={() => askRemove(a.instance)}>
                  {t('settings.accounts.disconnect')}
                </button>
              </li>
            ))}
          </ul>
          {record && form && (
            <AccountEditor
              record={record}
              form={form}
              several={accounts.length > 1}
              busy={busy}
              onChange={setForm}
              onSave={() => void save()}
              onCancel={closeForm}
            />
          )}
          {/* Beside the controls that caused it, not at the top of a long scroll. */}
          {notice && (
            <p class={'text' in notice ? 'settings-notice error' : 'settings-notice'} role="status">
              {show(notice)}
            </p>
          )}
          <button class="add-account" onClick={p.onConnect}>
            {t('settings.accounts.add')}
          </button>
        </section>

        {accounts.length > 0 && <FollowSection accounts={accounts} />}
        {accounts.length > 0 && <BusinessSection accounts={accounts} busy={busy} onAnswer={loadAccounts} />}
        <PhoneSection />
        <LanguageSection />
        <OrdenSection />
        <PanelSection />
        <ThemeSection />
        <TraySection />
        <MaintenanceSection busy={busy} setBusy={setBusy} />
      </div>
      {removing && (
        <div class="scrim" onClick={(e) => e.target === e.currentTarget && setConfirmRemove(null)}>
          <div class="dialog confirm-remove" role="alertdialog" aria-modal="true">
            {disconnectQuestion(displayName(removing), keptCount(removing.instance)).map((m) => (
              <p>{show(m)}</p>
            ))}
            <div class="row-actions">
              <button class="cancel" autoFocus onClick={() => setConfirmRemove(null)}>
                {t('settings.accounts.cancel')}
              </button>
              <button class="primary danger" onClick={() => void remove(removing)}>
                {t('settings.accounts.disconnect')}
              </button>
            </div>
          </div>
        </div>
      )}
      {dropAsk && (
        <div class="scrim" onClick={(e) => e.target === e.currentTarget && setDropAsk(null)}>
          <div class="dialog confirm-drop-kept" role="alertdialog" aria-modal="true">
            <p>{errorText(dropAsk)}</p>
            <div class="row-actions">
              <button class="cancel" autoFocus onClick={() => setDropAsk(null)}>
                {t('settings.accounts.cancel')}
              </button>
              <button class="primary danger" onClick={() => void save(true)}>
                {t('settings.accounts.dropKept')}
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}

function AccountEditor(p: {
  record: InstanceRecord;
  form: AccountForm;
  several: boolean;
  busy: boolean;
  onChange: (f: AccountForm) => void;
  onSave: () => void;
  onCancel: () => void;
}) {
  const f = p.form;
  const set = (patch: Partial<AccountForm>) => p.onChange({ ...f, ...patch });
  const consent = connectionChanged(p.record, f) && needsPlainHttpConsent(normaliseAddress(f.url));
  return (
    <form
      class="account-form"
      onSubmit={(e) => {
        e.preventDefault();
        p.onSave();
      }}
    >
      <h3>{t('settings.accounts.display')}</h3>
      <label>
        {t('settings.accounts.label')}
        <input
          name="label"
          maxLength={40}
          value={f.label}
          placeholder={p.record.company || p.record.base_url.replace(/^https?:\/\//, '')}
          onInput={(e) => set({ label: e.currentTarget.value })}
        />
      </label>
      <label>
        {t('settings.accounts.monogram')}
        <input
          name="monogram"
          value={f.monogram}
          onInput={(e) => set({ monogram: typedMonogram(e.currentTarget.value) })}
        />
      </label>
      <div class="swatches" role="group" aria-label={t('settings.accounts.color')}>
        {COLORS.map((c) => (
          <button
            type="button"
            class={`swatch c${c}`}
            aria-pressed={f.color === c}
            aria-label={c === 0 ? t('settings.accounts.colorNone') : `${t('settings.accounts.color')} ${c}`}
            data-tip={c === 0 ? t('settings.accounts.colorNone') : undefined}
            onClick={() => set({ color: c })}
          >
            {c === 0 ? '∅' : ''}
          </button>
        ))}
      </div>
      {!p.several && <p class="muted">{t('settings.accounts.soloNote')}</p>}
      <h3>{t('settings.accounts.connection')}</h3>
      <label>
        {t('settings.accounts.url')}
        <input name="url" value={f.url} onInput={(e) => set({ url: e.currentTarget.value })} />
      </label>
      <label>
        {t('settings.accounts.db')}
        <input name="db" value={f.db} onInput={(e) => set({ db: e.currentTarget.value })} />
      </label>
      <label>
        {t('settings.accounts.login')}
        <input name="login" value={f.login} onInput={(e) => set({ login: e.currentTarget.value })} />
      </label>
      <label>
        {t('settings.accounts.apiKey')}
        <input
          name="apiKey"
          type="password"
          autoComplete="off"
          placeholder={t('settings.accounts.apiKeyKeep')}
          value={f.apiKey}
          onInput={(e) => set({ apiKey: e.currentTarget.value })}
        />
      </label>
      <p class="muted">{t('settings.accounts.apiKeyNote')}</p>
      {consent && (
        <>
          <p class="notice">{t('onboarding.sin.cifrar')}</p>
          <label class="check">
            <input
              type="checkbox"
              name="plainHttpConsent"
              checked={f.plainHttpConsent}
              onChange={(e) => set({ plainHttpConsent: e.currentTarget.checked })}
            />{' '}
            {t('onboarding.sin.cifrar.confirm')}
          </label>
        </>
      )}
      <div class="row-actions">
        <button type="button" onClick={p.onCancel}>
          {t('settings.accounts.cancel')}
        </button>
        <button type="submit" class="primary" disabled={p.busy}>
          {p.busy ? t('settings.accounts.checking') : t('settings.accounts.save')}
        </button>
      </div>
    </form>
  );
}

function FollowSection(p: { accounts: InstanceRecord[] }) {
  const [state, setState] = useState<FollowEntry[] | null>(null);
  const [people, setPeople] = useState<Person[]>([]);
  const [peopleError, setPeopleError] = useState<string | null>(null);
  const [error, setError] = useState<Notice>(null);
  const [query, setQuery] = useState<Record<string, string>>({});
  const queue = useRef<FollowQueue>();
  if (!queue.current) {
    queue.current = new FollowQueue((instance, ajuste) => native.setFollow(instance, ajuste));
  }

  const load = useCallback(async () => {
    try {
      const s = await native.followState();
      setState(Array.isArray(s) ? s : []);
    } catch (e) {
      setError({ text: errorText(e) });
    }
  }, []);
  // Read again when the accounts change.
  const instances = useSameList(p.accounts.map((a) => a.instance));
  useEffect(() => {
    void load();
    native.listPeople().then(
      (l) => {
        setPeople(Array.isArray(l) ? l : []);
        setPeopleError(null);
      },
      (e) => {
        setPeople([]);
        setPeopleError(errorText(e));
      },
    );
  }, [load, instances]);

  const change = (entry: FollowEntry, edit: (a: Ajuste) => Ajuste) => {
    // Shown at once; the queue sends each change on top of the one before.
    setState(
      (s) => s?.map((x) => (x.instance === entry.instance ? { ...x, ajuste: edit(x.ajuste) } : x)) ?? s,
    );
    queue.current!.change(entry.instance, entry.ajuste, edit).then(
      (stored) => {
        if (!queue.current!.busy(entry.instance)) {
          setState((s) => s?.map((x) => (x.instance === entry.instance ? { ...x, ajuste: stored } : x)) ?? s);
        }
        setError({ key: 'follow.settings.saved' });
      },
      (e) => {
        setError({ text: errorText(e) });
        void load();
      },
    );
  };

  const several = p.accounts.length > 1;
  return (
    <section class="settings-section" data-section="follow">
      <h2>{t('settings.section.follow')}</h2>
      <p class="muted">{t('follow.settings.intro')}</p>
      {error && (
        <p class={'text' in error ? 'error' : 'settings-notice'} role="status">
          {show(error)}
        </p>
      )}
      {(state ?? []).map((entry) => {
        const account = p.accounts.find((a) => a.instance === entry.instance);
        if (!account) return null;
        const a = entry.ajuste;
        const on = a.activo && entry.disponible;
        const chosen = a.personas ?? [];
        const own = people.filter((x) => x.instance === entry.instance && x.login !== account.login);
        const matches = peopleMatches(
          people,
          entry.instance,
          account.login,
          chosen,
          query[entry.instance] ?? '',
        );
        const nameOf = (id: number) =>
          people.find((x) => x.instance === entry.instance && x.user_id === id)?.name ?? String(id);
        return (
          <div class="follow-block" data-instance={entry.instance}>
            {several && (
              <h3>
                <span class={`mono c${account.color ?? 0}`}>{account.monogram}</span> {displayName(account)}
              </h3>
            )}
            {entry.grupos === null ? (
              <p class="muted">{t('follow.settings.checking')}</p>
            ) : (
              !entry.disponible && <p class="muted">{t('follow.settings.unavailable')}</p>
            )}
            <div class="choices-row">
              <button
                class="follow-off"
                aria-pressed={!a.activo}
                onClick={() => change(entry, (x) => ({ ...x, activo: false }))}
              >
                {t('follow.settings.off')}
              </button>
              <button
                class="follow-on"
                aria-pressed={a.activo}
                disabled={!entry.disponible}
                onClick={() => change(entry, (x) => ({ ...x, activo: true }))}
              >
                {t('follow.settings.on')}
              </button>
            </div>
            {on && (
              <>
                {!entry.tareas && <p class="muted">{t('follow.settings.noTasks')}</p>}
                {!entry.tickets && <p class="muted">{t('follow.settings.noTickets')}</p>}
                <h4>{t('follow.settings.people', { count: chosen.length, max: entry.tope_personas })}</h4>
                {entry.sin_responsable && (
                  <label class="check">
                    <input
                      type="checkbox"
                      checked={a.sin_responsable}
                      onChange={(e) => {
                        const v = e.currentTarget.checked;
                        change(entry, (x) => ({ ...x, sin_responsable: v }));
                      }}
                    />{' '}
                    {t('follow.unassigned')} <span class="muted">{t('follow.settings.unassigned.note')}</span>
                  </label>
                )}
                <div class="chips">
                  {chosen.map((id) => (
                    <button
                      class="chip person"
                      onClick={() =>
                        change(entry, (x) => ({ ...x, personas: x.personas.filter((y) => y !== id) }))
                      }
                    >
                      {nameOf(id)} ✕
                    </button>
                  ))}
                </div>
                {!own.length ? (
                  (() => {
                    const known = people.filter((x) => x.instance === entry.instance).length;
                    const m = followPeopleEmpty(known, own.length, peopleError);
                    return (
                      m && (
                        <p class={peopleError ? 'error people-empty' : 'muted people-empty'}>
                          {t(m.key, m.values)}
                        </p>
                      )
                    );
                  })()
                ) : chosen.length >= entry.tope_personas ? (
                  <p class="muted">{t('follow.settings.people.max', { max: entry.tope_personas })}</p>
                ) : (
                  <div class="people-search">
                    <input
                      placeholder={t('follow.settings.people.search')}
                      value={query[entry.instance] ?? ''}
                      onInput={(e) => setQuery({ ...query, [entry.instance]: e.currentTarget.value })}
                    />
                    {(query[entry.instance] ?? '').trim() !== '' && !matches.length && (
                      <p class="muted">{t('follow.settings.people.none')}</p>
                    )}
                    {(query[entry.instance] ?? '').trim() !== '' &&
                      matches.map((m) => (
                        <button
                          class="choice"
                          onClick={() => {
                            setQuery({ ...query, [entry.instance]: '' });
                            change(entry, (x) =>
                              x.personas.includes(m.user_id)
                                ? x
                                : { ...x, personas: [...x.personas, m.user_id] },
                            );
                          }}
                        >
                          {m.name}
                        </button>
                      ))}
                  </div>
                )}
                <label class="check">
                  <input
                    type="checkbox"
                    checked={a.delegado}
                    onChange={(e) => {
                      const v = e.currentTarget.checked;
                      change(entry, (x) => ({ ...x, delegado: v }));
                    }}
                  />{' '}
                  {t('follow.settings.delegated')}{' '}
                  <span class="muted">{t('follow.settings.delegated.note')}</span>
                </label>
              </>
            )}
          </div>
        );
      })}
      <p class="muted">{t('follow.settings.trace')}</p>
      <p class="muted">{t('follow.settings.privacy')}</p>
    </section>
  );
}

function BusinessSection(p: { accounts: InstanceRecord[]; busy: boolean; onAnswer: () => void }) {
  const [on, setOn] = useState<Record<string, boolean>>({});
  const [notice, setNotice] = useState<Notice>(null);
  const several = p.accounts.length > 1;
  const state = (a: InstanceRecord) => on[a.instance] ?? (a.fuentes_encendidas ?? []).includes('vendor_bill');
  const toggle = async (a: InstanceRecord, encendida: boolean) => {
    try {
      const fuentes = await native.setFuenteOpcional(a.instance, 'vendor_bill', encendida);
      setOn({ ...on, [a.instance]: Array.isArray(fuentes) && fuentes.includes('vendor_bill') });
      setNotice({ key: 'settings.vendorBill.saved' });
    } catch (e) {
      setNotice({ text: errorText(e) });
    }
  };
  return (
    <section class="settings-section" data-section="business">
      <h2>{t('settings.section.business')}</h2>
      {notice && (
        <p class={'text' in notice ? 'error' : 'settings-notice'} role="status">
          {show(notice)}
        </p>
      )}
      {p.accounts.map((a) => (
        <div class="business-block" data-instance={a.instance}>
          {several && (
            <h3>
              <span class={`mono c${a.color ?? 0}`}>{a.monogram}</span> {displayName(a)}
            </h3>
          )}
          <label class="check">
            <input
              type="checkbox"
              name="vendor_bill"
              disabled={p.busy}
              checked={state(a)}
              onChange={(e) => void toggle(a, e.currentTarget.checked)}
            />{' '}
            {t('settings.vendorBill.title')}
          </label>
          <p class="muted">{t('settings.vendorBill.note')}</p>
        </div>
      ))}
      <p class="muted">{t('settings.vendorBill.group')}</p>
    </section>
  );
}

function PhoneSection() {
  const [code, setCode] = useState<PhoneCode | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    if (!code) return;
    const timer = window.setInterval(() => setNow(Date.now()), QR_COUNTDOWN_MS);
    return () => window.clearInterval(timer);
  }, [code]);
  const fetchCode = async () => {
    setError(null);
    try {
      const answer = await native.ajustesParaTelefono(readTheme());
      setNow(Date.now());
      setCode(answer);
    } catch (e) {
      setCode(null);
      setError(t('phone.error', { detail: errorText(e) }));
    }
  };
  const left = code ? remaining(code.caduca, now) : null;
  const src = useMemo(
    () => (code ? `data:image/svg+xml;charset=utf-8,${encodeURIComponent(code.svg)}` : ''),
    [code],
  );
  return (
    <section class="settings-section" data-section="phone">
      <h2>{t('settings.section.phone')}</h2>
      <p class="muted">{t('phone.note')}</p>
      {!code ? (
        <button class="phone-show" onClick={() => void fetchCode()}>
          {t('phone.show')}
        </button>
      ) : (
        <div class="phone-code">
          <img class={left ? 'qr' : 'qr expired'} src={src} alt="" />
          <p class="phone-valid">{left ? t('phone.valid', { time: left }) : t('phone.expired')}</p>
          <p class="muted">{t('phone.scan')}</p>
          <p>{t('phone.includes', { count: code.cuentas.length, accounts: code.cuentas.join(', ') })}</p>
          {code.excluidas.map((x) => (
            <p class="muted">
              {x.motivo === 'tope'
                ? t('phone.excluded.tope', { monogram: x.siglas, max: PHONE_MAX })
                : t('phone.excluded.sin_cifrar', { monogram: x.siglas })}
            </p>
          ))}
          <p class="muted">{t('phone.noKey')}</p>
          <div class="row-actions">
            <button class="phone-new" onClick={() => void fetchCode()}>
              {t('phone.regenerate')}
            </button>
            <button class="phone-hide" onClick={() => setCode(null)}>
              {t('phone.hide')}
            </button>
          </div>
        </div>
      )}
      {error && <p class="error">{error}</p>}
    </section>
  );
}

function LanguageSection() {
  const pref = currentPreference();
  const [error, setError] = useState<string | null>(null);
  const choose = (value: LanguagePref) => {
    setError(null);
    setLanguage(value).catch((e) => setError(errorText(e)));
  };
  const { resolved, supported } = systemLanguage();
  const choices: [LanguagePref, string][] = [
    ['system', t('settings.language.systemResolved', { language: t(`settings.language.${resolved}`) })],
    ['es', t('settings.language.es')],
    ['en', t('settings.language.en')],
  ];
  return (
    <section class="settings-section" data-section="language">
      <h2>{t('settings.section.language')}</h2>
      <div class="choices-row">
        {choices.map(([value, label]) => (
          <button data-value={value} aria-pressed={pref === value} onClick={() => choose(value)}>
            {label}
          </button>
        ))}
      </div>
      {error && (
        <p class="error" data-error="language">
          {error}
        </p>
      )}
      {!supported && <p class="muted">{t('settings.language.unsupported')}</p>}
      <p class="muted">{t('settings.language.note')}</p>
    </section>
  );
}

// A stored switch: shown at once, put back on failure, then read back from the native side.
function useStoredChoice<T>(read: () => Promise<T>, write: (value: T) => Promise<unknown>) {
  const [value, setValue] = useState<T | null>(null);
  const [error, setError] = useState<string | null>(null);
  const reader = useLatest(read);
  const readBack = useCallback(async () => {
    try {
      setValue(await reader.current());
    } catch (e) {
      setError(errorText(e));
    }
  }, [reader]);
  useEffect(() => void readBack(), [readBack]);
  const choose = async (next: T) => {
    const before = value;
    setValue(next);
    setError(null);
    try {
      await write(next);
    } catch (e) {
      setValue(before);
      setError(errorText(e));
    }
    await readBack();
  };
  return { value, error, choose };
}

function OrdenSection() {
  const orden = useStoredChoice<'urgencia' | 'fecha'>(native.ordenRio, native.setOrdenRio);
  return (
    <section class="settings-section" data-section="orden">
      <h2>{t('settings.section.orden')}</h2>
      <div class="choices-row">
        {(['urgencia', 'fecha'] as const).map((o) => (
          <button
            data-value={o}
            aria-pressed={(orden.value ?? 'urgencia') === o}
            onClick={() => void orden.choose(o)}
          >
            {t(`settings.orden.${o}`)}
          </button>
        ))}
      </div>
      {orden.error && <p class="error">{orden.error}</p>}
      <p class="muted">{t('settings.orden.note')}</p>
    </section>
  );
}

function PanelSection() {
  const pinned = useStoredChoice<boolean>(native.panelPinned, native.setPanelPinned);
  const arranque = useStoredChoice<boolean>(native.arranqueActivo, native.setArranque);
  return (
    <section class="settings-section" data-section="panel">
      <h2>{t('settings.section.panel')}</h2>
      <div class="choices-row" data-setting="pinned">
        <button
          data-value="false"
          aria-pressed={pinned.value === false}
          onClick={() => void pinned.choose(false)}
        >
          {t('settings.panel.mode.auto')}
        </button>
        <button
          data-value="true"
          aria-pressed={pinned.value === true}
          onClick={() => void pinned.choose(true)}
        >
          {t('settings.panel.mode.pinned')}
        </button>
      </div>
      {pinned.error && (
        <p class="error" data-error="pinned">
          {pinned.error}
        </p>
      )}
      <p class="muted">{t('settings.panel.note')}</p>
      <div class="choices-row" data-setting="arranque">
        <button
          data-value="false"
          aria-pressed={arranque.value === false}
          onClick={() => void arranque.choose(false)}
        >
          {t('settings.arranque.no')}
        </button>
        <button
          data-value="true"
          aria-pressed={arranque.value === true}
          onClick={() => void arranque.choose(true)}
        >
          {t('settings.arranque.si')}
        </button>
      </div>
      {arranque.error && (
        <p class="error" data-error="arranque">
          {arranque.error}
        </p>
      )}
      <p class="muted">{t('settings.arranque.note')}</p>
    </section>
  );
}

function ThemeSection() {
  const [theme, setTheme] = useState<ThemePref>(readTheme());
  return (
    <section class="settings-section" data-section="theme">
      <h2>{t('settings.section.theme')}</h2>
      <div class="choices-row">
        {(['system', 'light', 'dark'] as ThemePref[]).map((v) => (
          <button
            data-value={v}
            aria-pressed={theme === v}
            onClick={() => {
              chooseTheme(v);
              setTheme(v);
            }}
          >
            {t(`settings.theme.${v}`)}
          </button>
        ))}
      </div>
      <p class="muted">{t('settings.theme.note')}</p>
    </section>
  );
}

function TraySection() {
  const [preset, setPreset] = useState<string | null>(null);
  const [title, setTitle] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    native.trayPreset().then(setPreset, (e) => setError(errorText(e)));
    native.trayRenderedTitle().then(
      (v) => setTitle(v ?? ''),
      (e) => setError(errorText(e)),
    );
  }, []);
  const choose = async (name: string) => {
    setTitle(null);
    setError(null);
    try {
      const rendered = await native.setTrayPreset(name as 'live' | 'counter' | 'glyph');
      setPreset(name);
      setTitle(rendered ?? '');
    } catch (e) {
      setError(errorText(e));
      native.trayRenderedTitle().then(
        (v) => setTitle(v ?? ''),
        () => setTitle(''),
      );
    }
  };
  return (
    <section class="settings-section" data-section="tray">
      <h2>{t('settings.section.tray')}</h2>
      <div class="choices-row" role="group" aria-label={t('tray.group.aria')}>
        {['live', 'counter', 'glyph'].map((name) => (
          <button data-value={name} aria-pressed={preset === name} onClick={() => void choose(name)}>
            {t(`tray.preset.${name}.label`)} <span class="muted">{t(`tray.preset.${name}.hint`)}</span>
          </button>
        ))}
      </div>
      <p class="tray-title">
        {error
          ? ''
          : title === null
            ? t('tray.rendered.loading')
            : title === ''
              ? t('tray.rendered.glyphOnly')
              : t('tray.rendered.quoted', { title })}
      </p>
      {error && <p class="error">{error}</p>}
    </section>
  );
}

interface UpdateInfo {
  version?: string;
}

function MaintenanceSection(p: { busy: boolean; setBusy: (b: boolean) => void }) {
  const [notice, setNotice] = useState<Notice>(null);
  const [version, setVersion] = useState<string | null>(null);
  // The line waits for the answer; without one it stays away.
  useEffect(() => {
    native.appVersion().then(
      (v) => setVersion(typeof v === 'string' && v ? v : null),
      () => {},
    );
  }, []);
  const [checkFailed, setCheckFailed] = useState<string | null>(null);
  useEffect(() => {
    native.updateState().then(
      (s) => setCheckFailed(updateCheckFailed(s, currentLocale(), t)),
      () => {},
    );
  }, []);
  const [update, setUpdate] = useState<UpdateInfo | null>(() => native.latestUpdate());
  const [updateError, setUpdateError] = useState<string | null>(null);
  const [installing, setInstalling] = useState(false);
  // The updater announces itself; opening the settings checks nothing.
  useEffect(() => native.onUpdateAvailable((u) => setUpdate(u)), []);
  // `done` says what the command came to from its answer.
  const run = async <T,>(command: () => Promise<T>, done: (answer: T) => Notice) => {
    p.setBusy(true);
    try {
      setNotice(done(await command()));
    } catch (e) {
      setNotice({ text: errorText(e) });
    } finally {
      p.setBusy(false);
    }
  };
  const install = async () => {
    setInstalling(true);
    try {
      await native.installUpdate();
    } catch (e) {
      // A system package is updated by the system's own tool, not in place; any other failure says why.
      setUpdateError(updateFailureText(e, t));
    } finally {
      setInstalling(false);
    }
  };
  return (
    <section class="settings-section" data-section="maintenance">
      <h2>{t('settings.section.maintenance')}</h2>
      <div class="choices-row">
        <button
          class="sync"
          disabled={p.busy}
          onClick={() =>
            void run(
              () => syncAndTell(t),
              (answer) => (answer.synced ? { key: 'settings.notice.synced' } : { text: answer.text }),
            )
          }
        >
          {t('settings.maintenance.sync')}
        </button>
        <button
          class="purge"
          disabled={p.busy}
          onClick={() => void run(native.purgeCache, () => ({ key: 'settings.notice.cachePurged' }))}
        >
          {t('settings.maintenance.purge')}
        </button>
      </div>
      {notice && (
        <p class={'text' in notice ? 'settings-notice error' : 'settings-notice'} role="status">
          {show(notice)}
        </p>
      )}
      <p class="muted">{t('settings.maintenance.note')}</p>
      {update?.version && (
        <p class="update">
          {t('update.available', { version: update.version })}{' '}
          <button disabled={installing} onClick={() => void install()}>
            {installing ? t('update.installing') : t('update.install')}
          </button>
        </p>
      )}
      {updateError && (
        <p class="error" data-error="update">
          {updateError}
        </p>
      )}
      {checkFailed && <p class="muted update-check-failed">{checkFailed}</p>}
      {version && <p class="muted version">{t('settings.version', { version })}</p>}
    </section>
  );
}
