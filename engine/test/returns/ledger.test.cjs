'use strict';
// The returns' running sums kept in the database, against returns worked out from the whole log.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Store } = require('../../lib/backups/state-folder.cjs');
const { WorkspaceService } = require('../../lib/engine.cjs');
const { DEFAULT_HOSTS } = require('../../lib/catalogue/hosts.cjs');
const { startedService, returnsFromLog, byItem } = require('../started-service.cjs');

const started = (t, folder) => startedService(t, 'service', folder);

const trade = (date, side, qty, unitPrice, fee = '') => ({ date, side, item: 'glimmer-quartz', qty: String(qty), unitPrice: String(unitPrice), fee });

test('returns kept up trade by trade match returns worked out from the whole log', async (t) => {
  const cases = [
    ['trades in date order', [trade('2025-04-01', 'buy', 5, 10), trade('2025-04-02', 'sell', 3, 12, '0.5'), trade('2025-04-02', 'buy', 1, 20)]],
    ['a trade back-dated before earlier ones', [trade('2025-04-01', 'buy', 5, 10), trade('2024-01-01', 'sell', 30, 11), trade('2025-05-01', 'sell', 2, 30)]],
    ['the same day as the last trade', [trade('2025-03-12', 'sell', 1, 19), trade('2025-03-12', 'buy', 2, 17)]],
  ];
  for (const [name, trades] of cases) {
    await t.test(name, (tt) => {
      const service = started(tt);
      service.returns(); // sums to keep up, as after the Returns tab was shown
      for (const input of trades) service.apply('transactions/add', input, '');
      assert.deepEqual(byItem(service.returns()), returnsFromLog(service));
    });
  }
});

test('returns kept by the schema before carry over, and stale ones are worked out again', async (t) => {
  const { DatabaseSync } = require('node:sqlite');
  const { MIGRATIONS } = require('../../lib/store/schema.cjs');
  const { ledgerOf } = require('../../lib/returns/sums.cjs');
  const trades = [
    [1, '2025-01-01', 'buy', 'ore', 10, 100, 0],
    [2, '2025-01-03', 'sell', 'ore', 4, 150, 25],
    [3, '2025-01-02', 'buy', 'gem', 3, 500, 0],
    [4, '2025-01-02', 'sell', 'gem', 5, 700, 0],
  ];
  // Sums as the earlier schema kept them: right for the log, or marked stale.
  for (const current of ['1', '0']) {
    await t.test(`kept sums ${current === '1' ? 'current' : 'stale'}`, (tt) => {
      const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tessarine-service-'));
      fs.mkdirSync(path.join(folder, 'state'));
      const old = new DatabaseSync(path.join(folder, 'state', 'workspace.db'));
      for (const migration of MIGRATIONS.slice(0, 5)) old.exec(migration);
      old.exec(`PRAGMA user_version = 5;
        INSERT INTO items (id, name, name_key, price_cents) VALUES ('ore', 'Ore', 'ore', 100), ('gem', 'Gem', 'gem', 500);
        INSERT INTO settings (key, value) VALUES ('created', '2025-01-01T00:00:00Z'), ('next_transaction_id', '5');`);
      const insert = old.prepare('INSERT INTO transactions (id, date, side, item, qty, unit_price_cents, fee_cents) VALUES (?, ?, ?, ?, ?, ?, ?)');
      for (const row of trades) insert.run(...row);
      const sums = ledgerOf(trades.map(([id, date, side, item, qty, price, fee]) => ({ id, date, side, item, qty, unitPrice: price / 100, fee: fee / 100 })).sort((a, b) => a.date.localeCompare(b.date)));
      for (const [item, a] of sums) {
        old.prepare('INSERT INTO ledger_items VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)').run(item, a.bought, a.spent, a.sold, a.proceeds, a.cogs, a.stock, a.stockCost, a.uncovered);
      }
      old.prepare("INSERT INTO settings (key, value) VALUES ('ledger_current', ?), ('ledger_spent', '2500'), ('ledger_proceeds', '6000')").run(current);
      old.close();
      const service = started(tt, folder);
      assert.deepEqual(byItem(service.returns()), returnsFromLog(service));
      // Trades changed afterwards, by the service and past it, count too.
      service.apply('transactions/add', { date: '2024-12-31', side: 'buy', item: 'gem', qty: '2', unitPrice: '4', fee: '' }, '');
      service.db.transaction(() => service.db.insertTransaction({ id: 99, date: '2025-01-02', side: 'sell', item: 'ore', qty: 1, unitPrice: 2, fee: 0 }));
      assert.deepEqual(byItem(service.returns()), returnsFromLog(service));
      assert.equal(service.db.setting('ledger_spent'), null, 'the totals are sums of the kept rows now');
    });
  }
});

