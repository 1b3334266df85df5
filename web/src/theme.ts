// Appearance: "system" follows the desktop; "light" and "dark" are fixed. Other windows follow.
import { emit, listen } from './bridge';
import { asThemePref, KEYS, readTheme, write, type ThemePref } from './prefs';

export function applyTheme(theme: ThemePref, root: HTMLElement = document.documentElement): void {
  if (theme === 'system') {
    root.removeAttribute('data-theme');
    root.style.colorScheme = 'light dark';
  } else {
    root.setAttribute('data-theme', theme);
    root.style.colorScheme = theme;
  }
}

export function startTheme(): void {
  applyTheme(readTheme());
  listen('theme:changed', (value) => {
    const theme = asThemePref(value);
    if (!theme) return;
    write(KEYS.theme, theme);
    applyTheme(theme);
  });
}

export function chooseTheme(theme: ThemePref): void {
  write(KEYS.theme, theme);
  applyTheme(theme);
  emit('theme:changed', theme);
}
