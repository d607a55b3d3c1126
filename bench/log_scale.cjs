'use strict';
// How the log's pages, searches and small changes grow up to the log's limit: for each size a
// workspace is written (as engine_scale.cjs writes them: 20,000 items and 10,000 recipes from a
// million trades on), the engine started on it, and each path timed over loopback HTTP (median of
// seven). Prints a Markdown table (see README.md).
//
//   build/linux/app/engine/runtime/node bench/log_scale.cjs [sizes...]   (default 1000000 9990000: the
//   largest leaves room under the limit of 10,000,000 for the trades the run adds)

const fs = require('node:fs');
const { makeFolder, withEngine, timed, median, importText, rssMb } = require('./engine_scale.cjs');

const REPEAT = 7;

async function measure(n) {
  const { folder, ws, writeMs } = makeFolder(n);
  const row = { n, writeMs };
  try {
    const started = process.hrtime.bigint();
    await withEngine(folder, async (origin, k, pid) => {
      row.readyMs = Number(process.hrtime.bigint() - started) / 1e6;
      const t = async (target, options) => (await median(REPEAT, () => timed(origin, k(target), options))).ms;
      row.logPage = await t('/api/transactions');
      row.sorted = await t('/api/transactions?sort=qty&dir=desc');
      const middle = JSON.parse((await timed(origin, k(`/api/transactions?page=${Math.floor(n / 200)}`), { keep: true })).body);
      row.middle = await t(`/api/transactions?page=${middle.page}`);
      row.older = await t(`/api/transactions?page=${middle.page + 1}&after=${middle.rows.at(-1).id}`);
      row.side = await t('/api/transactions?side=sell');
      row.range = await t('/api/transactions?from=2016-01-01&to=2023-12-31');
      row.item = await t('/api/transactions?item=raw-7');
      row.common = await t('/api/transactions?q=raw');
      row.rare = await t(`/api/transactions?q=${encodeURIComponent('made 12')}`);
      row.none = await t('/api/transactions?q=nothing%20like%20it');
      const searched = JSON.parse((await timed(origin, k('/api/transactions?q=raw'), { keep: true })).body);
      row.searchOlder = await t(`/api/transactions?q=raw&page=2&after=${searched.rows.at(-1).id}`);
      row.view = await t('/api/workspace');
      row.price = (await median(REPEAT, (i) => timed(origin, k('/api/prices'), { body: { prices: { 'raw-1': (2 + i / 100).toFixed(2) } } }))).ms;
      row.addTrade = (await median(REPEAT, () =>
        timed(origin, k('/api/transactions/add'), { body: { date: '2025-06-01', side: 'buy', item: 'raw-2', qty: '3', unitPrice: '4.50', fee: '' } }))).ms;
      row.undoTrade = (await median(REPEAT, async () => {
        await timed(origin, k('/api/transactions/add'), { body: { date: '2025-06-02', side: 'sell', item: 'raw-3', qty: '1', unitPrice: '5', fee: '' } });
        return timed(origin, k('/api/undo'), { body: {} });
      })).ms;
      row.import = (await timed(origin, k('/api/import'), { csv: importText('transactions', ws.items) })).ms;
      row.rssMb = rssMb(pid);
    });
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
  return row;
}

const f = (ms) => (ms < 10 ? ms.toFixed(1) : Math.round(ms).toString());

async function main() {
  const sizes = process.argv.slice(2).map(Number);
  const rows = [];
  for (const n of sizes.length ? sizes : [1_000_000, 9_990_000]) {
    process.stderr.write(`measuring ${n} transactions…\n`);
    rows.push(await measure(n));
  }
  console.log('| transactions | write DB | ready | log page | sorted by quantity | a page by number from the middle | Older from there | sells only | a date range | one item | search: common / rare / none | Older from a common search | overview | price change | add a trade | undo a trade | import 1,000 trades | RSS MB |');
  console.log('|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|');
  for (const r of rows) {
    console.log(
      `| ${r.n.toLocaleString('en-US')} | ${f(r.writeMs)} | ${f(r.readyMs)} | ${f(r.logPage)} | ${f(r.sorted)} | ${f(r.middle)} | ${f(r.older)} | ${f(r.side)} | ${f(r.range)} | ${f(r.item)} | ` +
        `${f(r.common)} / ${f(r.rare)} / ${f(r.none)} | ${f(r.searchOlder)} | ${f(r.view)} | ${f(r.price)} | ${f(r.addTrade)} | ${f(r.undoTrade)} | ${f(r.import)} | ${Math.round(r.rssMb)} |`,
    );
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
