import type { Values } from './i18n/lookup';

// A native error text mapped to a dictionary key, or null when it is shown as it is.
export function error_key(text: string): { key: string; values?: Values } | null {
  const match = /^\[([a-z_]+)\]\s*(.*)$/s.exec(text.trim());
  if (!match) return null;
  const [, code, rest] = match;
  if (code === 'decide_in_odoo') {
    if (rest.startsWith('sign')) return { key: 'rio.decide.done.sign' };
    if (rest.startsWith('refuse')) return { key: 'approval.refuseInOdoo.why' };
    return { key: 'rio.decide.done.approve' };
  }
  if (CODES.has(code) || OWN.has(code)) return { key: `error.code.${code}` };
  if (CONNECT.has(code)) {
    const other = code === 'other_odoo' ? /no (.+?) con otros datos/.exec(rest) : null;
    return { key: `error.connect.${code}`, values: other ? { name: other[1] } : undefined };
  }
  if (code === 'upstream_error') {
    for (const [prefix, key] of UPSTREAM) if (rest.startsWith(prefix)) return { key };
    const server = /^error del servidor \((\d{3})\)/.exec(rest);
    if (server) return { key: 'error.upstream.server', values: { status: server[1] } };
  }
  return null;
}

const CODES = new Set([
  'auth_invalid',
  'key_expired',
  'access_error',
  'model_missing',
  'rate_limited',
  'not_found',
  'unsupported',
  'confirmation_required',
  'confirmation_stale',
  'state_changed',
  'wizard_required',
  'not_applied',
  'not_queued',
  'bridge_timeout',
  'undo_gone',
  'undo_changed',
]);

// The application's own failures, none of them Odoo's.
const OWN = new Set([
  'offline',
  'unconfirmed',
  'no_link',
  'browser',
  'sample_data',
  'queued_ahead',
  'bad_request',
  'not_ready',
  'failed',
]);

// Codes too broad to say what happened: the native words follow on a second line.
const WITH_DETAIL = new Set(['failed', 'bad_request']);

// Connecting and reconnecting: the lead names what went wrong, a later "[kind] …" line says why.
const CONNECT = new Set([
  'no_odoo',
  'odoo_refused',
  'sign_in_failed',
  'profile_unreadable',
  'other_odoo',
  'key_needed',
  'no_stored_key',
  'connection_gone',
]);

const UPSTREAM: [string, string][] = [
  ['no se pudo conectar con la instancia', 'error.upstream.connect'],
  ['tiempo de espera agotado', 'error.upstream.timeout'],
  ['respuesta ilegible del servidor', 'error.upstream.decode'],
  ['la peticion no llego a completarse', 'error.upstream.incomplete'],
  ['fallo de red', 'error.upstream.network'],
];

// A native error text without the code it opens with.
export function native_words(text: unknown): string {
  const raw = (typeof text === 'string' ? text : String(text)).trim();
  return raw.replace(/^\[[a-z_]+\]\s*/, '');
}

// The message for a native error text, in the language `t` looks up.
export function mensaje_de_error(text: unknown, t: (key: string, values?: Values) => string): string {
  const raw = typeof text === 'string' ? text : String(text);
  const mapped = error_key(raw);
  if (!mapped) return raw;
  const lead = t(mapped.key, mapped.values);
  const code = /^\[([a-z_]+)\]\s*(.*)$/s.exec(raw.trim());
  if (code && WITH_DETAIL.has(code[1])) return code[2] ? `${lead}\n${code[2]}` : lead;
  if (!mapped.key.startsWith('error.connect.')) return lead;
  // The cause, translated when known; the server's own words otherwise (they are not ours to translate).
  const cause = raw.trim().split('\n').slice(1).find((line) => line.startsWith('['));
  if (!cause) return lead;
  const why = error_key(cause);
  return `${lead}\n${why && !why.key.startsWith('error.connect.') ? t(why.key, why.values) : cause}`;
}
