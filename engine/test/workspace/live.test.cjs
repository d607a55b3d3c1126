'use strict';
// The live workspace over a real database in a temporary folder.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { Store } = require('../../lib/backups/state-folder.cjs');
const { WorkspaceService, SaveError } = require('../../lib/engine.cjs');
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
  const cases = [
    ['nothing changed', () => {}, true],
    ['a trade deleted meanwhile', (s) => s.apply('transactions/remove', { id: 1 }, ''), false],
  ];
  for (const [name, meanwhile, kept] of cases) {
    await t.test(name, async (tt) => {
      const service = started(tt);
      assert.equal(service.db.ledgerCurrent(), false, 'a new workspace has no sums yet');
      const done = new Promise((resolve) => service.buildLedgerInBackground(resolve));
      meanwhile(service);
      await done;
      assert.equal(service.db.ledgerCurrent(), kept);
      assert.deepEqual(byItem(service.returns()), returnsFromLog(service));
    });
  }
});

test('a change whose answer cannot be built is not kept', (t) => {
  const service = started(t);
  const state = () => ({
    overview: { ...service.overview(''), savedAt: null },
    items: service.itemsPage(new URLSearchParams()),
    log: service.transactionsPage(new URLSearchParams()),
    returns: service.returnsPage(new URLSearchParams()),
  });
  const before = state();
  const overviewOf = service.overviewOf;
  service.overviewOf = () => {
    throw new Error('disk on fire');
  };
  for (const [change, input] of [
    ['prices', { prices: { driftsand: '9.99' } }],
    ['transactions/add', trade('2026-01-01', 'buy', 1, 1)],
    ['transactions/remove', { id: 1 }],
    ['items/add', { name: 'Sea Glass', price: '1' }],
  ]) {
    assert.throws(() => service.apply(change, input, ''), SaveError, change);
  }
  service.overviewOf = overviewOf;
  assert.deepEqual(state(), before);
  assert.equal(service.db.transactionCount(), 10);
});

test('a crash in the middle of a change leaves the old state or the new, never a mix', async (t) => {
  // A child applies a change of two prices and dies after writing the first.
  for (const [name, dieAfter, expected] of [
    ['killed part-way through', 1, { driftsand: 2.4, 'kelp-oil': 3.8 }],
    ['killed after the commit', Infinity, { driftsand: 7, 'kelp-oil': 8 }],
  ]) {
    await t.test(name, (tt) => {
      const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tessarine-crash-'));
      tt.after(() => fs.rmSync(folder, { recursive: true, force: true }));
      const child = spawnSync(
        process.execPath,
        [
          '-e',
          `const { Store } = require(${JSON.stringify(require.resolve('../../lib/backups/state-folder.cjs'))});
           const { WorkspaceService } = require(${JSON.stringify(require.resolve('../../lib/engine.cjs'))});
           const { WorkspaceDb } = require(${JSON.stringify(require.resolve('../../lib/store/rows.cjs'))});
           const service = new WorkspaceService({ store: new Store(${JSON.stringify(path.join(folder, 'state'))}), hosts: {} });
           service.start();
           const run = service.db.sql.upsertItem.run.bind(service.db.sql.upsertItem);
           let n = 0;
           service.db.sql.upsertItem.run = (...args) => {
             run(...args);
             if (++n === ${dieAfter}) process.kill(process.pid, 'SIGKILL');
           };
           service.apply('prices', { prices: { driftsand: '7', 'kelp-oil': '8' } }, '');
           process.kill(process.pid, 'SIGKILL');`,
        ],
        { encoding: 'utf8' },
      );
      assert.equal(child.signal, 'SIGKILL', child.stderr);
      const service = started(tt, folder);
      const prices = Object.fromEntries(service.ws.items.filter((i) => i.id in expected).map((i) => [i.id, i.price]));
      assert.deepEqual(prices, expected);
    });
  }
});

test('profit settings are kept, survive a restart and a first-run choice, and change the crafts at once', (t) => {
  const service = started(t);
  const lens = () => service.tablesOf(service.ws).crafts.find((r) => r.recipe === 'emberglass-lens');
  const before = lens();
  const changed = service.apply('pricing', { marketFeePercent: '10', ingredientValuation: 'craft' }, '');
  assert.deepEqual(changed.overview.pricing, { marketFeePercent: 10, ingredientValuation: 'craft' });
  const after = lens();
  assert.equal(after.marketFee, Math.round(before.saleValue * 10) / 100);
  assert.ok(after.margin > before.margin - after.marketFee, 'crafting the panes is cheaper than buying them');

  const again = new WorkspaceService({ store: new Store(path.join(service.folder, 'state-copy')), hosts: DEFAULT_HOSTS });
  t.after(() => again.close());
  service.close();
  fs.cpSync(path.join(service.folder, 'state'), path.join(service.folder, 'state-copy'), { recursive: true });
  again.start();
  assert.deepEqual(again.ws.pricing, { marketFeePercent: 10, ingredientValuation: 'craft' });
  again.setup({ start: 'empty' }, '');
  assert.deepEqual(again.ws.pricing, { marketFeePercent: 10, ingredientValuation: 'craft' }, 'a new start keeps the settings');
  assert.deepEqual(again.db.loadWorkspace().pricing, again.ws.pricing);
});

test('an item\'s price history: buy and sell apart, with the time of the last change', (t) => {
  const service = started(t);
  service.importRows({ text: 'Item,Price,Sell price,Date\nDriftsand,2.00,1.80,2024-05-01\nDriftsand,,1.90,2099-05-02 13:45\n' }, '');
  const history = service.priceHistory('driftsand');
  assert.equal(history.name, 'Driftsand');
  assert.deepEqual(history.buy.points[0], ['2024-05-01T00:00:00Z', 2]);
  assert.deepEqual(history.sell.points, [['2024-05-01T00:00:00Z', 1.8], ['2099-05-02T13:45:00Z', 1.9]]);
  assert.equal(history.updated, '2099-05-02T13:45:00Z');
  assert.throws(() => service.priceHistory('nothing'), /Unknown item "nothing"/);
});

test('the crafts table kept from change to change matches one worked out afresh', (t) => {
  const { profitability } = require('../../lib/crafts/profit.cjs');
  const service = started(t);
  service.overview(''); // the tables of the start, which the first change builds on
  const changes = [
    ['prices', { prices: { 'brine-pearl': '30', driftsand: '2.45' } }],
    ['items/add', { name: 'Sea Glass', price: '1.10' }],
    ['recipes/add', { output: 'sea-glass', yield: '2', minutes: '3', ingredients: [{ item: 'driftsand', qty: '4' }] }],
    ['prices', { prices: { 'sea-glass': '9' } }],
    ['prices', { prices: { driftsand: '0.5' } }], // an ingredient of the new recipe and of older ones
    ['recipes/remove', { recipe: 'sea-glass' }],
    ['holdings', { holdings: { driftsand: '3' } }],
    ['pricing', { marketFeePercent: '5' }], // every row's fee
    ['pricing', { ingredientValuation: 'craft' }],
    ['prices', { prices: { 'saltiron-ore': '0.01' } }], // reaches rows through crafted ingredients
    ['pricing', { ingredientValuation: 'buy' }],
  ];
  for (const [change, input] of changes) {
    service.apply(change, input, '');
    assert.deepEqual(service.tablesOf(service.ws).crafts, profitability(service.ws), `after ${change} ${JSON.stringify(input)}`);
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
