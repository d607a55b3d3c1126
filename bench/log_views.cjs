'use strict';
// Every view of the log the Transactions tab can ask for, timed: each filter and a few of their
// combinations, each sort key both ways, and for each the first page, Older from it, and the page
// shown again from its first row (as after a change). The workspace is written as
// engine_scale.cjs writes them (20,000 items, 10,000 recipes); each read is timed over loopback
// HTTP (median of three). Then the overview asked while a slow read is in flight: how long it
// waits. Prints the slowest views and a summary (see README.md).
//
//   build/linux/app/engine/runtime/node bench/log_views.cjs [size] [folder]   (default 1000000)
//
// folder: the workspace is kept there (written the first time, read again by later runs of the
// same size, the engine's migrations applied to it at start); without it a fresh one is written
// and removed after.

const fs = require('node:fs');
const path = require('node:path');
const { makeFolder, withEngine, timed, median } = require('./engine_scale.cjs');

const REPEAT = 3;
const SORTS = ['date', 'item', 'side', 'qty', 'unitPrice', 'fee', 'flow'];
const FILTERS = [
  '',
  'side=buy',
  'side=sell',
  'side=craft',
  'item=raw-7',
  'item=raw-7&side=sell',
  'from=2018-01-01&to=2018-03-31',
  'side=sell&from=2018-01-01&to=2018-03-31',
  'q=raw',
  'q=raw&side=sell',
  `q=${encodeURIComponent('made 12')}`,
  `q=${encodeURIComponent('made 12')}&side=buy`,
  'q=nothing%20like%20it&side=sell',
  'q=raw&from=2020-01-01&to=2020-12-31',
];

// A kept workspace of n trades at `kept`, written there unless it holds one; { folder, writeMs, keep }.
function workspaceAt(n, kept) {
  if (!kept) return { ...makeFolder(n), keep: false };
  if (fs.existsSync(path.join(kept, 'state', 'workspace.db'))) return { folder: kept, writeMs: null, keep: true };
  const { folder, writeMs } = makeFolder(n);
  fs.renameSync(folder, kept);
  return { folder: kept, writeMs, keep: true };
}

async function measure(n, kept) {
  const { folder, writeMs, keep } = workspaceAt(n, kept);
  const views = [];
  let waits = null;
  let settleMs = null;
  let readyMs = null;
  try {
    const starting = process.hrtime.bigint();
    await withEngine(folder, async (origin, k) => {
      // From the engine's start to its first answer: a kept workspace's migrations are in it.
      readyMs = Number(process.hrtime.bigint() - starting) / 1e6;
      const t = async (target) => (await median(REPEAT, () => timed(origin, k(target)))).ms;
      const page = async (target) => JSON.parse((await timed(origin, k(target), { keep: true })).body);
      // The returns' sums of a workspace written whole are worked out after start, in the
      // background; the pages use their kept counts, so the views are timed once they are in.
      const settling = process.hrtime.bigint();
      while ((await page('/api/transactions?side=sell')).totals.unknown) await new Promise((resolve) => setTimeout(resolve, 500));
      settleMs = Number(process.hrtime.bigint() - settling) / 1e6;
      for (const filter of FILTERS) {
        for (const sort of SORTS) {
          for (const dir of ['asc', 'desc']) {
            const base = `/api/transactions?${filter}${filter ? '&' : ''}sort=${sort}&dir=${dir}`;
            const first = await t(base);
            const shown = await page(base);
            let older = null;
            let again = null;
            if (shown.rows.length === shown.pageSize) {
              older = await t(`${base}&page=2&after=${shown.rows.at(-1).id}`);
              const second = await page(`${base}&page=2&after=${shown.rows.at(-1).id}`);
              if (second.rows.length > 0) again = await t(`${base}&page=2&at=${second.rows[0].id}`);
            }
            views.push({ filter, sort, dir, first, older, again });
          }
        }
      }
      // The slowest view read again, with the overview asked 50 ms into it.
      const slowest = views.reduce((a, b) => (Math.max(b.first, b.older ?? 0) > Math.max(a.first, a.older ?? 0) ? b : a));
      const target = `/api/transactions?${slowest.filter}${slowest.filter ? '&' : ''}sort=${slowest.sort}&dir=${slowest.dir}`;
      const alone = await t('/api/workspace');
      const slow = timed(origin, k(target));
      await new Promise((resolve) => setTimeout(resolve, 50));
      const during = await timed(origin, k('/api/workspace'));
      waits = { target, slow: (await slow).ms, alone, during: during.ms };
    });
  } finally {
    if (!keep) fs.rmSync(folder, { recursive: true, force: true });
  }
  return { n, writeMs, readyMs, settleMs, views, waits };
}

const f = (ms) => (ms === null ? '—' : ms < 10 ? ms.toFixed(1) : Math.round(ms).toString());

async function main() {
  const n = Number(process.argv[2] || 1_000_000);
  process.stderr.write(`measuring ${n} transactions…\n`);
  const { views, waits, writeMs, readyMs, settleMs } = await measure(n, process.argv[3] ? path.resolve(process.argv[3]) : null);
  const worst = (v) => Math.max(v.first, v.older ?? 0, v.again ?? 0);
  views.sort((a, b) => worst(b) - worst(a));
  console.log(`${n.toLocaleString('en-US')} trades (written in ${f(writeMs)} ms, the engine ready after ${f(readyMs)} ms, the returns' sums in after ${f(settleMs)} ms), ${views.length} views; the slowest:`);
  console.log('| filter | sort | first page | Older | again from its first row |');
  console.log('|---|---|---:|---:|---:|');
  for (const v of views.slice(0, 15)) console.log(`| ${v.filter || '(none)'} | ${v.sort} ${v.dir} | ${f(v.first)} | ${f(v.older)} | ${f(v.again)} |`);
  // Each filter's slowest view (views are sorted slowest first).
  console.log('each filter\'s slowest view:');
  console.log('| filter | sort | first page | Older | again from its first row |');
  console.log('|---|---|---:|---:|---:|');
  for (const filter of FILTERS) {
    const v = views.find((view) => view.filter === filter);
    console.log(`| ${decodeURIComponent(v.filter) || '(none)'} | ${v.sort} ${v.dir} | ${f(v.first)} | ${f(v.older)} | ${f(v.again)} |`);
  }
  const all = views.flatMap((v) => [v.first, v.older, v.again]).filter((ms) => ms !== null).sort((a, b) => a - b);
  console.log(`reads: ${all.length}, median ${f(all[Math.floor(all.length / 2)])} ms, 95th ${f(all[Math.floor(all.length * 0.95)])} ms, slowest ${f(all.at(-1))} ms`);
  console.log(`overview alone ${f(waits.alone)} ms; asked 50 ms into ${waits.target} (${f(waits.slow)} ms): ${f(waits.during)} ms`);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
