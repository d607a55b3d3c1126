'use strict';
// How the engine grows with the workspace. For each size it writes a
// workspace database (transactions, proportionate items and recipes, with
// recipe chains up to 12 deep), starts the engine on it as the shell does,
// and times what a user does. Prints a Markdown table (see README.md).
//
//   build/linux/app/engine/runtime/node bench/engine_scale.cjs [sizes...]
//   build/linux/app/engine/runtime/node bench/engine_scale.cjs --write N   (a workspace only; prints its folder)
//   build/linux/app/engine/runtime/node bench/engine_scale.cjs --stop N...  (stop and start, start empty, a restore)
//   build/linux/app/engine/runtime/node bench/engine_scale.cjs --cancel N   (Cancel in each stage of each long work)
//   build/linux/app/engine/runtime/node bench/engine_scale.cjs --repair N...  (a damaged workspace repaired; a backup alone)
//   (the last two: bench/long_stages.cjs)
//   sizes default to 1000 10000 100000 990000 (transactions; the last is the
//   size earlier runs measured, when the log held at most 1,000,000; the log's
//   limit, now 10,000,000, leaves room for the trades the run adds and imports)

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { WorkspaceDb } = require('../engine/lib/store/rows.cjs');
const { DatabaseSync } = require('../engine/lib/store/sqlite.cjs');

const DESKTOP = path.join(__dirname, '..', 'engine', 'desktop.cjs');
const CHAIN = 12;
const REPEAT = 7;
// Earlier prices per item, spread over the ten years of the log; every other one a sell price.
const HISTORY_PER_ITEM = 20;
const IMPORT_ROWS = 1000;

function workspaceOf(transactions) {
  const recipes = Math.min(10_000, Math.max(20, Math.round(transactions / 50)));
  const raws = Math.min(10_000, recipes);
  const items = [];
  for (let i = 0; i < raws; i += 1) items.push({ id: `raw-${i}`, name: `Raw ${i}`, price: 1 + (i % 500) / 100 });
  for (let i = 0; i < recipes; i += 1) items.push({ id: `made-${i}`, name: `Made ${i}`, price: 20 + (i % 900) });
  const recipeRows = [];
  for (let i = 0; i < recipes; i += 1) {
    const ingredients = [
      { item: `raw-${i % raws}`, qty: 2 },
      { item: `raw-${(i * 7 + 3) % raws}`, qty: 1 },
    ];
    // Every recipe but the first of each chain uses the one before it.
    if (i % CHAIN !== 0) ingredients.push({ item: `made-${i - 1}`, qty: 2 });
    if (ingredients[1].item === ingredients[0].item) ingredients.splice(1, 1);
    recipeRows.push({ output: `made-${i}`, yield: 1, minutes: 5 + (i % 30), ingredients });
  }
  // The last recipe takes ten ingredients, the most a craft in the benchmark consumes (the catalogue
  // is at its limits at the largest sizes, so it takes the place of another).
  Object.assign(recipeRows.at(-1), { yield: 2, ingredients: Array.from({ length: 10 }, (_, i) => ({ item: `raw-${(i * 11 + 5) % raws}`, qty: 1 + i })) });
  const plan = {
    entries: recipeRows.filter((r, i) => i % CHAIN === CHAIN - 1).slice(0, 50).map((r) => ({ recipe: r.output, qty: 3 })),
    craftIntermediates: true,
  };
  return { items, recipes: recipeRows, plan, holdings: [{ item: 'raw-0', qty: 10 }], nextTransactionId: transactions + 1 };
}

// Every CRAFT_EVERY-th entry of the log is a craft of one of the recipes, the rest buys and sells.
const CRAFT_EVERY = 50;

function* transactionsOf(n, items, recipes = []) {
  for (let i = 0; i < n; i += 1) {
    const day = new Date(Date.UTC(2015, 0, 1) + Math.floor((i / n) * 3650) * 86_400_000).toISOString().slice(0, 10);
    if (recipes.length && i % CRAFT_EVERY === CRAFT_EVERY - 1) {
      const recipe = recipes[(i * 17) % recipes.length];
      const times = 1 + (i % 3);
      const inputs = recipe.ingredients.map((ing) => ({ item: ing.item, qty: ing.qty * times }));
      yield { id: i + 1, date: day, side: 'craft', item: recipe.output, qty: times, unitPrice: 0, fee: 0.1, made: recipe.yield * times, inputs };
      continue;
    }
    yield {
      id: i + 1,
      date: day,
      side: i % 3 === 2 ? 'sell' : 'buy',
      item: items[(i * 31) % items.length].id,
      qty: 1 + (i % 20),
      unitPrice: 1 + (i % 5000) / 100,
      fee: i % 4 === 0 ? 0.5 : 0,
    };
  }
}

