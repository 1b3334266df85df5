// Local dates and the locale's formats, one formatter per locale and kind.
import type { Locale } from './i18n/types';

const cache = new Map<string, Intl.DateTimeFormat | Intl.NumberFormat>();

function cached<T extends Intl.DateTimeFormat | Intl.NumberFormat>(key: string, make: () => T): T {
  let f = cache.get(key) as T | undefined;
  if (!f) cache.set(key, (f = make()));
  return f;
}

// An ISO day ("2026-03-09", or the day part of a date-time) as a local calendar day.
export function localDay(iso: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(iso);
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return Number.isNaN(d.getTime()) ? null : d;
}

export function isoDay(d: Date): string {
  const p = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

export function addDays(d: Date, n: number): Date {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + n);
}

// Whole local calendar days from `since` to `now`, at least 0. A date-time is read as UTC
// when it carries no zone (Odoo's way) and then taken on the local calendar.
export function calendarDaysSince(since: string, now: Date): number {
  const at = /^\d{4}-\d{2}-\d{2}$/.test(since)
    ? localDay(since)
    : new Date(/[zZ]|[+-]\d{2}:?\d{2}$/.test(since) ? since : since.replace(' ', 'T') + 'Z');
  if (!at || Number.isNaN(at.getTime())) return 0;
  const a = Date.UTC(at.getFullYear(), at.getMonth(), at.getDate());
  const b = Date.UTC(now.getFullYear(), now.getMonth(), now.getDate());
  return Math.max(0, Math.round((b - a) / 86_400_000));
}

// Next Monday, never today: 8 minus the weekday (Monday 1 … Sunday 7), modulo 7, 7 for 0.
export function nextMonday(today: Date): Date {
  const weekday = today.getDay() === 0 ? 7 : today.getDay();
  const ahead = (8 - weekday) % 7 || 7;
  return addDays(today, ahead);
}

export function formatDay(iso: string, locale: Locale): string {
  const d = localDay(iso);
  if (!d) return iso;
  return cached(
    `day:${locale}`,
    () => new Intl.DateTimeFormat(locale, { weekday: 'short', day: 'numeric', month: 'short' }),
  ).format(d);
}

export function formatClock(minutes: number, locale: Locale): string {
  const d = new Date(2000, 0, 1, Math.floor(minutes / 60), minutes % 60);
  return cached(
    `clock:${locale}`,
    () => new Intl.DateTimeFormat(locale, { hour: 'numeric', minute: '2-digit' }),
  ).format(d);
}

export function formatDayTime(iso: string, minutes: number, locale: Locale): string {
  return `${formatDay(iso, locale)}, ${formatClock(minutes, locale)}`;
}

// A chatter message's time as item_chatter writes it (RFC 3339 in the instance's zone): its day and
// clock as written, never moved to the desktop's zone; empty when missing or unreadable.
export function formatMessageTime(at: string | null | undefined, locale: Locale): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})/.exec(at ?? '');
  if (!m) return '';
  const [y, mo, d, h, mi] = m.slice(1).map(Number);
  const written = new Date(Date.UTC(y, mo - 1, d, h, mi));
  if (Number.isNaN(written.getTime()) || written.getUTCDate() !== d || h > 23 || mi > 59) return '';
  return cached(
    `message:${locale}`,
    () =>
      new Intl.DateTimeFormat(locale, {
        weekday: 'short',
        day: 'numeric',
        month: 'short',
        hour: 'numeric',
        minute: '2-digit',
        timeZone: 'UTC',
      }),
  ).format(written);
}

export function joinList(
  texts: string[],
  locale: Locale,
  type: 'conjunction' | 'disjunction' = 'conjunction',
): string {
  const ListFormat = (
    Intl as unknown as { ListFormat?: new (l: string, o: object) => { format(t: string[]): string } }
  ).ListFormat;
  if (!ListFormat) return texts.join(', ');
  return new ListFormat(locale, { style: 'long', type }).format(texts);
}

let currencies: Set<string> | null = null;

// Intl formats any well-formed three-letter code; only the codes it knows get their format.
function knownCurrency(code: string): boolean {
  const supported = (Intl as unknown as { supportedValuesOf?: (k: string) => string[] }).supportedValuesOf;
  if (!supported) return /^[A-Z]{3}$/.test(code);
  currencies ??= new Set(supported('currency'));
  return currencies.has(code);
}

// An amount in the currency's format; an unknown code gives the number with at most two
// decimals, a space and the code. `whole` rounds to units without decimals.
export function formatAmount(
  amount: number,
  currency: string | undefined,
  locale: Locale,
  whole = false,
): string {
  const digits = whole ? { minimumFractionDigits: 0, maximumFractionDigits: 0 } : {};
  if (currency && knownCurrency(currency)) {
    try {
      return cached(
        `money:${locale}:${currency}:${whole}`,
        () => new Intl.NumberFormat(locale, { style: 'currency', currency, ...digits }),
      ).format(amount);
    } catch {
      // not a currency code the browser knows
    }
  }
  const n = cached(
    `num:${locale}:${whole}`,
    () => new Intl.NumberFormat(locale, whole ? digits : { maximumFractionDigits: 2 }),
  ).format(amount);
  return currency ? `${n} ${currency}` : n;
}
