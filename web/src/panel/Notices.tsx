// What shows under the header: the undo bar of the held action, the health notices, the update
// banner, and the lines and toast between the header and the list.
import type * as native from '../native';
import { mensaje_de_error } from '../errors';
import { t } from '../i18n/state';
import { failedSources } from '../syncAnswer';
import { settingsSetAsideText } from '../settings/logic';
import { heldText, type Held } from './hold';
import type { UpdateOffer } from './useNotices';

// The bar of the held action: its text, the 5 s progress and Undo; or, failed, why and "Got it".
export function UndoBar(p: { held: Held; onUndo: () => void; onDismiss: () => void }) {
  const h = p.held;
  if (h.state === 'failed') {
    const failure = h.failure ?? { code: 'failed', params: {} };
    // A decision left to Odoo says so in full; anything else is said as the action that failed.
    const why = mensaje_de_error(failure, t);
    const text = failure.code.startsWith('decide_in_odoo') ? why : t('panel.undo.failed', { detail: why });
    return (
      <div class="undo-bar failed" role="alert">
        <span class="undo-text">{text}</span>
        <button data-autofocus="" onClick={p.onDismiss}>
          {t('panel.undo.dismiss')}
        </button>
      </div>
    );
  }
  const { key, values } = heldText(h);
  return (
    <div class="undo-bar" role="status" data-state={h.state}>
      <span class="undo-text">{t(key, values)}</span>
      {h.state === 'waiting' && (
        <button class="undo" onClick={p.onUndo}>
          {t('panel.undo.action')}
        </button>
      )}
      <span class="undo-progress" key={h.id} aria-hidden="true" />
    </div>
  );
}

// What the connections' health says, each notice once, in a fixed order.
export function HealthNotices(p: {
  health: native.Health;
  onRenew: (instancia: string) => void;
  onEditAccount: (monogram: string) => void;
}) {
  const h = p.health;
  const failing = h.failing ?? [];
  const blocked = h.credential_blocked ?? [];
  const unattributed = h.identity_unreadable ?? [];
  const otherDb = h.other_database ?? [];
  const refused = h.key_refused ?? [];
  const diskFull = h.disk_full ?? [];
  const sourcesFailed = failedSources(h.sources_failed, t);
  const old = h.old_servers ?? [];
  const renew = h.key_expiring_instance;
  return (
    <>
      {h.settings_set_aside && (
        <p class="notice settings-set-aside" role="status">
          {settingsSetAsideText(h.settings_set_aside, t)}
        </p>
      )}
      {h.key_expiring_soon && (
        <p class="notice key-expiring" role="status">
          {t('panel.notice.keyExpiring', { count: h.key_expires_in_days ?? 0 })}{' '}
          {renew && (
            <button class="link" onClick={() => p.onRenew(renew)}>
              {t('panel.notice.keyExpiring.action')}
            </button>
          )}
        </p>
      )}
      {blocked.length > 0 && (
        <p class="notice credential-blocked" role="status">
          {t('panel.notice.credentialBlocked', { sources: blocked.join(', ') })}
        </p>
      )}
      {unattributed.length > 0 && (
        <p class="notice identity-unreadable" role="status">
          {t('panel.notice.identityUnreadable', {
            sources: unattributed.join(', '),
            file: h.identity_file ?? '',
          })}
        </p>
      )}
      {otherDb.length > 0 && (
        <p class="notice other-database" role="status">
          {t('panel.notice.otherDatabase', { sources: otherDb.join(', ') })}
        </p>
      )}
      {/* One per account: each button opens that account's key. */}
      {refused.map((source) => (
        <p class="notice key-refused" role="status" data-account={source}>
          {t('panel.notice.keyRefused', { source })}{' '}
          <button class="link" onClick={() => p.onEditAccount(source)}>
            {t('panel.notice.keyRefused.action', { source })}
          </button>
        </p>
      ))}
      {failing.length > 0 && (
        <p class="notice unreachable" role="status">
          {t('panel.notice.unreachable', { sources: failing.join(', ') })}
        </p>
      )}
      {diskFull.length > 0 && (
        <p class="notice disk-full" role="status">
          {t('sync.answer.diskFull', { sources: diskFull.join(', ') })}
        </p>
      )}
      {sourcesFailed.length > 0 && (
        <p class="notice sources-failed" role="status">
          {t('sync.answer.sourcesFailed', { sources: sourcesFailed.join(', ') })}
        </p>
      )}
      {h.offline && failing.length === 0 && refused.length === 0 && diskFull.length === 0 && (
        <p class="notice offline" role="status">
          {t('panel.notice.offline')}
        </p>
      )}
      {old.length > 0 && (
        <p class="notice old-odoo" role="status">
          {t('panel.notice.oldOdoo', { sources: old.join(', ') })}
        </p>
      )}
    </>
  );
}

// The update the updater offers: Install (not for a system package, which its own tool updates)
// and Later.
export function UpdateBanner(p: { offer: UpdateOffer }) {
  const { update, updating, error } = p.offer;
  if (!update) return null;
  return (
    <div class="update-banner" role="status">
      <span class="update-text">{t('update.available', { version: update.version })}</span>
      {!error?.systemPackage && (
        <button class="primary update-install" disabled={updating} onClick={() => void p.offer.install()}>
          {updating ? t('update.installing') : t('update.install')}
        </button>
      )}
      <button class="link update-later" onClick={p.offer.later}>
        {t('update.later')}
      </button>
      {error && (
        <p class={`error update-error${error.systemPackage ? ' system-package' : ''}`}>{error.text}</p>
      )}
    </div>
  );
}

// The lines between the header and the list, in this order: the stale bar, the update offer, the
// feed's failure, the last action's failure, the toast, the accounts' health, and the line that
// says a source held more than was read.
export function NoticeLines(p: {
  stale: boolean;
  onStale: () => void;
  update: UpdateOffer;
  feedError: string | null;
  actionErrors: readonly string[];
  onActionError: () => void;
  toast: string | null;
  onToast: () => void;
  health: native.Health | null;
  onRenew: (instancia: string) => void;
  onEditAccount: (monogram: string) => void;
  capped: string | null;
}) {
  return (
    <>
      {p.stale && (
        <button
          class="stale-bar"
          data-tip={t('panel.stale.tooltip')}
          aria-label={t('panel.stale.tooltip')}
          onClick={p.onStale}
        >
          {t('panel.action.sync')}
        </button>
      )}
      {p.update.update && <UpdateBanner offer={p.update} />}
      {p.feedError && <p class="error feed-error">{p.feedError}</p>}
      {p.actionErrors.map((text) => (
        <p key={text} class="error action-error" role="alert" onClick={p.onActionError}>
          {text}
        </p>
      ))}
      <Toast text={p.toast} onDismiss={p.onToast} />
      {p.health && <HealthNotices health={p.health} onRenew={p.onRenew} onEditAccount={p.onEditAccount} />}
      {p.capped && <p class="muted capped">{p.capped}</p>}
    </>
  );
}

// A passing message; a click takes it away.
export function Toast(p: { text: string | null; onDismiss: () => void }) {
  if (!p.text) return null;
  return (
    <div class="toast" role="status" onClick={p.onDismiss}>
      {p.text}
    </div>
  );
}