function* historyOf(items) {
  const start = Date.UTC(2015, 0, 1);
  const step = (3650 * 86_400_000) / HISTORY_PER_ITEM;
  for (const [i, item] of items.entries()) {
    for (let j = 0; j < HISTORY_PER_ITEM; j += 1) {
      const at = `${new Date(start + j * step + (i % 1000) * 60_000).toISOString().slice(0, 19)}Z`;
      yield [item.id, at, j % 2 ? 'sell' : 'buy', Math.round(item.price * (80 + ((i + j) % 40))) / 100];
    }
  }
}

// An import as the page sends it: IMPORT_ROWS (or rows) lines of our own CSV format.
function importText(kind, items, rows = IMPORT_ROWS) {
  const lines = [];
  for (let i = 0; i < rows; i += 1) {
    const item = items[(i * 13) % items.length];
    const day = new Date(Date.UTC(2025, 0, 1) + (i % 300) * 86_400_000).toISOString().slice(0, 10);
    lines.push(kind === 'prices' ? `${item.name},${(1 + (i % 700) / 100).toFixed(2)},,${day} 12:00` : `${day},buy,${item.name},${1 + (i % 9)},${(1 + (i % 300) / 100).toFixed(2)},0.00`);
  }
  const header = kind === 'prices' ? 'Item,Price,Sell price,Date' : 'Date,Type,Item,Quantity,Unit price,Fee';
  return `\uFEFF${header}\r\n${lines.join('\r\n')}\r\n`;
}

function makeFolder(n) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), `tessarine-bench-${n}-`));
  const state = path.join(folder, 'state');
  fs.mkdirSync(state);
  const ws = workspaceOf(n);
  const db = new WorkspaceDb(path.join(state, 'workspace.db'));
  const started = process.hrtime.bigint();
  db.transaction(() => {
    // n given: the log is written without its indexes, which are built once after (rows.cjs).
    db.replaceAll(ws, transactionsOf(n, ws.items, ws.recipes), undefined, undefined, n);
    for (const point of historyOf(ws.items)) db.recordPrice(...point);
  });
  db.close();
  return { folder, ws, writeMs: Number(process.hrtime.bigint() - started) / 1e6 };
}

// The money rules at scale: a workspace of n trades at 999,999.99 (buys, and every third a sale;
// every other one with a fee of 0.01) over 100 items, as close to the ceiling as n allows, and the
// exact sums of what was written, worked out here in BigInt: { folder, spent, proceeds } in cents.
function makeMoneyFolder(n) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), `tessarine-money-${n}-`));
  fs.mkdirSync(path.join(folder, 'state'));
  const items = Array.from({ length: 100 }, (_, i) => ({ id: `gold-${i}`, name: `Gold ${i}`, price: 999_999.99 }));
  const ws = { items, recipes: [], plan: { entries: [], craftIntermediates: false }, holdings: [], nextTransactionId: n + 1 };
  const sums = { spent: 0n, proceeds: 0n };
  function* trades() {
    for (let i = 0; i < n; i += 1) {
      const t = { id: i + 1, date: '2025-01-01', side: i % 3 === 2 ? 'sell' : 'buy', item: items[i % 100].id, qty: 1, unitPrice: 999_999.99, fee: i % 2 ? 0.01 : 0 };
      if (t.side === 'buy') sums.spent += 99_999_999n + BigInt(i % 2);
      else sums.proceeds += 99_999_999n - BigInt(i % 2);
      yield t;
    }
  }
  const db = new WorkspaceDb(path.join(folder, 'state', 'workspace.db'));
  db.transaction(() => db.replaceAll(ws, trades()));
  db.close();
  return { folder, ...sums };
}

// Starts the engine on a folder, calls fn(origin, k), and shuts it down.
async function withEngine(folder, fn) {
  const child = spawn(process.execPath, [DESKTOP, folder], { stdio: ['pipe', 'pipe', 'ignore'] });
  try {
    const url = new URL(JSON.parse(await new Promise((resolve, reject) => {
      child.stdout.once('data', resolve);
      child.once('exit', (code) => reject(new Error(`engine exited ${code}`)));
    })).url);
    const key = url.searchParams.get('key');
    return await fn(url.origin, (target) => `${target}${target.includes('?') ? '&' : '?'}key=${key}`, child.pid);
  } finally {
    // An engine that already ended (it failed to start) is not waited for: that would end this
    // process quietly, with nothing left to run, instead of with the error.
    if (child.exitCode === null && child.signalCode === null) {
      child.stdin.end('shutdown\n');
      await new Promise((resolve) => child.once('exit', resolve));
    }
  }
}

