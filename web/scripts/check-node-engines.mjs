// Fails when the lock file holds a package whose engines.node range leaves out Debian 12's
// Node.js (18.19.0), or a lock format its npm 9 cannot read.
import { readFileSync } from 'node:fs';
import { satisfies } from './node-range.mjs';

const NODE = '18.19.0';
const lock = JSON.parse(readFileSync(new URL('../package-lock.json', import.meta.url), 'utf8'));
const problems = [];
if (!(lock.lockfileVersion >= 2 && lock.lockfileVersion <= 3))
  problems.push(`lockfileVersion ${lock.lockfileVersion}`);
for (const [path, pkg] of Object.entries(lock.packages ?? {})) {
  const range = pkg.engines?.node;
  if (typeof range !== 'string') continue;
  const name = path || '(root)';
  try {
    if (!satisfies(NODE, range)) problems.push(`${name}@${pkg.version ?? ''} needs node ${range}`);
  } catch (e) {
    problems.push(`${name}: ${e.message} in engines.node "${range}"`);
  }
}
if (problems.length) {
  console.error(`node ${NODE}: the lock file does not build:\n  ${problems.join('\n  ')}`);
  process.exit(1);
}
console.log(`node ${NODE}: every engines.node range in the lock file admits it`);
