// The keys kept in the webview's local storage, with readers that take anything unreadable as
// absent and writers that ignore a failed write.
import type { Locale } from './i18n/types';

export type LanguagePref = 'system' | 'es' | 'en';
export type ThemePref = 'system' | 'light' | 'dark';
export type View = 'hoy' | 'seguimiento' | 'planificador';
export const VIEWS: View[] = ['hoy', 'seguimiento', 'planificador'];

export const KEYS = {
  locale: 'quorvalen.locale',
  theme: 'quorvalen.theme',
  plegados: 'quorvalen.plegados',
  compania: 'quorvalen.filtro.compania',
  instancia: 'quorvalen.filtro.instancia',
  planAncho: 'quorvalen.plan.ancho',
} as const;

export const PLAN_ANCHO_DEFAULT = 268;
export const PLAN_ANCHO_MIN = 200;
export const PLAN_ANCHO_MAX = 480;

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

function storage(): KeyValueStore | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function readRaw(key: string, store: KeyValueStore | null = storage()): string | null {
  try {
    return store?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function write(key: string, value: string, store: KeyValueStore | null = storage()): void {
  try {
    store?.setItem(key, value);
  } catch {
    // a full or refused storage keeps the old value; the choice still applies for this session
  }
}

function readJson(key: string, store?: KeyValueStore | null): unknown {
  const raw = readRaw(key, store);
  if (raw === null) return undefined;
  try {
    return JSON.parse(raw);
  } catch {
    return undefined;
  }
}

function isPlainObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

export function readLanguage(store?: KeyValueStore | null): LanguagePref {
  const v = readRaw(KEYS.locale, store);
  return v === 'es' || v === 'en' ? v : 'system';
}

export function readTheme(store?: KeyValueStore | null): ThemePref {
  const v = readRaw(KEYS.theme, store);
  return v === 'light' || v === 'dark' ? v : 'system';
}

export function readPlegados(store?: KeyValueStore | null): Record<string, boolean> {
  const v = readJson(KEYS.plegados, store);
  const out: Record<string, boolean> = {};
  if (!isPlainObject(v)) return out;
  for (const [k, b] of Object.entries(v)) if (typeof b === 'boolean') out[k] = b;
  return out;
}

export function readFiltroCompania(store?: KeyValueStore | null): Partial<Record<View, string[]>> {
  const v = readJson(KEYS.compania, store);
  const out: Partial<Record<View, string[]>> = {};
  if (!isPlainObject(v)) return out;
  for (const view of VIEWS) {
    const entry = v[view];
    const list = typeof entry === 'string' ? [entry] : Array.isArray(entry) ? entry : [];
    const keys = [...new Set(list.filter((k): k is string => typeof k === 'string' && k !== ''))];
    if (keys.length) out[view] = keys;
  }
  return out;
}

export function readFiltroInstancia(store?: KeyValueStore | null): Partial<Record<View, string>> {
  const v = readJson(KEYS.instancia, store);
  const out: Partial<Record<View, string>> = {};
  if (!isPlainObject(v)) return out;
  for (const view of VIEWS) {
    const entry = v[view];
    if (typeof entry === 'string' && entry !== '') out[view] = entry;
  }
  return out;
}

export function readPlanAncho(store?: KeyValueStore | null): number {
  const raw = readRaw(KEYS.planAncho, store);
  if (raw === null || !/^\s*-?\d+\s*$/.test(raw)) return PLAN_ANCHO_DEFAULT;
  const n = Number(raw);
  return Math.min(PLAN_ANCHO_MAX, Math.max(PLAN_ANCHO_MIN, n));
}

// "system" resolves to the first preferred language whose base is Spanish or English, else English.
export function resolveLanguage(pref: LanguagePref, preferred: readonly string[]): Locale {
  if (pref === 'es' || pref === 'en') return pref;
  for (const lang of preferred) {
    const base = lang.toLowerCase().split('-')[0];
    if (base === 'es' || base === 'en') return base;
  }
  return 'en';
}

// The page's language: for "system", the one the native side resolved (the tray's), when it
// answered one; the browser's own list may differ from the desktop's.
export function pageLocale(
  pref: LanguagePref,
  nativeSystem: string | null | undefined,
  preferred: readonly string[],
): Locale {
  if (pref === 'system' && (nativeSystem === 'es' || nativeSystem === 'en')) return nativeSystem;
  return resolveLanguage(pref, preferred);
}

export function systemLanguageSupported(preferred: readonly string[]): boolean {
  return preferred.some((l) => ['es', 'en'].includes(l.toLowerCase().split('-')[0]));
}

export function asLanguagePref(v: unknown): LanguagePref {
  return v === 'es' || v === 'en' ? v : 'system';
}

export function asThemePref(v: unknown): ThemePref | null {
  return v === 'system' || v === 'light' || v === 'dark' ? v : null;
}