// A check, not a timing: the Returns tab's total spent and proceeds, as worked out from the whole
// log the first time and as summed from the kept sums after a restart, to the cent against the
// BigInt sums of what was written. Throws on any difference.
async function moneyCheck(n) {
  const { folder, spent, proceeds } = makeMoneyFolder(n);
  const cents = (amount) => BigInt(Math.round(amount * 100)); // exact below 2^53 cents
  const shown = (c) => `${c / 100n}.${String(c % 100n).padStart(2, '0')}`;
  const results = [];
  try {
    for (const when of ['from the log', 'kept, after a restart']) {
      const { totals } = await withEngine(folder, async (origin, k) => JSON.parse((await timed(origin, k('/api/returns'), { keep: true })).body));
      for (const [label, got, exact] of [['spent', totals.spent, spent], ['proceeds', totals.proceeds, proceeds]]) {
        if (cents(got) !== exact) throw new Error(`${n} trades, ${when}: ${label} shows ${got}, the exact sum is ${shown(exact)}`);
      }
      results.push(when);
    }
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
  return { spent: shown(spent), proceeds: shown(proceeds), checked: results.length };
}

// body: sent as JSON; csv: a file's text, sent as the page sends an import (the text itself).
function call(origin, target, { body, csv, keep = false } = {}) {
  const method = body === undefined && csv === undefined ? 'GET' : 'POST';
  const type = csv === undefined ? 'application/json' : 'text/csv; charset=utf-8';
  return new Promise((resolve, reject) => {
    const started = process.hrtime.bigint();
    const req = http.request(`${origin}${target}`, {
      method,
      agent: false,
      headers: method === 'GET' ? {} : { 'Content-Type': type, Origin: origin },
    });
    req.on('response', (res) => {
      let bytes = 0;
      const chunks = [];
      res.on('data', (c) => {
        bytes += c.length;
        if (keep) chunks.push(c);
      });
      res.on('end', () => {
        const ms = Number(process.hrtime.bigint() - started) / 1e6;
        resolve({ status: res.statusCode, bytes, ms, body: keep ? Buffer.concat(chunks).toString('utf8') : null });
      });
    });
    req.on('error', reject);
    req.end(csv ?? (body === undefined ? undefined : JSON.stringify(body)));
  });
}

async function timed(origin, target, options) {
  const res = await call(origin, target, options).catch((err) => { throw new Error(`${target}: ${err.message}`); });
  if (res.status !== 200) throw new Error(`${target} answered ${res.status}`);
  return res;
}

async function median(times, fn) {
  const all = [];
  for (let i = 0; i < times; i += 1) all.push(await fn(i));
  all.sort((a, b) => a.ms - b.ms);
  return all[Math.floor(all.length / 2)];
}

// CPU time the process has used (user + system), in milliseconds: unlike the
// wall-clock figures, it does not grow with what else the machine runs.
function cpuMs(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100; // utime, stime in clock ticks (USER_HZ 100)
}

function rssMb(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+)/.exec(status)[1]) / 1024;
}

