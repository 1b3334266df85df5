import type { Values } from './i18n/lookup';

// An error as the native side hands it over: what went wrong (`code`) and the named values the
// sentence is written from. `text` is the native log's wording, never shown: the page writes every
// error in its own language. A param that is itself an error ("cause", …) is written as its
// sentence; "odoo" holds Odoo's own words and "system" the desktop's, shown on a line of their own.
export interface NativeError {
  code: string;
  params: Record<string, unknown>;
  text?: string;
}

export const isNativeError = (v: unknown): v is NativeError =>
  !!v && typeof v === 'object' && typeof (v as NativeError).code === 'string';

// Any failure a page holds as a native error: a thrown script error has no code of ours.
export function asNativeError(e: unknown): NativeError {
  if (isNativeError(e))
    return { code: e.code, params: e.params && typeof e.params === 'object' ? e.params : {}, text: e.text };
  return { code: 'failed', params: {}, text: e instanceof Error ? e.message : String(e) };
}

// Why an action's outcome did not go through, as an error the page can write.
export const outcomeError = (o: { error?: NativeError | null }): NativeError =>
  o.error ? asNativeError(o.error) : { code: 'failed', params: {} };

// Codes said with a text the page already has under another key.
const KEY_OF: Record<string, string> = {
  decide_in_odoo: 'rio.decide.done.approve',
  decide_in_odoo_sign: 'rio.decide.done.sign',
  decide_in_odoo_refuse: 'approval.refuseInOdoo.why',
  update_system_package: 'update.systemPackage',
  update_failed: 'update.failed',
  connection_gone: 'error.connect.connection_gone',
  no_odoo: 'error.connect.no_odoo',
  odoo_refused: 'error.connect.odoo_refused',
  sign_in_failed: 'error.connect.sign_in_failed',
  sign_in_failed_key_preset: 'error.connect.sign_in_failed_key_preset',
  profile_unreadable: 'error.connect.profile_unreadable',
  other_odoo: 'error.connect.other_odoo',
  key_needed: 'error.connect.key_needed',
  no_stored_key: 'error.connect.no_stored_key',
  upstream_connect: 'error.upstream.connect',
  upstream_timeout: 'error.upstream.timeout',
  upstream_decode: 'error.upstream.decode',
  upstream_incomplete: 'error.upstream.incomplete',
  upstream_network: 'error.upstream.network',
  upstream_server: 'error.upstream.server',
};

// The dictionary key that says `code`.
export const errorKey = (code: string): string => KEY_OF[code] ?? `error.code.${code}`;

// Words that are not ours: shown as they came, after the sentence.
const FOREIGN = new Set(['odoo', 'system']);

type T = (key: string, values?: Values) => string;

// A sentence set inside another: no full stop of its own, and lower case unless a name leads it.
function inner(sentence: string): string {
  const text = sentence.replace(/\.\s*$/u, '');
  if (/^(Odoo|Quorvalen|API)\b/u.test(text) || /^\p{Lu}{2}/u.test(text)) return text;
  return text.charAt(0).toLocaleLowerCase() + text.slice(1);
}

// Marks where a sentence puts a cause, so that a cause it leaves out still gets a line.
const slot = (name: string) => `\u0000${name}\u0000`;

interface Written {
  sentence: string;
  lines: string[]; // causes the sentence does not name, each on its own line
}

function written(e: NativeError, t: T, foreign: string[], depth: number): Written {
  const own = errorKey(e.code);
  const key = t(own) !== own ? own : 'error.code.failed';
  const values: Values = {};
  const causes: [string, Written][] = [];
  for (const [name, value] of Object.entries(e.params ?? {})) {
    if (isNativeError(value)) {
      values[name] = slot(name);
      // A cause with no words of its own says nothing: it is left out.
      if (depth < 4 && value.code !== 'failed')
        causes.push([name, written(asNativeError(value), t, foreign, depth + 1)]);
    } else if (typeof value === 'string' || typeof value === 'number') {
      const words = String(value).trim();
      if (FOREIGN.has(name) && words && !foreign.includes(words)) foreign.push(words);
      values[name] = value;
    }
  }
  let sentence = t(key, values);
  const lines: string[] = [];
  for (const [name, cause] of causes) {
    if (sentence.includes(slot(name))) sentence = sentence.replace(slot(name), inner(cause.sentence));
    else lines.push(cause.sentence);
    lines.push(...cause.lines);
  }
  // A slot whose cause said nothing goes, with the parentheses around it.
  sentence = sentence.replace(/ ?\(\u0000[a-z]+\u0000\)/gu, '').replace(/\u0000[a-z]+\u0000/gu, '');
  return { sentence, lines };
}

// Why an update was not installed: the updater's own refusal as it came, with its cause; any other
// failure (the call itself) as the cause of a refused update.
export function updateFailureText(e: unknown, t: T): string {
  const err = asNativeError(e);
  if (err.code !== 'update_failed' && err.code.startsWith('update_')) return mensaje_de_error(err, t);
  const cause = err.code === 'update_failed' ? err.params.cause : err;
  // A refusal without a cause leaves the sentence's slot empty.
  return mensaje_de_error(
    {
      code: 'update_failed',
      params: { cause: isNativeError(cause) ? cause : { code: 'failed', params: {} } },
    },
    t,
  );
}

// The message for a failure, in the language `t` looks up: the page's sentence for the error's
// code, the causes it does not name, then Odoo's or the desktop's own words, each on a line.
export function mensaje_de_error(e: unknown, t: T): string {
  const foreign: string[] = [];
  const { sentence, lines } = written(asNativeError(e), t, foreign, 0);
  return [sentence, ...lines, ...foreign].join('\n');
}
