// Browser tests of the river's windowing: a long river keeps few rows in the document, and
// scrolling, folding and moving the focus with Tab still reach every row.
// Usage: node e2e/window.mjs <web_host> [chromium]
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { answers } from './fixture.mjs';
import { expect, launch, programs, scratch, report, startHost, until } from './harness.mjs';

const { hostPath, chromiumPath } = programs('window.mjs', { odoo: 'none' });

// 1,500 rows in three groups, the last one collapsed; titles of uneven length wrap unevenly.
const PER_GROUP = 500;
const groups = ['overdue', 'today', 'later'].map((key) => ({
  key,
  count: PER_GROUP,
  collapsed: key === 'later',
  rows: Array.from({ length: PER_GROUP }, (_, i) => ({
    uid: `A|project.task|${key}-${i}`,
    kind: i % 2 ? 'task' : 'ticket',
    title: `${key} ${i}${' long words'.repeat(i % 7)}`,
    monogram: 'A',
    color: 4,
    meta: [],
    daysOverdue: key === 'overdue' ? 2 : null,
    dueInDays: key === 'overdue' ? null : 1,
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
const dir = scratch('window');
const scriptFile = join(dir, 'answers.json');
writeFileSync(scriptFile, JSON.stringify(script));

const started = await startHost(hostPath, ['--script', scriptFile]);
const host = started.child;
const url = `${started.url}index.html`;
const browser = await launch(chromiumPath);

let failures = 0;
// Fewer than this many rows in the document at any time: the window, not the river.
const MOST_ROWS = 80;
const rowCount = (page) => page.$$eval('.row', (rows) => rows.length);

async function scenario(name, body) {
  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 400, height: 560 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  failures += await report(name, context, async () => {
    await page.goto(url);
    await page.waitForSelector(`.river[data-rows="${3 * PER_GROUP}"] .row`);
    await body(page);
    expect(!errors.length, `page errors: ${errors.join('; ')}`);
  });
}

await scenario('a long river keeps few rows in the document', async (page) => {
  const n = await rowCount(page);
  expect(n > 5 && n < MOST_ROWS, `${n} rows in the document`);
  expect((await page.textContent('.group-head')).includes('Overdue'), 'the first group head is shown');
});

await scenario('once the first rows are on screen the rows just below the scroller follow', async (page) => {
  // The first sight draws only what the window shows; the overscan comes a frame later, untouched.
  await until('six rows below the scroller', () =>
    page.evaluate(() => {
      const bottom = document.querySelector('.river').getBoundingClientRect().bottom;
      return (
        [...document.querySelectorAll('.row')].filter((r) => r.getBoundingClientRect().top >= bottom)
          .length >= 6
      );
    }),
  );
});

await scenario('scrolling reaches the last row, and back to the first', async (page) => {
  await page.$eval('.river', (r) => {
    r.scrollTop = r.scrollHeight;
  });
  const last = page.locator(`[data-uid="A|project.task|today-${PER_GROUP - 1}"]`);
  await last.waitFor();
  // Once the true heights are known the last row sits at the bottom of the scroller.
  await page.waitForFunction(
    (uid) => {
      const r = document.querySelector('.river');
      r.scrollTop = r.scrollHeight;
      const row = document.querySelector(`[data-uid="${uid}"]`);
      if (!row) return false;
      const a = r.getBoundingClientRect(),
        b = row.getBoundingClientRect();
      return b.top >= a.top && b.bottom <= a.bottom + 1;
    },
    `A|project.task|today-${PER_GROUP - 1}`,
  );
  expect(
    await page.locator('.group[data-group="later"] .group-head').isVisible(),
    'the collapsed group follows the last row',
  );
  expect((await rowCount(page)) < MOST_ROWS, 'still few rows after scrolling');
  await page.$eval('.river', (r) => {
    r.scrollTop = 0;
  });
  await page.waitForSelector('[data-uid="A|project.task|overdue-0"]');
  expect(await page.locator('[data-uid="A|project.task|overdue-0"]').isVisible(), 'the first row is back');
});

await scenario('folding and unfolding a group', async (page) => {
  await page.click('.group[data-group="overdue"] .group-head');
  await page.waitForSelector('[data-uid="A|project.task|today-0"]');
  expect(!(await page.$('[data-uid^="A|project.task|overdue-"]')), 'no row of the folded group');
  await page.click('.group[data-group="today"] .group-head');
  await page.click('.group[data-group="later"] .group-head');
  await page.waitForSelector('[data-uid="A|project.task|later-0"]');
  await page.$eval('.river', (r) => {
    r.scrollTop = r.scrollHeight;
  });
  await page.waitForSelector(`[data-uid="A|project.task|later-${PER_GROUP - 1}"]`);
  expect((await rowCount(page)) < MOST_ROWS, 'still few rows with the later group open');
});

await scenario('Tab walks the rows past the first window', async (page) => {
  await page.focus('[data-uid="A|project.task|overdue-0"] button');
  const TARGET = 40;
  let index = 0;
  for (let presses = 0; index < TARGET && presses < TARGET * 8; presses++) {
    await page.keyboard.press('Tab');
    index = await page.evaluate(() => {
      const uid = document.activeElement?.closest('.row')?.getAttribute('data-uid') ?? '';
      const m = /\|overdue-(\d+)$/.exec(uid);
      return m ? Number(m[1]) : -1;
    });
    expect(index >= 0, 'the focus left the rows');
    // The window follows the focus before the next key, as it does for a person typing.
    await page.waitForFunction(
      (i) => !!document.querySelector(`[data-uid="A|project.task|overdue-${i + 2}"]`),
      index,
    );
  }
  expect(index >= TARGET, `the focus reached row ${index}`);
  expect((await rowCount(page)) < MOST_ROWS, 'still few rows after tabbing');
});

await browser.close();
host.kill();
console.log(failures ? `window tests: ${failures} failed` : 'window tests: all passed');
process.exit(failures ? 1 : 0);
