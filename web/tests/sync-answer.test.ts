import { describe, expect, it, vi } from 'vitest';
import type { SyncReport } from '../src/native';
import { lookup } from '../src/i18n/lookup';
import type { Locale } from '../src/i18n/types';

// What the pass answered.
const native = vi.hoisted(() => ({ report: {} as SyncReport }));
vi.mock('../src/native', () => ({ syncNow: async () => native.report }));

const { syncAndTell } = await import('../src/syncAnswer');

const report = (over: Partial<SyncReport>): SyncReport => ({
  unreached: [],
  key_refused: [],
  credential_blocked: [],
  disk_full: [],
  ...over,
});

describe('what Sync now came to', () => {
  const cases: { name: string; report: SyncReport; en: string; es: string }[] = [
    { name: 'every account synced', report: report({}), en: 'Synced.', es: 'Sincronizado.' },
    {
      name: 'an Odoo that does not answer',
      report: report({ unreached: ['AC', 'BE'] }),
      en: 'Not synced: no response from AC, BE.',
      es: 'Sin sincronizar: sin respuesta de AC, BE.',
    },
    {
      name: 'a key Odoo refused beside an Odoo down',
      report: report({ unreached: ['AC'], key_refused: ['BE'] }),
      en: 'Not synced: no response from AC. Not synced: Odoo refused the API key of BE.',
      es: 'Sin sincronizar: sin respuesta de AC. Sin sincronizar: Odoo rechazó la API key de BE.',
    },
    {
      name: 'a key the keyring keeps',
      report: report({ credential_blocked: ['CO'] }),
      en: 'Not synced: the system’s credential store refuses to hand over the key of CO.',
      es: 'Sin sincronizar: el almacén de credenciales del sistema no entrega la clave de CO.',
    },
    {
      name: 'a full disk beside an Odoo down',
      report: report({ unreached: ['AC'], disk_full: ['BE'] }),
      en: 'Not synced: no response from AC. Not synced: the disk is full, so what came from BE could not be saved. Free some space.',
      es: 'Sin sincronizar: sin respuesta de AC. Sin sincronizar: el disco está lleno y no se pudo guardar lo recibido de BE. Libera espacio.',
    },
    {
      name: 'keys this data folder cannot tell apart',
      report: report({ identity_unreadable: ['AC'], identity_file: '/home/ana/.local/share/q/keyring-id' }),
      en: 'Not synced: Quorvalen could not read /home/ana/.local/share/q/keyring-id, which tells this data folder’s API keys from another profile’s, so the keys of AC were not read.',
      es: 'Sin sincronizar: Quorvalen no pudo leer /home/ana/.local/share/q/keyring-id, que distingue las claves API de esta carpeta de datos de las de otro perfil, así que no se leyeron las claves de AC.',
    },
    {
      name: 'sources Odoo failed in a round that went through',
      report: report({
        sources_failed: [
          { account: 'AC', source: 'task' },
          { account: 'BE', source: 'opportunity' },
        ],
      }),
      en: 'Synced, but Odoo failed to give AC · Task, BE · Opportunity: what they show is from the last read.',
      es: 'Sincronizado, pero Odoo no entregó AC · Tarea, BE · Oportunidad: lo que muestran es de la última lectura.',
    },
    {
      name: 'no account at all',
      report: report({ no_accounts: true }),
      en: 'Nothing to sync: no Odoo account is connected.',
      es: 'Nada que sincronizar: no hay ninguna cuenta de Odoo conectada.',
    },
  ];
  it.each(cases)('$name', async (c) => {
    for (const locale of ['en', 'es'] as Locale[]) {
      native.report = c.report;
      const answer = await syncAndTell((key, values) => lookup(locale, key, values));
      expect(answer.text).toBe(c[locale]);
      expect(answer.synced).toBe(c[locale] === lookup(locale, 'settings.notice.synced'));
    }
  });
});
