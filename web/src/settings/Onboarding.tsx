// The onboarding: finds the Odoo at an address, then its database, the user and the API key, and
// saves the new account. An Odoo that is already connected is reconnected instead, keeping what
// the user chose for it.
import { useState } from 'preact/hooks';
import * as native from '../native';
import { mensaje_de_error, type NativeError } from '../errors';
import { t, tNodes, useLocale } from '../i18n/state';
import { useDocumentKeys } from '../keys';
import {
  canConnect,
  databaseOf,
  displayName,
  dropsKept,
  keyWizardPresetsADay,
  needsPlainHttpConsent,
  resolvedDiffers,
  type InstanceRecord,
  type Message,
  type Probe,
} from './logic';

export function Onboarding(p: { onClose: () => void; onDone: (message: Message | null) => void }) {
  useLocale();
  const [url, setUrl] = useState('');
  const [probe, setProbe] = useState<Probe | null>(null);
  const [probing, setProbing] = useState(false);
  const [retypingDb, setRetypingDb] = useState(false);
  const [db, setDb] = useState('');
  const [login, setLogin] = useState('');
  const [apiKey, setApiKey] = useState('');
  const [plainHttpConsent, setPlainHttpConsent] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Connecting an Odoo already connected as another user: what that drops, asked before it is sent.
  const [dropAsk, setDropAsk] = useState<NativeError | null>(null);
  // Connected to an Odoo older than supported: said before the onboarding closes, with what it
  // closes with.
  const [oldOdoo, setOldOdoo] = useState<{ version: string; done: Message | null } | null>(null);

  const explore = async () => {
    const typed = url.trim();
    if (!typed || probing) return;
    setProbing(true);
    setError(null);
    try {
      const found = await native.explorarOdoo(typed);
      setProbe(found);
      setRetypingDb(!found.db);
      setDb('');
      setPlainHttpConsent(false);
    } catch (e) {
      setProbe(null);
      setError(mensaje_de_error(e, t));
    } finally {
      setProbing(false);
    }
  };

  // The probed address: the native side opens it only while it is the latest probe's answer.
  const open = async (destino: native.Destino) => {
    if (!probe) return;
    setError(null);
    try {
      await native.abrirEnOdoo(probe.base_url, destino);
    } catch (e) {
      setError(mensaje_de_error(e, t));
    }
  };

  // Esc leaves the onboarding, from any field; once connected, as Continue does.
  useDocumentKeys((e) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    if (oldOdoo) p.onDone(oldOdoo.done);
    else p.onClose();
  }, true);

  const fields = { probe, retypingDb, db, login, apiKey, plainHttpConsent, busy };

  const connect = async (dropKept = false) => {
    setDropAsk(null);
    if (!probe || !canConnect(fields)) return;
    const key = apiKey.trim();
    const args = { url: probe.base_url, db: databaseOf(fields), login: login.trim(), apiKey: key };
    setBusy(true);
    setError(null);
    try {
      // The probed address, never the typed one: the key goes where the user saw it would go.
      const answer = await native.connectInstance(args);
      // An older Odoo connects, and then shows no activities nor business documents: say why now.
      const finish = (done: Message | null) =>
        answer.server_notice ? setOldOdoo({ version: answer.server_version, done }) : p.onDone(done);
      const known = await native.listInstances().catch(() => [] as InstanceRecord[]);
      const existing = (Array.isArray(known) ? known : []).find((r) => r.instance === answer.config.instance);
      if (existing) {
        try {
          await native.reconnectInstance({
            instance: existing.instance,
            url: answer.config.base_url,
            db: args.db,
            login: args.login,
            apiKey: key,
            ...(dropKept ? { dropKept } : {}),
          });
        } catch (e) {
          const ask = dropsKept(e);
          if (!ask) throw e;
          return setDropAsk(ask);
        }
        setApiKey('');
        finish({ key: 'settings.notice.alreadyConnected', values: { name: displayName(existing) } });
      } else {
        await native.saveInstance(answer.config);
        // Only now: Odoo shows a key once, and a save that failed must be tried again with it.
        setApiKey('');
        finish(null);
      }
    } catch (e) {
      setError(mensaje_de_error(e, t));
    } finally {
      setBusy(false);
    }
  };

  const db_asked = !probe?.db || retypingDb;
  if (oldOdoo) {
    return (
      <div class="onboarding" data-screen="onboarding">
        <header class="panel-head">
          <h1>{t('onboarding.title')}</h1>
        </header>
        <div class="onboarding-body">
          <p class="notice old-odoo" role="status">
            {t('onboarding.oldOdoo', { version: oldOdoo.version })}
          </p>
          <button class="primary old-odoo-continue" autoFocus onClick={() => p.onDone(oldOdoo.done)}>
            {t('onboarding.oldOdoo.continue')}
          </button>
        </div>
      </div>
    );
  }
  return (
    <div class="onboarding" data-screen="onboarding">
      <header class="panel-head">
        <h1>{t('onboarding.title')}</h1>
        <button class="icon-button close" aria-label={t('settings.action.close')} onClick={p.onClose}>
          ✕
        </button>
      </header>
      <form
        class="onboarding-body"
        onSubmit={(e) => {
          e.preventDefault();
          void connect();
        }}
      >
        <p class="muted">{t('onboarding.lede')}</p>
        <label>
          {t('onboarding.field.url.label')}
          <input
            name="url"
            value={url}
            placeholder={t('onboarding.field.url.placeholder')}
            autoFocus
            onInput={(e) => {
              setUrl(e.currentTarget.value);
              setProbe(null);
            }}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                void explore();
              }
            }}
          />
        </label>
        <button type="button" class="probe" disabled={!url.trim() || probing} onClick={() => void explore()}>
          {probing ? t('onboarding.probing') : t('onboarding.action.probe')}
        </button>
        {!probe && <p class="muted hint">{t('onboarding.field.url.hint')}</p>}
        {probe && (
          <div class="probe-result">
            <p class="found">
              {t('onboarding.found', {
                version: probe.server_version,
                edition: t(probe.enterprise ? 'onboarding.found.enterprise' : 'onboarding.found.community'),
              })}
            </p>
            {resolvedDiffers(url, probe.base_url) && (
              <p class="muted resolved">{t('onboarding.resolved', { url: probe.base_url })}</p>
            )}
            {!probe.enterprise && <p class="muted">{t('onboarding.community.note')}</p>}
            {!probe.cifrado && <p class="notice sin-cifrar">{t('onboarding.sin.cifrar')}</p>}
            {db_asked ? (
              <div class="db-ask">
                <label>
                  {t('onboarding.db.ask')}
                  <input
                    name="db"
                    value={db}
                    placeholder={t('onboarding.field.db.placeholder')}
                    onInput={(e) => setDb(e.currentTarget.value)}
                  />
                </label>
                <button type="button" class="link" onClick={() => void open('modo_desarrollador')}>
                  {t('onboarding.db.open')}
                </button>
                <p class="muted">{t('onboarding.db.help')}</p>
              </div>
            ) : (
              <p class="db-found">
                {t('onboarding.db.found', { db: probe.db })}{' '}
                <button
                  type="button"
                  class="link db-change"
                  onClick={() => {
                    setRetypingDb(true);
                    setDb('');
                  }}
                >
                  {t('onboarding.db.change')}
                </button>
              </p>
            )}
            <label>
              {t('onboarding.field.login.label')}
              <input
                name="login"
                value={login}
                autoComplete="username"
                placeholder={t('onboarding.field.login.placeholder')}
                onInput={(e) => setLogin(e.currentTarget.value)}
              />
            </label>
            <label>
              {t('onboarding.field.apiKey.label')}
              <input
                name="apiKey"
                type="password"
                autoComplete="off"
                value={apiKey}
                placeholder={t('onboarding.field.apiKey.placeholder')}
                onInput={(e) => setApiKey(e.currentTarget.value)}
              />
            </label>
            <button
              type="button"
              class="link key-open"
              onClick={() =>
                void open(
                  probe.uid_conocido !== null ? { preferencias: { uid: probe.uid_conocido } } : 'seguridad',
                )
              }
            >
              {t('onboarding.apiKey.open')}
            </button>
            <p class="muted">
              {t(probe.uid_conocido !== null ? 'onboarding.apiKey.help.exacto' : 'onboarding.apiKey.help')}
            </p>
            <ol class="key-guide">
              {[1, 2, 3].map((n) => (
                <li class="key-step">
                  <span class="key-step-figure" aria-hidden="true">
                    {n}
                  </span>
                  {t(`guia.apiKey.paso${n}`)}
                </li>
              ))}
            </ol>
            {keyWizardPresetsADay(probe.server_version) && (
              <p class="notice key-duration">
                {tNodes('onboarding.field.apiKey.warn', {
                  choice: <b>{t('onboarding.field.apiKey.duration.recommended')}</b>,
                  fallback: t('onboarding.field.apiKey.duration.default'),
                })}
              </p>
            )}
            {needsPlainHttpConsent(probe.base_url) && (
              <label class="check">
                <input
                  type="checkbox"
                  name="plainHttpConsent"
                  checked={plainHttpConsent}
                  onChange={(e) => setPlainHttpConsent(e.currentTarget.checked)}
                />{' '}
                {t('onboarding.sin.cifrar.confirm')}
              </label>
            )}
            <button type="submit" class="primary connect" disabled={!canConnect(fields)}>
              {busy ? t('onboarding.action.checking') : t('onboarding.action.connect')}
            </button>
          </div>
        )}
        {error && <p class="error onboarding-error">{error}</p>}
        {dropAsk && (
          <div class="confirm-drop-kept" role="alert">
            <p>{mensaje_de_error(dropAsk, t)}</p>
            <div class="row-actions">
              <button type="button" class="cancel" onClick={() => setDropAsk(null)}>
                {t('settings.accounts.cancel')}
              </button>
              <button type="button" class="primary danger" onClick={() => void connect(true)}>
                {t('settings.accounts.dropKept')}
              </button>
            </div>
          </div>
        )}
      </form>
    </div>
  );
}
