// What Sync now came to: the pass answers the accounts it could not sync, by cause.
import * as native from './native';
import type { Values } from './i18n/lookup';

export type SyncMessage = { key: string; values?: Values };

// The accounts left unsynced, by cause; none means every account synced.
export function syncAnswer(r: Partial<native.SyncReport>): SyncMessage[] {
  const out: SyncMessage[] = [];
  const add = (key: string, names: string[] | undefined) => {
    if (names?.length) out.push({ key, values: { sources: names.join(', ') } });
  };
  add('sync.answer.unreached', r.unreached);
  add('sync.answer.keyRefused', r.key_refused);
  add('sync.answer.keyringBlocked', r.credential_blocked);
  add('sync.answer.diskFull', r.disk_full);
  return out;
}

// Syncs now, then says it in the language in use: "Synced." only when every account synced.
export async function syncAndTell(t: (key: string, values?: Values) => string) {
  const unsynced = syncAnswer((await native.syncNow()) ?? {});
  return {
    synced: unsynced.length === 0,
    text: unsynced.length ? unsynced.map((m) => t(m.key, m.values)).join(' ') : t('settings.notice.synced'),
  };
}
