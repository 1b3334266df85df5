// What Sync now came to: the pass answers the accounts it could not sync, by cause, and the
// sources a round that went through left as they were.
import * as native from './native';
import type { Values } from './i18n/lookup';

export type SyncMessage = { key: string; values?: Values };
type T = (key: string, values?: Values) => string;

// A source as the rows and filters name it: its own name, else its kind's.
export function sourceName(t: T, source: string): string {
  for (const key of [`source.${source}`, `kind.${source}`]) {
    const text = t(key);
    if (text !== key) return text;
  }
  return source;
}

// The accounts left unsynced, by cause, then the sources left as they were; none means every
// account synced.
export function syncAnswer(r: Partial<native.SyncReport>, t: T): SyncMessage[] {
  if (r.no_accounts) return [{ key: 'sync.answer.noAccounts' }];
  const out: SyncMessage[] = [];
  const add = (key: string, names: string[] | undefined, values: Values = {}) => {
    if (names?.length) out.push({ key, values: { sources: names.join(', '), ...values } });
  };
  add('sync.answer.unreached', r.unreached);
  add('sync.answer.keyRefused', r.key_refused);
  add('sync.answer.keyringBlocked', r.credential_blocked);
  add('sync.answer.identityUnreadable', r.identity_unreadable, { file: r.identity_file ?? '' });
  add('sync.answer.diskFull', r.disk_full);
  add('sync.answer.otherDatabase', r.other_database);
  add('sync.answer.sourcesFailed', failedSources(r.sources_failed, t));
  return out;
}

// Sources a round left as they were, each with its account: "AC · Opportunities".
export function failedSources(list: { account: string; source: string }[] | undefined, t: T): string[] {
  return (list ?? []).map((f) => `${f.account} · ${sourceName(t, f.source)}`);
}

// Syncs now, then says it in the language in use: "Synced." only when every account synced.
export async function syncAndTell(t: T) {
  const unsynced = syncAnswer((await native.syncNow()) ?? {}, t);
  return {
    synced: unsynced.length === 0,
    text: unsynced.length ? unsynced.map((m) => t(m.key, m.values)).join(' ') : t('settings.notice.synced'),
  };
}
