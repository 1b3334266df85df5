// Browser benchmark (not a test): how long the panel takes to show a river of 10,000 open items,
// in Debian's Chromium against the loopback test host. Two figures: from navigation to rows on
// screen (page load, three commands, render), and from the rio_feed answer's arrival to rows on
// screen (parse and render: the page's own share). The native side's share is feed_json_bench.
// Usage: node e2e/bench.mjs <web_host> [chromium]   (QV_BENCH_ITEMS sets the number of items)
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { answers } from './fixture.mjs';

const [hostPath, chromiumPath = '/usr/bin/chromium'] = process.argv.slice(2);
const N = Number(process.env.QV_BENCH_ITEMS ?? 10_000);
const groups = ['overdue', 'now', 'today', 'later', 'far'].map((key, g) => ({
  key,
  count: N / 5,
  collapsed: key === 'later' || key === 'far',
  rows: Array.from({ length: N / 5 }, (_, i) => ({
    uid: `A|project.task|${g * N + i}`,
    kind: ['task', 'ticket', 'activity', 'event'][i % 4],
    title: `Item ${g}-${i}`,
    monogram: '',
    color: null,
    meta: ['Project X'],
    daysOverdue: key === 'overdue' ? 1 + (i % 9) : null,
    dueInDays: key === 'overdue' ? null : i % 5,
    quadrant: null,
    moved: false,
    timeMinutes: null,
    createdAt: null,
    score: 1,
    why: [],
    importance: 'unset',
  })),
}));
const script = { ...answers, rio_feed: { ok: { ...answers.rio_feed.ok, groups } } };
const file = join(tmpdir(), `qv-bench-${process.pid}.json`);
writeFileSync(file, JSON.stringify(script));
const host = spawn(hostPath, ['--script', file], { stdio: ['ignore', 'pipe', 'inherit'] });
const url = await new Promise((resolve) => {
  let out = '';
  host.stdout.on('data', (d) => {
    out += d;
    const m = /(http:\/\/\S+index\.html)/.exec(out);
    if (m) resolve(m[1]);
  });
});
process.on('exit', () => host.kill());
const browser = await chromium.launch({
  executablePath: chromiumPath,
  args: process.getuid?.() === 0 ? ['--no-sandbox'] : [],
});
// The host's HTTP library would brotli-compress every answer at its slowest setting (seconds for
// megabytes), a cost of this loopback harness that no webview transport has.
const page = await browser.newPage({ extraHTTPHeaders: { 'Accept-Encoding': 'identity' } });
await page.addInitScript((n) => {
  new MutationObserver((_, observer) => {
    if (document.querySelector(`.river[data-rows="${n}"] .row`)) {
      window.__rowsAt = performance.now();
      observer.disconnect();
    }
  }).observe(document, { childList: true, subtree: true, attributes: true });
}, N);
const runs = [];
const renders = [];
for (let i = 0; i < 5; i++) {
  const start = Date.now();
  await page.goto(url);
  await page.waitForSelector(`.river[data-rows="${N}"] .row`);
  runs.push(Date.now() - start);
  renders.push(
    await page.evaluate(() => {
      const answers = performance.getEntriesByType('resource').filter((e) => e.name.endsWith('/invoke'));
      const feed = answers.reduce((a, b) => (b.decodedBodySize > a.decodedBodySize ? b : a));
      return Math.round(window.__rowsAt - feed.responseEnd);
    }),
  );
}
const median = (xs) => [...xs].sort((a, b) => a - b)[2];
console.log(
  `panel with ${N} items: median ${median(runs)} ms from navigation to rows on screen (runs: ${runs.join(', ')})`,
);
console.log(
  `  median ${median(renders)} ms from the feed's answer to rows on screen (runs: ${renders.join(', ')})`,
);
console.log(`  ${await page.$$eval('.row', (r) => r.length)} rows in the document`);
await browser.close();
host.kill();