test('returns worked out in the background are kept only when the log did not change meanwhile', async (t) => {
  // In a worker, however a change falls against its reading, what is kept is the log as it is.
  for (const [name, meanwhile] of [['nothing changed', () => {}], ['a trade deleted meanwhile', (s) => s.apply('transactions/remove', { id: 1 }, '')]]) {
    await t.test(name, async (tt) => {
      const service = started(tt);
      assert.equal(service.db.ledgerCurrent(), false, 'a new workspace has no sums yet');
      const done = new Promise((resolve) => service.buildLedgerInBackground(resolve));
      meanwhile(service);
      await done;
      assert.deepEqual(byItem(service.returns()), returnsFromLog(service));
    });
  }
  // A change committed after the snapshot was read: SQLite refuses to keep what it gave.
  for (const [name, meanwhile, kept] of [['nothing changed since the snapshot', () => {}, true], ['a trade deleted since', (s) => s.apply('transactions/remove', { id: 1 }, ''), false]]) {
    await t.test(name, (tt) => {
      const service = started(tt);
      const { WorkspaceDb } = require('../../lib/store/rows.cjs');
      const { keepInSnapshot } = require('../../lib/returns/background.cjs');
      const other = new WorkspaceDb(service.store.dbFile, { joined: true });
      tt.after(() => other.close());
      assert.equal(keepInSnapshot(other, () => meanwhile(service)), kept);
      assert.equal(service.db.ledgerCurrent(), kept);
      assert.deepEqual(byItem(service.returns()), returnsFromLog(service));
    });
  }
});

test('an import adds to the sums of the items it only appends to, and works out again the others', async (t) => {
  const csv = (...lines) => ['Date,Type,Item,Quantity,Unit price,Fee', ...lines].join('\n');
  const cases = [
    // [name, import, items whose kept sums the import only added to]
    ['every trade after its item\'s last', csv('2026-06-01,buy,Glimmer Quartz,4,10,0.5', '2026-06-02,sell,Glimmer Quartz,3,14,0', '2026-06-01,buy,Driftsand,9,2,0'), ['driftsand', 'glimmer-quartz']],
    ['out of date order in the file', csv('2026-07-01,sell,Glimmer Quartz,3,14,0', '2026-06-01,buy,Glimmer Quartz,4,10,0'), ['glimmer-quartz']],
    ['one item back-dated', csv('2026-06-01,buy,Glimmer Quartz,4,10,0', '2001-01-01,buy,Driftsand,2,1,0', '2026-06-05,sell,Driftsand,1,3,0'), ['glimmer-quartz']],
  ];
  for (const [name, text, appended] of cases) {
    await t.test(name, (tt) => {
      const service = started(tt);
      service.returns(); // sums to keep up, as after the Returns tab was shown
      const worked = [];
      const eachEntryOf = require('../../lib/returns/ledger-rows.cjs').eachEntryOf;
      tt.mock.method(require('../../lib/returns/ledger-rows.cjs'), 'eachEntryOf', (db, item, fn) => {
        worked.push(item);
        return eachEntryOf(db, item, fn);
      });
      service.importRows({ text, kind: 'transactions' }, '');
      assert.deepEqual(worked.filter((item) => appended.includes(item)), [], 'added to, not worked out again');
      const fromLog = returnsFromLog(service);
      const shown = byItem(service.returns());
      for (const item of ['glimmer-quartz', 'driftsand']) {
        assert.deepEqual(shown.rows.find((r) => r.item === item), fromLog.rows.find((r) => r.item === item), item);
      }
    });
  }
});

