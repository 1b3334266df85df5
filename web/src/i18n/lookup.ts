import type { ComponentChild } from 'preact';
import { en } from './en';
import { es } from './es';
import type { Dictionary, Entry, Locale } from './types';

export const DICTIONARIES: Record<Locale, Dictionary> = { es, en };

export type Values = Record<string, unknown>;

const plurals = new Map<string, Intl.PluralRules>();
const numbers = new Map<string, Intl.NumberFormat>();

function pluralRules(locale: Locale): Intl.PluralRules {
  let rules = plurals.get(locale);
  if (!rules) plurals.set(locale, (rules = new Intl.PluralRules(locale)));
  return rules;
}

function numberFormat(locale: Locale): Intl.NumberFormat {
  let format = numbers.get(locale);
  if (!format) numbers.set(locale, (format = new Intl.NumberFormat(locale)));
  return format;
}

// The text of an entry for the given values: the plural form they select, before placeholders.
function form(entry: Entry, locale: Locale, values?: Values): string {
  if (typeof entry === 'string') return entry;
  const count = values?.count;
  if (typeof count !== 'number' || !Number.isFinite(count)) return entry.other;
  if (count === 0 && entry.zero !== undefined) return entry.zero;
  const category = pluralRules(locale).select(count) as keyof typeof entry;
  return entry[category] ?? entry.other;
}

function entryOf(dictionaries: Record<Locale, Dictionary>, locale: Locale, key: string): Entry | undefined {
  return dictionaries[locale][key] ?? dictionaries.en[key];
}

function written(value: unknown, locale: Locale): string {
  return typeof value === 'number' ? numberFormat(locale).format(value) : String(value);
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

// The text for `key`: the current locale's entry, else English, else the key itself.
export function lookup(
  locale: Locale,
  key: string,
  values?: Values,
  dictionaries: Record<Locale, Dictionary> = DICTIONARIES,
): string {
  const entry = entryOf(dictionaries, locale, key);
  if (entry === undefined) return key;
  const text = form(entry, locale, values);
  if (!values) return text;
  return text.replace(PLACEHOLDER, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? written(values[name], locale) : whole,
  );
}

// The same text as display nodes, so that a placeholder may carry formatted content (a bold
// word). Text stays text: nothing here is parsed as markup.
export function lookupNodes(
  locale: Locale,
  key: string,
  values: Record<string, ComponentChild> = {},
  dictionaries: Record<Locale, Dictionary> = DICTIONARIES,
): ComponentChild[] {
  const entry = entryOf(dictionaries, locale, key);
  if (entry === undefined) return [key];
  const text = form(entry, locale, values as Values);
  const nodes: ComponentChild[] = [];
  let last = 0;
  for (const match of text.matchAll(PLACEHOLDER)) {
    const name = match[1];
    if (!Object.prototype.hasOwnProperty.call(values, name)) continue;
    if (match.index! > last) nodes.push(text.slice(last, match.index));
    const value = values[name];
    nodes.push(typeof value === 'number' ? numberFormat(locale).format(value) : value);
    last = match.index! + match[0].length;
  }
  if (last < text.length) nodes.push(text.slice(last));
  return nodes;
}

// Placeholder names of a text, for the dictionaries' parity check.
export function placeholders(entry: Entry): string[] {
  const texts = typeof entry === 'string' ? [entry] : Object.values(entry);
  const names = new Set<string>();
  for (const text of texts) for (const m of (text ?? '').matchAll(PLACEHOLDER)) names.add(m[1]);
  return [...names].sort();
}
