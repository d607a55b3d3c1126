'use strict';
// A kept log copied by SQLite in chunks of ids: every trade once, in order, or none.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { WorkspaceDb } = require('../../lib/store/rows.cjs');
const { NotCopied, withKeptAttached } = require('../../lib/backups/copied-log.cjs');

const ITEMS = [
  { id: 'salt', name: 'Salt', price: 1 },
  { id: 'rope', name: 'Rope', price: 2 },
];

// A database of the two items and trades with these ids, in a folder removed after the test.
function database(t, name, ids) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessarine-copied-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const db = new WorkspaceDb(path.join(dir, name));
  db.transaction(() => {
    db.replaceAll(
      { items: ITEMS, recipes: [], plan: { entries: [], craftIntermediates: false }, holdings: [], nextTransactionId: null },
      ids.map((id) => ({ id, date: '2025-01-02', side: id % 3 ? 'buy' : 'sell', item: ITEMS[id % 2].id, qty: 1 + (id % 5), unitPrice: 1.25, fee: 0 })),
    );
  });
  t.after(() => db.close());
  return db;
}

const trades = (db) => db.db.prepare('SELECT id, date, side, item, qty, unit_price_cents, fee_cents FROM transactions ORDER BY id').all();

test('the kept log is copied a chunk at a time, every trade once', async (t) => {
  // Sparse ids, up to the largest a trade can have, so that chunks are not ranges of ids.
  const ids = [...Array.from({ length: 2500 }, (_, i) => 7 * i + 3), Number.MAX_SAFE_INTEGER - 1];
  const cases = [
    ['every trade sound', () => {}, { copied: 2501, seen: [0, 1000, 2000, 2501] }],
    ['a trade past the limit in the second chunk', (kept) => kept.db.exec(`UPDATE transactions SET qty = 1000001 WHERE id = ${ids[1500]}`), { copied: null, seen: [0, 1000] }],
    ['a trade the walk never reaches', (kept) => kept.db.exec('UPDATE transactions SET id = -1 WHERE id = 3'), { copied: null, seen: [0, 1000, 2000] }],
  ];
  for (const [name, change, expected] of cases) {
    await t.test(name, (tt) => {
      const kept = database(tt, 'kept.db', ids);
      change(kept);
      const built = database(tt, 'built.db', []);
      built.db.exec('DELETE FROM transactions');
      const seen = [];
      let copied = null;
      try {
        withKeptAttached(
          built,
          kept.file,
          (copy) => built.transaction(() => {
            assert.equal(copy.trades(ids.length, (done) => seen.push(done)), Number.MAX_SAFE_INTEGER - 1, 'the highest id');
            copied = trades(built).length;
          }),
          { chunk: 1000 },
        );
      } catch (err) {
        if (!(err instanceof NotCopied)) throw err;
      }
      assert.deepEqual({ copied, seen }, expected);
      if (copied) assert.deepEqual(trades(built), trades(kept));
      else assert.deepEqual(trades(built), [], 'a copy given up keeps nothing');
    });
  }
});
