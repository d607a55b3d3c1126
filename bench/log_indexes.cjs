'use strict';
// What the orders' indexes of the log cost: for a workspace of N trades (written as engine_scale.cjs
// writes them), each index's size on disk, the time of single-row inserts (each its own commit, at
// synchronous = OFF, so without the commit's fsync, which costs milliseconds and hides the rest),
// and the time to go from the indexes of one shape to the other (what a migration takes). The
// shapes: the orders by quantity, unit price, fee and cash flow as (side, column, id), migration 12,
// and as (side, column, date, id), migration 13. Prints a Markdown table (see README.md).
//
//   build/linux/app/engine/runtime/node bench/log_indexes.cjs [size]   (default 1000000)

const fs = require('node:fs');
const path = require('node:path');
const { DatabaseSync } = require('../engine/lib/store/sqlite.cjs');
const { makeFolder } = require('./engine_scale.cjs');

const INSERTS = 20_000;
const COLUMNS = { qty: 'qty', price: 'unit_price_cents', fee: 'fee_cents', flow: 'flow_cents' };
const SHAPES = {
  'side, column, id (12)': (column) => `side, ${column}, id`,
  'side, column, date, id (13)': (column) => `side, ${column}, date, id`,
};

const ms = (since) => Number(process.hrtime.bigint() - since) / 1e6;

// Puts the four indexes in a shape; returns the milliseconds it took.
function reshape(db, shape) {
  const started = process.hrtime.bigint();
  db.exec('BEGIN');
  for (const [name, column] of Object.entries(COLUMNS)) {
    db.exec(`DROP INDEX transactions_by_${name}`);
    db.exec(`CREATE INDEX transactions_by_${name} ON transactions (${shape(column)})`);
  }
  db.exec('COMMIT');
  return ms(started);
}

function sizes(db) {
  const rows = db.prepare("SELECT name, sum(pgsize) AS bytes FROM dbstat WHERE name LIKE 'transactions_by_%' GROUP BY name").all();
  return Object.fromEntries(rows.map((row) => [row.name, row.bytes / 1e6]));
}

// INSERTS trades, each committed alone, through the log's triggers; then taken out again.
function inserts(db) {
  const first = db.prepare('SELECT max(id) AS id FROM transactions').get().id + 1;
  const items = db.prepare("SELECT id FROM items WHERE id LIKE 'raw-%' LIMIT 500").all().map((row) => row.id);
  const insert = db.prepare('INSERT INTO transactions (id, date, side, item, qty, unit_price_cents, fee_cents) VALUES (?, ?, ?, ?, ?, ?, ?)');
  const started = process.hrtime.bigint();
  for (let i = 0; i < INSERTS; i += 1) {
    const date = `20${15 + (i % 10)}-0${1 + (i % 9)}-1${i % 10}`;
    insert.run(first + i, date, i % 3 ? 'buy' : 'sell', items[i % items.length], 1 + (i % 20), 100 + (i % 5000), i % 4 ? 0 : 50);
  }
  const each = ms(started) / INSERTS;
  db.exec('BEGIN');
  db.prepare('DELETE FROM transactions WHERE id >= ?').run(first);
  db.exec('COMMIT');
  return each;
}

function main() {
  const n = Number(process.argv[2] || 1_000_000);
  const { folder } = makeFolder(n);
  try {
    const db = new DatabaseSync(path.join(folder, 'state', 'workspace.db'));
    db.exec('PRAGMA synchronous = OFF');
    const results = [];
    let previous = null;
    for (const [label, shape] of Object.entries(SHAPES)) {
      const reshapeMs = reshape(db, shape);
      results.push({ label, reshapeMs: previous === null ? null : reshapeMs, sizes: sizes(db), insertMs: inserts(db) });
      previous = label;
    }
    db.close();
    console.log(`${n.toLocaleString('en-US')} trades, ${INSERTS.toLocaleString('en-US')} single-row inserts`);
    console.log(`| indexes | ${Object.keys(COLUMNS).map((c) => `by ${c} MB`).join(' | ')} | the four MB | an insert ms | from the shape before ms |`);
    console.log(`|---|${Object.keys(COLUMNS).map(() => '---:').join('|')}|---:|---:|---:|`);
    for (const r of results) {
      const each = Object.keys(COLUMNS).map((c) => r.sizes[`transactions_by_${c}`]);
      const all = each.reduce((a, b) => a + b, 0);
      console.log(`| ${r.label} | ${each.map((mb) => mb.toFixed(1)).join(' | ')} | ${all.toFixed(1)} | ${r.insertMs.toFixed(3)} | ${r.reshapeMs === null ? '—' : Math.round(r.reshapeMs)} |`);
    }
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

main();
