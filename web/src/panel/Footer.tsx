// The panel's footer: the accounts (or Connect), and the key hints.
import type { Account } from '../feed';
import { t } from '../i18n/state';
import { accountsLabel } from './palette';

export function Footer(p: { accounts: Account[]; onAccounts: () => void; onConnect: () => void }) {
  return (
    <footer class="panel-foot">
      {p.accounts.length ? (
        <button class="link foot-accounts" onClick={p.onAccounts}>
          {t('panel.foot.accounts', { instances: accountsLabel(p.accounts) })}
        </button>
      ) : (
        <button class="link connect-first" onClick={p.onConnect}>
          {t('panel.foot.connect')}
        </button>
      )}
      <span class="foot-keys">
        {p.accounts.length >= 2 && (
          <span>
            <kbd>Ctrl+←→</kbd> {t('filter.instance.hint')}
          </span>
        )}
        <span>
          <kbd>Ctrl+K</kbd> {t('panel.foot.search')}
        </span>
      </span>
    </footer>
  );
}