async function measure(n) {
  const { folder, ws, writeMs } = makeFolder(n);
  const started = process.hrtime.bigint();
  const child = spawn(process.execPath, [DESKTOP, folder], { stdio: ['pipe', 'pipe', 'ignore'] });
  const ready = await new Promise((resolve, reject) => {
    child.stdout.once('data', (line) => resolve(JSON.parse(line)));
    child.once('exit', (code) => reject(new Error(`engine exited ${code}`)));
  });
  const readyMs = Number(process.hrtime.bigint() - started) / 1e6;
  const readyCpuMs = cpuMs(child.pid);
  const key = new URL(ready.url).searchParams.get('key');
  const origin = new URL(ready.url).origin;
  const k = (target) => `${target}${target.includes('?') ? '&' : '?'}key=${key}`;
  const row = { n, items: ws.items.length, recipes: ws.recipes.length, writeMs, readyMs, readyCpuMs };
  try {
    row.page = (await timed(origin, k('/'))).ms;
    const first = await timed(origin, k('/api/workspace'));
    row.firstView = first.ms;
    row.viewKb = first.bytes / 1024;
    row.view = (await median(REPEAT, () => timed(origin, k('/api/workspace')))).ms;
    row.crafts = (await median(REPEAT, (i) => timed(origin, k(`/api/crafts?sort=${['margin', 'name', 'profitPerHour'][i % 3]}`)))).ms;
    row.prices = (await median(REPEAT, (i) => timed(origin, k(`/api/items?q=${i % 2 ? 'raw' : ''}&sort=${['name', 'price', 'kind'][i % 3]}`)))).ms;
    row.returnsFirst = (await timed(origin, k('/api/returns'))).ms;
    row.logPage = (await median(REPEAT, (i) => timed(origin, k(`/api/transactions?page=${2 + i * 37}`)))).ms;
    // Sorted by a column without an index of its own, and the middle page (the farthest from either end).
    row.logSorted = (await median(REPEAT, (i) => timed(origin, k(`/api/transactions?sort=${['qty', 'flow', 'item'][i % 3]}&dir=desc`)))).ms;
    const middle = await timed(origin, k(`/api/transactions?page=${Math.max(2, Math.floor(n / 200))}`), { keep: true });
    row.logMiddle = middle.ms;
    // Older and Newer from there, as the page asks for them: the rows after the last one shown,
    // the rows before the first.
    const shown = JSON.parse(middle.body);
    row.logNext = (await median(REPEAT, () => timed(origin, k(`/api/transactions?page=${shown.page + 1}&after=${shown.rows.at(-1).id}`)))).ms;
    row.logPrevious = (await median(REPEAT, () => timed(origin, k(`/api/transactions?page=${shown.page - 1}&before=${shown.rows[0].id}`)))).ms;
    row.logFiltered = (await median(REPEAT, (i) => timed(origin, k(`/api/transactions?item=raw-${i}&side=buy&from=2016-01-01`)))).ms;
    // A name search as the page sends it: common (half the catalogue's names), rare (a dozen
    // items), no match; and Older from the first page of a common one.
    row.search = {};
    for (const [label, text] of [['common', 'raw'], ['rare', 'made 12'], ['none', 'nothing like it']]) {
      row.search[label] = (await median(REPEAT, (i) => timed(origin, k(`/api/transactions?q=${encodeURIComponent(text)}&sort=${['date', 'qty', 'item'][i % 3]}`)))).ms;
    }
    const searched = JSON.parse((await timed(origin, k('/api/transactions?q=raw'), { keep: true })).body);
    row.search.older = (await median(REPEAT, () => timed(origin, k(`/api/transactions?q=raw&page=2&after=${searched.rows.at(-1).id}`)))).ms;
    const price = await median(REPEAT, (i) =>
      timed(origin, k('/api/prices'), { body: { prices: { 'raw-1': (2 + i / 100).toFixed(2) } } }),
    );
    row.price = price.ms;
    row.changeKb = price.bytes / 1024;
    // What the page does for a change on the Crafts tab: the change, then the tab's page again.
    row.priceRoundTrip = (
      await median(REPEAT, async (i) => {
        const change = await timed(origin, k('/api/prices'), { body: { prices: { 'raw-2': (3 + i / 100).toFixed(2) } } });
        const again = await timed(origin, k('/api/crafts'));
        return { ms: change.ms + again.ms };
      })
    ).ms;
    row.addTxn = (
      await median(REPEAT, async () => {
        const change = await timed(origin, k('/api/transactions/add'), {
          body: { date: '2025-06-01', side: 'buy', item: 'raw-2', qty: '3', unitPrice: '4.50', fee: '' },
        });
        const again = await timed(origin, k('/api/transactions'));
        return { ms: change.ms + again.ms };
      })
    ).ms;
    // A craft of the ten-ingredient recipe, dated last (as a craft just made is), then the log page.
    row.craft = (
      await median(REPEAT, async () => {
        const change = await timed(origin, k('/api/transactions/add'), { body: { date: '2025-06-02', side: 'craft', item: ws.recipes.at(-1).output, qty: '1', fee: '0.20' } });
        const again = await timed(origin, k('/api/transactions?side=craft'));
        return { ms: change.ms + again.ms };
      })
    ).ms;
    row.craftAlone = (await median(REPEAT, () => timed(origin, k('/api/transactions/add'), { body: { date: '2025-06-03', side: 'craft', item: ws.recipes.at(-1).output, qty: '2', fee: '' } }))).ms;
    row.journal = await journalRows(origin, k);
    // Realised profit per day, week and month, for all items and for one.
    row.profit = {};
    for (const by of ['day', 'week', 'month']) {
      row.profit[by] = (await median(REPEAT, () => timed(origin, k(`/api/returns/periods?by=${by}`)))).ms;
    }
    row.profit.item = (await median(REPEAT, (i) => timed(origin, k(`/api/returns/periods?by=week&item=raw-${i * 3}`)))).ms;
    // The log's totals come with every page: a date range, a side, a search with dates.
    row.totals = {};
    for (const [label, query] of [['dates', 'from=2018-01-01&to=2019-06-30'], ['side', 'side=sell'], ['search and dates', 'q=raw&from=2020-01-01&to=2020-12-31']]) {
      row.totals[label] = (await median(REPEAT, () => timed(origin, k(`/api/transactions?${query}`)))).ms;
    }
    row.history = (await median(REPEAT, (i) => timed(origin, k(`/api/history?item=${ws.items[(i * 101) % ws.items.length].id}`)))).ms;
    for (const kind of ['prices', 'transactions']) {
      const text = importText(kind, ws.items);
      row[`preview_${kind}`] = (await timed(origin, k('/api/import/preview'), { csv: text })).ms;
      row[`import_${kind}`] = (await timed(origin, k('/api/import'), { csv: text })).ms;
    }
    row.exports = {};
    for (const kind of ['crafts', 'shopping', 'transactions', 'returns', 'prices']) {
      const res = await timed(origin, k(`/api/export.csv?kind=${kind}`));
      row.exports[kind] = res.ms;
    }
    // Requests answered while the transactions export is under way: the slowest of them.
    const exporting = timed(origin, k('/api/export.csv?kind=transactions'));
    let slowest = 0;
    let answered = 0;
    let done = false;
    exporting.finally(() => {
      done = true;
    });
    while (!done) {
      const res = await timed(origin, k('/api/workspace'));
      slowest = Math.max(slowest, res.ms);
      answered += 1;
    }
    await exporting;
    row.duringExport = { slowest, answered };
    row.rssMb = rssMb(child.pid);
    child.stdin.end('shutdown\n');
    await new Promise((resolve) => child.once('exit', resolve));
    // A later start: the returns' running sums were kept by the first Returns page. Long work runs
    // on that engine, after it.
    row.returnsLater = await withEngine(folder, async (origin, k, pid) => {
      const later = (await timed(origin, k('/api/returns'))).ms;
      row.long = await longWork(origin, k, ws, n, path.join(folder, 'state'), pid);
      return later;
    });
  } finally {
    if (child.exitCode === null) {
      child.stdin.end('shutdown\n');
      await new Promise((resolve) => child.once('exit', resolve));
    }
    fs.rmSync(folder, { recursive: true, force: true });
  }
  return row;
}

