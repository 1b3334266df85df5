import { describe, expect, it } from 'vitest';

// Every text colour the style sheets write, against the background it sits on, in each theme.
const fs: { readFileSync(path: URL, encoding: 'utf8'): string } = await import(
  /* @vite-ignore */ `node:${'fs'}`
);
const tokensCss = fs.readFileSync(new URL('../src/styles/tokens.css', import.meta.url), 'utf8');
const appCss = fs.readFileSync(new URL('../src/styles/app.css', import.meta.url), 'utf8');

const THEMES: [string, string][] = [
  ['dark', ':root {'],
  ['light', ":root[data-theme='light']"],
  ['light (system)', ':root:not([data-theme])'],
];

// Shapes that carry no text: their background is not a text background.
const NO_TEXT = new Set([
  '.qr',
  '.dot',
  '.type-task .dot',
  '.type-ticket .dot',
  '.type-event .dot',
  '.type-activity .dot',
  '.timer-dot',
  '.undo-progress',
  '.swatch',
]);

function tokenBlock(selector: string): Map<string, string> {
  const at = tokensCss.indexOf(selector);
  if (at < 0) throw new Error(`${selector} missing`);
  const body = tokensCss.slice(tokensCss.indexOf('{', at) + 1, tokensCss.indexOf('}', at));
  return new Map([...body.matchAll(/(--[\w-]+):\s*([^;]+);/g)].map(([, k, v]) => [k, v.trim()]));
}

type Paint = { color?: string; background?: string };

// Declarations merged per single selector, in source order.
function paints(): Map<string, Paint> {
  const css = appCss
    .replace(/\/\*[\s\S]*?\*\//g, '')
    .replace(/@keyframes[^{]*\{(?:[^{}]*\{[^}]*\})*\s*\}/g, '');
  const out = new Map<string, Paint>();
  for (const [, selectors, body] of css.matchAll(/([^{}]+)\{([^}]*)\}/g)) {
    const paint: Paint = {};
    for (const decl of body.split(';')) {
      const m = /^\s*(color|background)\s*:\s*(.+?)\s*$/.exec(decl);
      if (m) paint[m[1] as keyof Paint] = m[2];
    }
    if (!paint.color && !paint.background) continue;
    for (const s of selectors.split(',').map((x: string) => x.trim()))
      out.set(s, { ...out.get(s), ...paint });
  }
  return out;
}

function resolve(value: string, theme: Map<string, string>, base: Map<string, string>): string | null {
  const v = /^var\((--[\w-]+)\)$/.exec(value);
  const raw = v ? (theme.get(v[1]) ?? base.get(v[1])) : value;
  if (!raw) throw new Error(`${value} is no token`);
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(raw);
  if (!hex) return null; // inherit, currentColor, transparent, translucent layers
  return hex[1].length === 3 ? `#${[...hex[1]].map((c) => c + c).join('')}` : raw;
}

function luminance(hex: string): number {
  const [r, g, b] = [1, 3, 5].map((i) => {
    const c = parseInt(hex.slice(i, i + 2), 16) / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

describe('contrast of every text colour', () => {
  const base = tokenBlock(':root {');
  const rules = paints();

  it('finds the rules it checks', () => {
    for (const s of ['.due.hoy', '.timer-run', '.notice', '.danger', '.c5'])
      expect(rules.has(s), s).toBe(true);
  });

  it.each(THEMES)('reaches 4.5:1 in %s', (_, selector) => {
    const theme = tokenBlock(selector);
    const page = ['var(--bg)', 'var(--surface)'];
    const low: string[] = [];
    for (const [s, paint] of rules) {
      if (NO_TEXT.has(s)) continue;
      const fg = resolve(paint.color ?? 'var(--text)', theme, base);
      if (!fg) continue;
      const backs = paint.background && paint.background !== 'transparent' ? [paint.background] : page;
      for (const back of backs) {
        const bg = resolve(back, theme, base);
        if (!bg) continue;
        const ratio = contrast(fg, bg);
        if (ratio < 4.5) low.push(`${s}: ${paint.color ?? 'text'} on ${back} = ${ratio.toFixed(2)}`);
      }
    }
    expect(low).toEqual([]);
  });

  it("gives the light system theme the light theme's tokens", () => {
    expect(tokenBlock(':root:not([data-theme])')).toEqual(tokenBlock(":root[data-theme='light']"));
  });
});
