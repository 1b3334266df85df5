// The settings screen's and the onboarding's rules, kept apart from the screens so that they can
// be checked without a page.
import type { Values } from '../i18n/lookup';
import { isNativeError, mensaje_de_error, type NativeError } from '../errors';
import type { SettingsSetAside } from '../native';

export interface Ajuste {
  activo: boolean;
  personas: number[];
  delegado: boolean;
  sin_responsable: boolean;
}

export interface InstanceRecord {
  instance: string;
  base_url: string;
  db: string;
  login: string;
  uid?: number | null;
  monogram: string;
  color?: number | null;
  label?: string | null;
  company?: string | null;
  seguimiento?: Ajuste;
  fuentes_encendidas?: string[];
}

export interface Probe {
  base_url: string;
  server_version: string;
  enterprise: boolean;
  uid_conocido: number | null;
  cifrado: boolean;
  db: string | null;
}

export type Message = { key: string; values?: Values };

export const bareAddress = (url: string) => url.trim().replace(/^https?:\/\//i, '');

// The label, else the company, else the address without its scheme.
export function displayName(r: Pick<InstanceRecord, 'label' | 'company' | 'base_url'>): string {
  return r.label || r.company || bareAddress(r.base_url ?? '');
}

export function accountLine(r: InstanceRecord): string {
  return [bareAddress(r.base_url), r.db, r.login].join(' · ');
}

// Initials as typed: upper-cased, at most three characters.
export const typedMonogram = (s: string) => [...s.toUpperCase()].slice(0, 3).join('');

// An address typed in the edit form without a scheme is https: the stored key never goes over
// plain http because a scheme was left out.
export function normaliseAddress(typed: string): string {
  let url = typed.trim();
  if (url && !/^[a-z][a-z0-9+.-]*:\/\//i.test(url)) url = `https://${url}`;
  return url.replace(/\/+$/, '');
}

function hostOf(url: string): string | null {
  const m = /^[a-z][a-z0-9+.-]*:\/\/(?:[^@/?#]*@)?(\[[^\]]*\]|[^:/?#]*)/i.exec(url.trim());
  return m ? m[1].toLowerCase() : null;
}

// Loopback only: a key sent there in the clear never leaves the machine.
export function isLocalHost(url: string): boolean {
  const host = hostOf(url);
  if (!host) return false;
  if (host === 'localhost' || host.endsWith('.localhost') || host === '[::1]') return true;
  return /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(host);
}

// Plain http to a host that is not this machine: the key would cross the network in the clear.
export function needsPlainHttpConsent(url: string): boolean {
  return /^http:\/\//i.test(url.trim()) && !isLocalHost(url);
}

export interface AccountForm {
  label: string;
  monogram: string;
  color: number;
  url: string;
  db: string;
  login: string;
  apiKey: string;
  plainHttpConsent: boolean;
}

export function formFor(r: InstanceRecord): AccountForm {
  return {
    label: r.label ?? '',
    monogram: r.monogram ?? '',
    color: r.color ?? 0,
    url: r.base_url,
    db: r.db,
    login: r.login,
    apiKey: '',
    plainHttpConsent: false,
  };
}

export interface SavePlan {
  reconnect: { instance: string; url: string; db: string; login: string; apiKey: string | null } | null;
  update: { instance: string; monogram: string; color: number | null; label: string | null };
}

export function connectionChanged(r: InstanceRecord, f: AccountForm): boolean {
  return (
    normaliseAddress(f.url) !== normaliseAddress(r.base_url) ||
    f.db.trim() !== r.db ||
    f.login.trim() !== r.login ||
    f.apiKey.trim() !== ''
  );
}

// What saving the form sends, or the message that stops it before any command.
export function planSave(
  r: InstanceRecord,
  f: AccountForm,
  all: InstanceRecord[],
): SavePlan | { error: Message } {
  const monogram = f.monogram.trim().toUpperCase();
  const clash =
    monogram && all.find((o) => o.instance !== r.instance && (o.monogram ?? '').toUpperCase() === monogram);
  if (clash)
    return { error: { key: 'settings.accounts.clash', values: { monogram, name: displayName(clash) } } };
  const update = {
    instance: r.instance,
    monogram,
    color: f.color === 0 ? null : f.color,
    label: f.label.trim() || null,
  };
  if (!connectionChanged(r, f)) return { reconnect: null, update };
  const url = normaliseAddress(f.url);
  if (needsPlainHttpConsent(url) && !f.plainHttpConsent) return { error: { key: 'onboarding.sin.cifrar' } };
  const key = f.apiKey.trim();
  return {
    reconnect: { instance: r.instance, url, db: f.db.trim(), login: f.login.trim(), apiKey: key || null },
    update,
  };
}

// The notice after a save: what was saved, exactly, also when only the connection was.
export function saveOutcome(reconnected: boolean, updateError: string | null): Message {
  if (updateError !== null) return { key: 'settings.notice.partial', values: { error: updateError } };
  return { key: reconnected ? 'settings.notice.reconnected' : 'settings.notice.updated' };
}

// What the follow-up's people of one account say when none can be chosen: the list could not be
// read, nobody of that Odoo is known yet (they come with a sync), or nobody but the user is there.
export function followPeopleEmpty(
  knownOfAccount: number,
  others: number,
  error: string | null,
): Message | null {
  if (others > 0) return null;
  if (error) return { key: 'planner.people.failed', values: { detail: error } };
  if (knownOfAccount === 0) return { key: 'planner.people.none' };
  return { key: 'follow.settings.people.empty' };
}

// What Settings says of the last check for updates that failed: when, in the page's language and
// zone, and why. Null when none failed since the last that went through.
export function updateCheckFailed(
  state: { last_failure?: { at: string; error: NativeError } | null } | null,
  locale: string,
  t: (key: string, values?: Values) => string,
): string | null {
  const f = state?.last_failure;
  if (!f) return null;
  const at = new Date(f.at);
  const when = Number.isNaN(at.getTime())
    ? f.at
    : at.toLocaleString(locale, { dateStyle: 'medium', timeStyle: 'short' });
  return t('settings.update.checkFailed', { when, detail: mensaje_de_error(f.error, t) });
}

// The disconnect question: what goes with the account, and its kept actions when it has any. A
// count still on its way says nothing yet; one that could not be had says so rather than nothing,
// as any kept action goes with the account all the same.
export function disconnectQuestion(name: string, kept: number | 'unknown' | null): Message[] {
  const out: Message[] = [{ key: 'settings.accounts.disconnectConfirm', values: { name } }];
  if (kept === 'unknown') out.push({ key: 'settings.accounts.disconnectKeptUnknown' });
  else if (kept) out.push({ key: 'settings.accounts.disconnectKept', values: { count: kept } });
  return out;
}

// What the panel says of a settings file this start could not read whole: what was left at its
// default (or that nothing was read), and where the file as it was is kept.
export function settingsSetAsideText(
  n: SettingsSetAside,
  t: (key: string, values?: Values) => string,
): string {
  const what = n.what.map((w) => {
    if (w.key === 'instances' && w.index !== null)
      return w.name
        ? t('settings.setAside.account', { name: w.name })
        : t('settings.setAside.accountAt', { n: w.index + 1 });
    const key = `settings.setAside.${w.key}`;
    return t(key) !== key ? t(key) : w.key;
  });
  const values = { what: [...new Set(what)].join(', '), copy: n.copy ?? '' };
  if (n.whole) return t(n.copy ? 'settings.setAside.whole' : 'settings.setAside.wholeNoCopy', values);
  return t(n.copy ? 'settings.setAside.some' : 'settings.setAside.someNoCopy', values);
}

// The question a reconnection with another login asks first, from its refusal: the old login's
// kept actions it would drop. Null for any other failure.
export function dropsKept(e: unknown): NativeError | null {
  return isNativeError(e) && e.code === 'reconnect_drops_kept' ? e : null;
}

export function removeOutcome(
  monogram: string,
  answer: { credential_left?: boolean; older_key_kept?: boolean } | null,
): Message {
  return {
    key: answer?.older_key_kept
      ? 'settings.notice.disconnectedOlderKeyKept'
      : answer?.credential_left === false
        ? 'settings.notice.disconnected'
        : 'settings.notice.disconnectedKeyLeft',
    values: { monogram },
  };
}

// ---- onboarding ----

export interface OnboardingFields {
  probe: Probe | null;
  retypingDb: boolean;
  db: string;
  login: string;
  apiKey: string;
  plainHttpConsent: boolean;
  busy: boolean;
}

export function databaseOf(o: Pick<OnboardingFields, 'probe' | 'retypingDb' | 'db'>): string {
  if (o.probe?.db && !o.retypingDb) return o.probe.db;
  return o.db.trim();
}

export function canConnect(o: OnboardingFields): boolean {
  if (!o.probe || o.busy) return false;
  if (!databaseOf(o) || !o.login.trim() || !o.apiKey.trim()) return false;
  return !needsPlainHttpConsent(o.probe.base_url) || o.plainHttpConsent;
}

// Whether the server's API-key wizard presets a one-day duration: from 18 on ("18.0+e",
// "saas~18.2"); 17's keys never expire. A version that does not read may be either: said.
export function keyWizardPresetsADay(serverVersion: string): boolean {
  const major = /^(?:saas~)?(\d+)/u.exec(serverVersion.trim());
  return !major || Number(major[1]) >= 18;
}

export function resolvedDiffers(typed: string, baseUrl: string): boolean {
  return typed.trim().replace(/\/+$/, '') !== baseUrl;
}

// ---- phone code ----

// "m:ss" left until `caduca` (seconds since the epoch), or null once it has passed.
export function remaining(caduca: number, nowMs: number): string | null {
  const left = Math.ceil(caduca - nowMs / 1000);
  if (left <= 0) return null;
  return `${Math.floor(left / 60)}:${String(left % 60).padStart(2, '0')}`;
}

// ---- follow-up ----

export interface Person {
  instance: string;
  user_id: number;
  name: string;
  login: string | null;
}

// At most six people of the account, not chosen yet and not the user, whose name or login holds the search.
export function peopleMatches(
  people: Person[],
  instance: string,
  ownLogin: string,
  chosen: number[],
  query: string,
): Person[] {
  const q = query.trim().toLowerCase();
  return people
    .filter((p) => p.instance === instance && p.login !== ownLogin && !chosen.includes(p.user_id))
    .filter((p) => !q || p.name.toLowerCase().includes(q) || (p.login ?? '').toLowerCase().includes(q))
    .slice(0, 6);
}

// Follow-up changes of one account run one after the other, each built on the settings the
// previous change asked for, so that two quick changes both land.
export class FollowQueue {
  private wanted = new Map<string, Ajuste>();
  private tail = new Map<string, Promise<unknown>>();

  constructor(private readonly send: (instance: string, ajuste: Ajuste) => Promise<Ajuste>) {}

  change(instance: string, current: Ajuste, edit: (a: Ajuste) => Ajuste): Promise<Ajuste> {
    const next = edit(this.wanted.get(instance) ?? current);
    this.wanted.set(instance, next);
    const run = (this.tail.get(instance) ?? Promise.resolve())
      .catch(() => undefined)
      .then(() => this.send(instance, next));
    this.tail.set(instance, run);
    const settle = () => {
      if (this.tail.get(instance) === run) {
        this.tail.delete(instance);
        this.wanted.delete(instance);
      }
    };
    run.then(settle, settle);
    return run;
  }

  // Whether a change of this account is still on its way.
  busy(instance: string): boolean {
    return this.tail.has(instance);
  }
}