// The journal of changes: a price change with the journal empty and with it full, undo and redo of
// a price change, and going back 50 changes in one step (POST /api/undo { to }), then forward again.
async function journalRows(origin, k) {
  const price = (i) => timed(origin, k('/api/prices'), { body: { prices: { 'raw-3': (5 + (i % 500) / 100).toFixed(2) } } });
  const journal = async () => JSON.parse((await timed(origin, k('/api/changes'), { keep: true })).body);
  const out = {};
  let i = 0;
  out.priceFirst = (await median(REPEAT, () => price(i++))).ms;
  while ((await journal()).changes.length < 250) await price(i++);
  out.priceFull = (await median(REPEAT, () => price(i++))).ms;
  out.undo = (await median(REPEAT, async () => {
    const undone = await timed(origin, k('/api/undo'), { body: {} });
    await price(i++); // the next undo takes a change of its own
    return undone;
  })).ms;
  out.redo = (await median(REPEAT, async () => {
    await timed(origin, k('/api/undo'), { body: {} });
    return timed(origin, k('/api/redo'), { body: {} });
  })).ms;
  const changes = (await journal()).changes.filter((c) => !c.undone);
  out.back50 = (await timed(origin, k('/api/undo'), { body: { to: changes[50].id } })).ms;
  const started = process.hrtime.bigint();
  for (let n = 0; n < 50; n += 1) await timed(origin, k('/api/redo'), { body: {} });
  out.forward50 = Number(process.hrtime.bigint() - started) / 1e6;
  return out;
}

function printJournal(rows) {
  console.log('| transactions | price change, journal empty / full (250) | undo of a price change | redo of it | back 50 changes in one step | forward again, 50 redos one at a time |');
  console.log('|---:|---:|---:|---:|---:|---:|');
  for (const r of rows) {
    const j = r.journal;
    console.log(`| ${r.n.toLocaleString('en-US')} | ${f(j.priceFirst)} / ${f(j.priceFull)} | ${f(j.undo)} | ${f(j.redo)} | ${f(j.back50)} | ${f(j.forward50)} |`);
  }
}

// Long work as the page starts it, with reads sent all the while: a large import (checked, then
// kept) and its undo, and a restore of a backup of the workspace (rebuilt from the backup, the
// workspace backed up, the new file put in place). The import is 100,000 trades (as many as the
// log holds below that, but at least 6,000: always long work).
const LARGE_IMPORT = 100_000;

// Runs work() while the log, the first view and a search are read one after the other; returns
// work's answer with the slowest read, how many were answered, and when each step of the work
// (GET /api/work, read among them) began, in ms from the start.
async function whileReading(origin, k, work) {
  const started = process.hrtime.bigint();
  const since = () => Number(process.hrtime.bigint() - started) / 1e6;
  let done = false;
  const running = work().finally(() => {
    done = true;
  });
  const reads = ['/api/transactions', '/api/workspace', '/api/transactions?q=raw&sort=qty', '/api/work'];
  const stages = [];
  let slowest = 0;
  let answered = 0;
  while (!done) {
    const target = reads[answered % reads.length];
    const res = await timed(origin, k(target), { keep: target === '/api/work' });
    slowest = Math.max(slowest, res.ms);
    answered += 1;
    const work = res.body && JSON.parse(res.body).work;
    if (work && (!stages.length || stages.at(-1).stage !== work.stage)) stages.push({ stage: work.stage, at: since() });
  }
  const answer = await running;
  return { ms: answer.ms, endedMs: answer.endedMs ?? answer.ms, slowest, answered, stages, end: since() };
}

