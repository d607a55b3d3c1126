'use strict';
// The price history: the migration that starts it, what records a point,
// and how an item's history is read back.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { WorkspaceDb } = require('../../lib/store/rows.cjs');
const { MIGRATIONS } = require('../../lib/store/schema.cjs');
const { HISTORY_POINTS, pricePoints, latestPrice } = require('../../lib/catalogue/history.cjs');
const { DatabaseSync } = require('../../lib/store/sqlite.cjs');
const { sampleWorkspace } = require('../../lib/backups/sample.cjs');
const { setPrices, addItem, removeItem } = require('../../lib/catalogue/items.cjs');

function dbFile(t) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tessarine-history-'));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  return path.join(root, 'workspace.db');
}

function openSample(t) {
  const db = new WorkspaceDb(dbFile(t));
  t.after(() => db.close());
  const sample = sampleWorkspace();
  db.transaction(() => db.replaceAll(sample, sample.transactions));
  return db;
}

const points = (db, item, side = 'buy') => pricePoints(db, item, side).points;

test('a database of the first schema gains a history holding each current price at the last save', async (t) => {
  const cases = {
    'saved before': ['2025-04-02T10:11:12.345Z', '2025-04-02T10:11:12Z'],
    'never saved': [null, null],
  };
  for (const [name, [savedAt, expectedAt]] of Object.entries(cases)) {
    await t.test(name, (tt) => {
      const file = dbFile(tt);
      const old = new DatabaseSync(file);
      old.exec(MIGRATIONS[0]);
      old.exec('PRAGMA user_version = 1');
      old.prepare("INSERT INTO items VALUES ('ore', 'Ore', 'ore', 250), ('gem', 'Gem', 'gem', 0)").run();
      if (savedAt) old.prepare("INSERT INTO settings VALUES ('saved_at', ?)").run(savedAt);
      old.close();

      const before = Date.now();
      const db = new WorkspaceDb(file);
      tt.after(() => db.close());
      const [[at, price]] = points(db, 'ore');
      assert.equal(price, 2.5);
      if (expectedAt) assert.equal(at, expectedAt);
      else {
        assert.match(at, /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$/);
        assert.ok(Date.parse(at) >= Math.floor(before / 1000) * 1000, 'timed at the migration');
      }
      assert.deepEqual(points(db, 'gem').map((p) => p[1]), [0]);
      assert.deepEqual(points(db, 'ore', 'sell'), [], 'nothing on the sell side');
    });
  }
});

test('a new item and every changed price add a buy point; unchanged prices and other changes add none', (t) => {
  const db = openSample(t);
  const count = () => db.db.prepare('SELECT count(*) AS n FROM price_history').get().n;
  const start = db.loadWorkspace();
  assert.equal(count(), start.items.length, 'the sample starts with one point per item');

  const steps = [
    ['a price change', (ws) => setPrices(ws, { prices: { driftsand: '2.50' } }).workspace, 1],
    ['the same price again', (ws) => setPrices(ws, { prices: { driftsand: '2.5' } }).workspace, 0],
    ['a new item', (ws) => addItem(ws, { name: 'Sea Glass', price: '7' }).workspace, 1],
    ['two prices at once', (ws) => setPrices(ws, { prices: { driftsand: '3', 'kelp-oil': '0' } }).workspace, 2],
  ];
  let ws = start;
  steps.forEach(([name, change, added], i) => {
    const next = change(ws);
    const before = count();
    db.transaction(() => db.writeChanges(ws, next, `2099-05-0${i + 1}T00:00:00Z`));
    assert.equal(count() - before, added, name);
    ws = next;
  });
  assert.deepEqual(points(db, 'driftsand').slice(1), [
    ['2099-05-01T00:00:00Z', 2.5],
    ['2099-05-04T00:00:00Z', 3],
  ]);
  assert.deepEqual(points(db, 'sea-glass'), [['2099-05-03T00:00:00Z', 7]]);
  assert.deepEqual(latestPrice(db, 'kelp-oil', 'buy'), { at: '2099-05-04T00:00:00Z', price: 0 });

  const none = setPrices(ws, { prices: { driftsand: '9' } }).workspace;
  db.transaction(() => db.writeChanges(ws, none, null));
  assert.equal(points(db, 'driftsand').length, 3, 'a caller that records its own history gets no point');

  const gone = removeItem(none, { id: 'sea-glass' }, { transactionCount: () => 0 }).workspace;
  db.transaction(() => db.writeChanges(none, gone));
  assert.deepEqual(points(db, 'sea-glass'), [], 'a removed item takes its history with it');
});

test('history comes back oldest first, buy and sell apart, the newest points when there are many', (t) => {
  const db = openSample(t);
  const extra = HISTORY_POINTS + 5;
  db.transaction(() => {
    // Written out of order, and two points in the same second: order is by time, then by entry.
    for (let i = extra - 1; i >= 0; i -= 1) {
      db.recordPrice('brine-pearl', new Date(Date.UTC(2020, 0, 1) + i * 60_000).toISOString().slice(0, 19) + 'Z', 'sell', i);
    }
    db.recordPrice('brine-pearl', '2030-01-01T00:00:00Z', 'sell', 1);
    db.recordPrice('brine-pearl', '2030-01-01T00:00:00Z', 'sell', 2);
  });
  const sell = pricePoints(db, 'brine-pearl', 'sell');
  assert.equal(sell.total, extra + 2);
  assert.equal(sell.points.length, HISTORY_POINTS);
  assert.deepEqual(sell.points.at(-1), ['2030-01-01T00:00:00Z', 2]);
  assert.deepEqual(sell.points.at(-2), ['2030-01-01T00:00:00Z', 1]);
  assert.equal(sell.points[0][1], 7, 'the oldest points are the ones left out');
  assert.deepEqual(latestPrice(db, 'brine-pearl', 'sell'), { at: '2030-01-01T00:00:00Z', price: 2 });
  assert.equal(pricePoints(db, 'brine-pearl', 'buy').total, 1, 'the buy side is apart');
});
