'use strict';
// A whole log written at once (a restore, a workspace read from a file) goes in without the log's
// indexes and insert triggers, which are put back after: what they keep must come out the same.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { WorkspaceDb } = require('../../lib/store/rows.cjs');

const ITEMS = ['ore', 'rope', 'lamp'].map((id, i) => ({ id, name: id.toUpperCase(), price: 1 + i }));
const ws = { items: ITEMS, recipes: [], plan: { entries: [], craftIntermediates: false }, holdings: [{ item: 'lamp', qty: 5 }], nextTransactionId: 1 };

function trades(n) {
  return Array.from({ length: n }, (_, i) => ({
    id: i + 1,
    date: `2025-01-${String(1 + (i % 28)).padStart(2, '0')}`,
    side: i % 5 === 4 ? 'sell' : 'buy',
    item: ITEMS[i % 2].id, // lamp is never traded: it is held by hand only
    qty: 1 + (i % 3),
    unitPrice: 2.5,
    fee: 0,
  }));
}

test('a log written at once keeps the same schema, counts and holdings as one written row by row', (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessarine-bulk-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const results = {};
  for (const [label, n] of [['row by row', 9999], ['at once', 10_000]]) {
    const db = new WorkspaceDb(path.join(dir, `${n}.db`));
    const schema = () => db.db.prepare("SELECT type, name, sql FROM sqlite_schema WHERE tbl_name = 'transactions' ORDER BY name").all();
    const before = schema();
    const log = trades(n);
    db.transaction(() => db.replaceAll(ws, log));
    assert.deepEqual(schema(), before, `${label}: every index and trigger is back`);
    const expected = new Map();
    for (const trade of log) {
      const e = expected.get(trade.item) || { trades: 0, traded: 0 };
      e.trades += 1;
      e.traded += trade.side === 'buy' ? trade.qty : -trade.qty;
      expected.set(trade.item, e);
    }
    const counts = Object.fromEntries(db.db.prepare('SELECT item, trades FROM log_counts WHERE trades > 0').all().map((r) => [r.item, r.trades]));
    assert.deepEqual(counts, { ore: expected.get('ore').trades, rope: expected.get('rope').trades }, label);
    const held = Object.fromEntries(db.db.prepare('SELECT item, correction + traded AS qty, traded FROM holdings').all().map((r) => [r.item, [r.qty, r.traded]]));
    assert.deepEqual(held, { ore: [0, expected.get('ore').traded], rope: [0, expected.get('rope').traded], lamp: [5, 0] }, `${label}: what is held is what was given`);
    // The indexes answer: the planner uses them and they hold every row.
    assert.deepEqual(db.db.prepare('PRAGMA integrity_check').all().map((r) => r.integrity_check), ['ok'], label);
    results[label] = db.db.prepare("SELECT count(*) AS n FROM transactions INDEXED BY transactions_by_item WHERE item = 'ore'").get().n;
    // A trade added after a bulk load is counted by the triggers that were put back.
    db.transaction(() => db.insertTransaction({ id: n + 1, date: '2025-02-01', side: 'buy', item: 'lamp', qty: 2, unitPrice: 1, fee: 0 }));
    assert.equal(db.db.prepare("SELECT trades FROM log_counts WHERE item = 'lamp'").get().trades, 1, label);
    assert.equal(db.db.prepare("SELECT traded FROM holdings WHERE item = 'lamp'").get().traded, 2, label);
    db.close();
  }
  assert.equal(results['at once'], 5000);
});