// POST target, then waits until no work runs (an undo answers before the trades it took out are
// deleted from the file): { ms: until the answer, endedMs: until the work ended }.
async function answeredAndEnded(origin, k, target, options) {
  const started = process.hrtime.bigint();
  const answer = await timed(origin, k(target), options);
  for (;;) {
    const res = await timed(origin, k('/api/work'), { keep: true });
    if (!JSON.parse(res.body).work) break;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  return { ms: answer.ms, endedMs: Number(process.hrtime.bigint() - started) / 1e6 };
}

// How long a step took, from the stages whileReading saw (0 when it was too quick to be seen).
function stageMs(seen, stage) {
  const at = seen.stages.findIndex((s) => s.stage === stage);
  if (at < 0) return 0;
  return (at + 1 < seen.stages.length ? seen.stages[at + 1].at : seen.end) - seen.stages[at].at;
}

function vmHwmMb(pid) {
  return Number(/VmHWM:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
}

async function longWork(origin, k, ws, n, state, pid) {
  // The backup to restore: a copy of the workspace as it is now, as another program would make it.
  const kept = 'workspace.backup-2026-01-01T00-00-00-000Z.db';
  const source = new DatabaseSync(path.join(state, 'workspace.db'), { readOnly: true });
  source.prepare('VACUUM INTO ?').run(path.join(state, kept));
  source.close();
  const rows = Math.min(LARGE_IMPORT, Math.max(6000, n));
  const text = importText('transactions', ws.items, rows);
  const out = { rows };
  out.preview = await whileReading(origin, k, () => timed(origin, k('/api/import/preview'), { csv: text }));
  out.import = await whileReading(origin, k, () => timed(origin, k('/api/import'), { csv: text }));
  out.undo = await whileReading(origin, k, () => answeredAndEnded(origin, k, '/api/undo', { body: {} }));
  // Done again from the rows the undo kept, and undone once more.
  out.redo = await whileReading(origin, k, () => answeredAndEnded(origin, k, '/api/redo', { body: {} }));
  out.undoAgain = await whileReading(origin, k, () => answeredAndEnded(origin, k, '/api/undo', { body: {} }));
  const peakBefore = vmHwmMb(pid);
  out.restore = await whileReading(origin, k, () => timed(origin, k('/api/restore'), { body: { name: kept } }));
  out.restore.backupMs = stageMs(out.restore, 'backing-up');
  out.restore.copyMs = stageMs(out.restore, 'copying');
  out.restore.peakMb = Math.max(peakBefore, vmHwmMb(pid));
  return out;
}

const f = (ms) => (ms < 10 ? ms.toFixed(1) : Math.round(ms).toString());

function printLong(rows) {
  console.log('| transactions | large import: rows | preview (slowest read meanwhile, reads) | import (slowest read, reads) | its undo: answered / work ended (slowest read, reads) | its redo | undone again | restore (slowest read, reads) | of it: copying the backup / backing up the workspace | engine peak RSS MB |');
  console.log('|---:|---:|---|---|---|---|---|---|---|---:|');
  for (const r of rows) {
    const w = r.long;
    const during = (x) => `${f(x.ms)} (${f(x.slowest)}, ${x.answered})`;
    const ended = (x) => `${f(x.ms)} / ${f(x.endedMs)} (${f(x.slowest)}, ${x.answered})`;
    console.log(
      `| ${r.n.toLocaleString('en-US')} | ${w.rows.toLocaleString('en-US')} | ${during(w.preview)} | ${during(w.import)} | ${ended(w.undo)} | ${ended(w.redo)} | ${ended(w.undoAgain)} | ${during(w.restore)} | ` +
        `${f(w.restore.copyMs)} / ${f(w.restore.backupMs)} | ${Math.round(w.restore.peakMb)} |`,
    );
  }
}

async function main() {
  const sizes = process.argv.slice(2).map(Number);
  const rows = [];
  // 990,000: the largest size of the runs before the log's limit was 10,000,000, kept so they compare.
  for (const n of sizes.length ? sizes : [1000, 10_000, 100_000, 990_000]) {
    process.stderr.write(`measuring ${n} transactions…\n`);
    rows.push(await measure(n));
    process.stderr.write(`checking the money of ${n} trades at 999,999.99…\n`);
    rows.at(-1).money = await moneyCheck(n);
  }
  console.log(
    '| transactions | items | recipes | write DB | ready (CPU) | page | first view (KB) | view again | crafts page | prices page | returns tab: first ever / later starts | log page | log sorted | log middle page | log next / previous page from the middle | log filtered | price change (KB) | price change + crafts page | add trade + log page | history | preview / import 1,000 prices | preview / import 1,000 trades | export crafts / shopping / transactions / returns / prices | slowest answer during the transactions export (answers) | RSS MB |',
  );
  console.log('|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---:|---:|---:|---:|---:|---|---|---|---|---:|');
  for (const r of rows) {
    const e = r.exports;
    console.log(
      `| ${r.n.toLocaleString('en-US')} | ${r.items} | ${r.recipes} | ${f(r.writeMs)} | ${f(r.readyMs)} (${f(r.readyCpuMs)}) | ${f(r.page)} | ` +
        `${f(r.firstView)} (${Math.round(r.viewKb)}) | ${f(r.view)} | ${f(r.crafts)} | ${f(r.prices)} | ${f(r.returnsFirst)} / ${f(r.returnsLater)} | ${f(r.logPage)} | ${f(r.logSorted)} | ${f(r.logMiddle)} | ${f(r.logNext)} / ${f(r.logPrevious)} | ${f(r.logFiltered)} | ` +
        `${f(r.price)} (${Math.round(r.changeKb)}) | ${f(r.priceRoundTrip)} | ${f(r.addTxn)} | ` +
        `${f(r.history)} | ${f(r.preview_prices)} / ${f(r.import_prices)} | ${f(r.preview_transactions)} / ${f(r.import_transactions)} | ` +
        `${f(e.crafts)} / ${f(e.shopping)} / ${f(e.transactions)} / ${f(e.returns)} / ${f(e.prices)} | ${f(r.duringExport.slowest)} (${r.duringExport.answered}) | ${Math.round(r.rssMb)} |`,
    );
  }
  console.log('');
  console.log('| transactions | search a common name | a rare one | one that matches nothing | Older from a common search |');
  console.log('|---:|---:|---:|---:|---:|');
  for (const r of rows) {
    console.log(`| ${r.n.toLocaleString('en-US')} | ${f(r.search.common)} | ${f(r.search.rare)} | ${f(r.search.none)} | ${f(r.search.older)} |`);
  }
  console.log('');
  console.log('| transactions | craft of 10 ingredients (+ log page) | profit per day / week / month, all items | per week, one item | log with totals: a date range / a side / a search with dates |');
  console.log('|---:|---:|---:|---:|---:|');
  for (const r of rows) {
    const p = r.profit;
    const t = r.totals;
    console.log(
      `| ${r.n.toLocaleString('en-US')} | ${f(r.craftAlone)} (${f(r.craft)}) | ${f(p.day)} / ${f(p.week)} / ${f(p.month)} | ${f(p.item)} | ${f(t.dates)} / ${f(t.side)} / ${f(t['search and dates'])} |`,
    );
  }
  console.log('');
  printJournal(rows);
  console.log('');
  printLong(rows);
  console.log('\n| trades at 999,999.99 | exact spent | exact proceeds | Returns totals equal to the cent |');
  console.log('|---:|---:|---:|---|');
  for (const r of rows) {
    console.log(`| ${r.n.toLocaleString('en-US')} | ${r.money.spent} | ${r.money.proceeds} | yes, from the log and kept (${r.money.checked} of 2) |`);
  }
}

// Long work only (a large import, its undo, a restore), on a workspace of n trades.
async function longOnly(n) {
  const { folder, ws } = makeFolder(n);
  try {
    const long = await withEngine(folder, async (origin, k, pid) => {
      await timed(origin, k('/api/returns')); // the returns' sums kept, as after a first look
      return longWork(origin, k, ws, n, path.join(folder, 'state'), pid);
    });
    printLong([{ n, long }]);
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

// Starts the engine on a folder: { child, origin, k, readyMs } once its ready line is read.
async function started(folder) {
  const begun = process.hrtime.bigint();
  const child = spawn(process.execPath, [DESKTOP, folder], { stdio: ['pipe', 'pipe', 'ignore'] });
  const line = await new Promise((resolve, reject) => {
    child.stdout.once('data', resolve);
    child.once('exit', (code) => reject(new Error(`engine exited ${code}`)));
  });
  const readyMs = Number(process.hrtime.bigint() - begun) / 1e6;
  const url = new URL(JSON.parse(line).url);
  const key = url.searchParams.get('key');
  return { child, origin: url.origin, k: (target) => `${target}${target.includes('?') ? '&' : '?'}key=${key}`, readyMs };
}

// Asks a started engine to stop: ms from the request to its exit.
async function stopped({ child }) {
  const begun = process.hrtime.bigint();
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.stdin.end('shutdown\n');
  await exited;
  return Number(process.hrtime.bigint() - begun) / 1e6;
}

// Stopping and starting, start empty and the Returns page after a restore, on n trades:
// stops right after the ready line and 1.5 s after it (the whole-file check and the returns'
// sums still being worked out) and one 5 s after a Returns page, each with whether it left a
// write-ahead log and the next start's ready time.
async function stopAndStart(n) {
  const { folder } = makeFolder(n);
  const state = path.join(folder, 'state');
  const wal = () => fs.existsSync(path.join(state, 'workspace.db-wal'));
  const out = { n };
  try {
    let engine = await started(folder);
    out.firstReadyMs = engine.readyMs;
    out.stops = [];
    for (const after of [0, 1500, 5000]) {
      // The first stops come right after the ready line and 1.5 s after it, while the whole-file
      // check reads; the last 5 s after a Returns page.
      if (after === 5000) await timed(engine.origin, engine.k('/api/returns')); // the sums worked out and kept
      await new Promise((resolve) => setTimeout(resolve, after));
      const stopMs = await stopped(engine);
      const left = wal();
      engine = await started(folder);
      out.stops.push({ after, stopMs, wal: left, readyMs: engine.readyMs });
    }
    // A backup of the workspace as it is, its sums kept, to restore.
    const kept = 'workspace.backup-2026-01-01T00-00-00-000Z.db';
    const source = new DatabaseSync(path.join(state, 'workspace.db'), { readOnly: true });
    source.prepare('VACUUM INTO ?').run(path.join(state, kept));
    source.close();
    out.restoreMs = (await timed(engine.origin, engine.k('/api/restore'), { body: { name: kept } })).ms;
    out.returnsAfterRestoreMs = (await timed(engine.origin, engine.k('/api/returns'))).ms;
    out.emptyMs = (await timed(engine.origin, engine.k('/api/setup'), { body: { start: 'empty' } })).ms;
    out.lastStopMs = await stopped(engine);
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
  return out;
}

function printStops(rows) {
  console.log('| transactions | first ready | stop at once: ms (WAL left) / next ready | stop 1.5 s after ready | stop 5 s after a Returns page | restore / first Returns page after it | start empty | stop after them |');
  console.log('|---:|---:|---|---|---|---|---:|---:|');
  for (const r of rows) {
    const stop = (x) => `${f(x.stopMs)} (${x.wal ? 'yes' : 'no'}) / ${f(x.readyMs)}`;
    console.log(
      `| ${r.n.toLocaleString('en-US')} | ${f(r.firstReadyMs)} | ${r.stops.map(stop).join(' | ')} | ${f(r.restoreMs)} / ${f(r.returnsAfterRestoreMs)} | ${f(r.emptyMs)} | ${f(r.lastStopMs)} |`,
    );
  }
}

// The journal's rows only, on a workspace of n trades.
async function journalOnly(n) {
  const { folder } = makeFolder(n);
  try {
    const journal = await withEngine(folder, async (origin, k) => {
      await timed(origin, k('/api/returns'));
      return journalRows(origin, k);
    });
    printJournal([{ n, journal }]);
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

if (require.main === module && process.argv[2] === '--stop') {
  (async () => {
    const rows = [];
    for (const n of process.argv.slice(3).map(Number)) {
      process.stderr.write(`stopping and starting on ${n} transactions…\n`);
      rows.push(await stopAndStart(n));
    }
    printStops(rows);
  })().catch((err) => {
    console.error(err);
    process.exit(1);
  });
} else if (require.main === module && process.argv[2] === '--journal') {
  journalOnly(Number(process.argv[3])).catch((err) => {
    console.error(err);
    process.exit(1);
  });
} else if (require.main === module && process.argv[2] === '--long') {
  longOnly(Number(process.argv[3])).catch((err) => {
    console.error(err);
    process.exit(1);
  });
} else if (require.main === module && (process.argv[2] === '--cancel' || process.argv[2] === '--repair')) {
  const stages = require('./long_stages.cjs');
  const bench = { makeFolder, importText, call, timed, started, stopped };
  (async () => {
    const rows = [];
    for (const n of process.argv.slice(3).map(Number)) {
      process.stderr.write(`${process.argv[2].slice(2)} on ${n} transactions…\n`);
      rows.push(...(process.argv[2] === '--cancel' ? await stages.cancelStages(bench, n) : await stages.repairScale(bench, n)));
    }
    if (process.argv[2] === '--cancel') stages.printCancels(rows);
    else stages.printRepairs(rows);
  })().catch((err) => {
    console.error(err);
    process.exit(1);
  });
} else if (require.main === module && process.argv[2] === '--write') {
  // For bench/page_draw.py: write a workspace and print its engine folder.
  console.log(makeFolder(Number(process.argv[3])).folder);
} else if (require.main === module) {
  main().catch((err) => {
    console.error(err);
    process.exit(1);
  });
}

module.exports = { makeFolder, moneyCheck, withEngine, timed, median, importText, rssMb };
