import { afterEach, describe, expect, it, vi } from 'vitest';

// The desktop's answer to language_state, and the browser's own list, which may disagree.
const nativeState = vi.hoisted(() => ({ value: {} as Record<string, unknown> }));
vi.mock('../src/native', () => ({
  languageState: async () => nativeState.value,
  setLanguagePreference: async () => null,
}));
vi.mock('../src/bridge', () => ({ emit: () => {}, listen: () => () => {} }));

afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
});

async function startWith(browser: string[], state: Record<string, unknown>) {
  vi.stubGlobal('navigator', { languages: browser, language: browser[0] });
  vi.stubGlobal('document', { documentElement: { lang: '' } });
  nativeState.value = state;
  const i18n = await import('../src/i18n/state');
  await i18n.startLanguage();
  return i18n;
}

describe('what "system" means in the language choice', () => {
  const cases: [string, string[], Record<string, unknown>, { resolved: string; supported: boolean }][] = [
    [
      'the desktop is Spanish, the browser English',
      ['en-US'],
      { preference: 'system', resolved: 'es', system_supported: true },
      { resolved: 'es', supported: true },
    ],
    [
      'the desktop has only German, the browser English',
      ['en-US'],
      { preference: 'system', resolved: 'en', system_supported: false },
      { resolved: 'en', supported: false },
    ],
    [
      'an explicit choice: the browser list stands in',
      ['es-ES'],
      { preference: 'en', resolved: 'en', system_supported: true },
      { resolved: 'es', supported: true },
    ],
    ['no native answer: the browser list', ['de-DE'], {}, { resolved: 'en', supported: false }],
  ];
  it.each(cases)('%s', async (_name, browser, state, expected) => {
    const i18n = await startWith(browser, state);
    expect(i18n.systemLanguage()).toEqual(expected);
  });
});