test('undoing an import of trades puts back the sums it found instead of working them out again', async (t) => {
  // [name, trades imported, whether the change kept the sums it found]: a small import, and one
  // taken out a range at a time without the triggers, with and without the sums (a journal past
  // its size leaves them out, and undo then works out again the items the import touched)
  for (const [name, n, keptSums = true] of [['a few trades', 40], ['thousands of trades', 6000], ['thousands of trades, their sums not kept', 6000, false]]) {
    await t.test(name, (tt) => {
      const service = started(tt);
      service.returns();
      const kept = () => service.db.db.prepare('SELECT * FROM ledger_items ORDER BY item').all();
      const before = kept();
      const items = service.ws.items.map((item) => item.name);
      const lines = Array.from({ length: n }, (_, i) => `2025-0${1 + (i % 9)}-1${i % 10},${i % 3 ? 'buy' : 'sell'},${items[i % items.length]},${1 + (i % 4)},2.50,0`);
      service.importRows({ text: ['Date,Type,Item,Quantity,Unit price,Fee', ...lines].join('\n'), kind: 'transactions' }, '');
      assert.notDeepEqual(kept(), before);
      if (!keptSums) service.db.db.exec("UPDATE undo_journal SET ops = json_remove(ops, '$.ledger')");
      const rows = require('../../lib/returns/ledger-rows.cjs');
      const worked = tt.mock.method(rows, 'eachEntryOf');
      service.undo(''); // here, not in a worker, where the mock would not see it
      if (keptSums) {
        assert.equal(worked.mock.callCount(), 0, 'no item worked out again');
        assert.deepEqual(kept(), before);
      } else {
        assert.ok(worked.mock.callCount() > 0, 'the items it touched are worked out again');
      }
      assert.deepEqual(byItem(service.returns()), returnsFromLog(service));
      assert.equal(service.db.db.prepare('SELECT count(*) AS n FROM ledger_dirty').get().n, 0);
    });
  }
});

test('the returns kept in the database across a restart match the log, however it was changed', async (t) => {
  const cases = [
    ['trades added in date order', (s) => {
      s.apply('transactions/add', trade('2025-05-01', 'buy', 4, 10), '');
      s.apply('transactions/add', trade('2025-05-02', 'sell', 3, 14, '0.5'), '');
    }],
    ['a trade back-dated before the others', (s) => s.apply('transactions/add', trade('2024-01-01', 'sell', 2, 30), '')],
    ['a trade deleted', (s) => s.apply('transactions/remove', { id: 1 }, '')],
    ['a trade written by other code, past the service', (s) => {
      s.db.transaction(() => s.db.insertTransaction({ id: 999, date: '2026-01-01', side: 'buy', item: 'glimmer-quartz', qty: 7, unitPrice: 3, fee: 0 }));
    }],
  ];
  for (const [name, change] of cases) {
    await t.test(name, (tt) => {
      const first = started(tt);
      first.returns(); // worked out once and kept
      change(first);
      const folder = first.folder;
      first.db.close();
      const again = new WorkspaceService({ store: new Store(path.join(folder, 'state')), hosts: DEFAULT_HOSTS });
      again.start();
      tt.after(() => again.close());
      assert.deepEqual(byItem(again.returns()), returnsFromLog(again));
    });
  }
});
