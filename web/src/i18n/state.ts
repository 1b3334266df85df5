// The page's language: preference, resolved locale, and the lookups bound to it.
import { useEffect, useState } from 'preact/hooks';
import type { ComponentChild } from 'preact';
import { emit, listen } from '../bridge';
import { languageState, setLanguagePreference } from '../native';
import {
  asLanguagePref,
  KEYS,
  pageLocale,
  readLanguage,
  systemLanguageSupported,
  write,
  type LanguagePref,
} from '../prefs';
import { DICTIONARIES, lookup, lookupNodes, type Values } from './lookup';
import type { Locale } from './types';

let preference: LanguagePref = 'system';
let locale: Locale = 'en';
let nativeSystem: string | null = null; // what "system" means on the native side
let nativeSupported: boolean | null = null; // whether the desktop's languages include es or en
const subscribers = new Set<() => void>();

function preferred(): readonly string[] {
  return navigator.languages?.length ? navigator.languages : [navigator.language ?? 'en'];
}

function apply(pref: LanguagePref): void {
  preference = pref;
  locale = pageLocale(pref, nativeSystem, preferred());
  document.documentElement.lang = locale;
  for (const s of [...subscribers]) s();
}

export const t = (key: string, values?: Values) => lookup(locale, key, values);
export const tNodes = (key: string, values?: Record<string, ComponentChild>) =>
  lookupNodes(locale, key, values);
export const has = (key: string) => key in DICTIONARIES[locale] || key in DICTIONARIES.en;
export const currentLocale = () => locale;
export const currentPreference = () => preference;

// What "system" means here: the desktop's answer when the native side gave one, else the browser's list.
export function systemLanguage(): { resolved: Locale; supported: boolean } {
  const list = preferred();
  return {
    resolved: pageLocale('system', nativeSystem, list),
    supported: nativeSupported ?? systemLanguageSupported(list),
  };
}

// Start-up steps 1, 3 and 4: resolve the stored language, then adopt the native one.
export async function startLanguage(): Promise<void> {
  apply(readLanguage());
  listen('language:changed', (value) => {
    const pref = asLanguagePref(value);
    write(KEYS.locale, pref);
    apply(pref);
  });
  try {
    const state = await languageState();
    const native = asLanguagePref(state?.preference);
    if (native === 'system' && typeof state?.resolved === 'string') nativeSystem = state.resolved;
    if (typeof state?.system_supported === 'boolean') nativeSupported = state.system_supported;
    if (native !== preference) write(KEYS.locale, native);
    apply(native);
  } catch (e) {
    console.error('[i18n] no se pudo leer el idioma:', e);
  }
}

// A change made on this page: stored and applied here, saved natively, then sent to the other
// windows. A save that fails puts the previous choice back here, and rejects for the caller to
// say so; the other windows never heard of it.
export async function setLanguage(pref: LanguagePref): Promise<void> {
  const before = preference;
  const adopt = (p: LanguagePref) => {
    write(KEYS.locale, p);
    apply(p);
  };
  adopt(pref);
  try {
    await setLanguagePreference(pref);
  } catch (e) {
    if (preference === pref) adopt(before);
    throw e;
  }
  emit('language:changed', pref);
}

// Re-renders the calling component when the language changes.
export function useLocale(): Locale {
  const [, bump] = useState(0);
  useEffect(() => {
    const s = () => bump((n) => n + 1);
    subscribers.add(s);
    return () => void subscribers.delete(s);
  }, []);
  return locale;
}
