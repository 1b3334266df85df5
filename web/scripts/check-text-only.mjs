// Fails when front-end code could turn text into markup: whatever comes from Odoo or the native
// side is rendered as text only.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';

const FORBIDDEN = [
  /dangerouslySetInnerHTML/,
  /\.innerHTML\b/,
  /\.outerHTML\b/,
  /insertAdjacentHTML/,
  /document\.write/,
  /\beval\s*\(/,
  /new Function\s*\(/,
];
const root = new URL('../src', import.meta.url).pathname;
const hits = [];
const walk = (dir) => {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) walk(path);
    else if (/\.(ts|tsx|js|jsx)$/.test(name)) {
      readFileSync(path, 'utf8')
        .split('\n')
        .forEach((line, i) => {
          if (FORBIDDEN.some((re) => re.test(line))) hits.push(`${path}:${i + 1}: ${line.trim()}`);
        });
    }
  }
};
walk(root);
if (hits.length) {
  console.error('text only: markup sinks found:\n' + hits.join('\n'));
  process.exit(1);
}
console.log('text only: no markup sinks in src/');
