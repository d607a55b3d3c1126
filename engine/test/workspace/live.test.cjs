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
const { startedService } = require('../started-service.cjs');

const started = (t, folder) => startedService(t, 'service', folder);

const trade = (date, side, qty, unitPrice, fee = '') => ({ date, side, item: 'glimmer-quartz', qty: String(qty), unitPrice: String(unitPrice), fee });

test('a change whose answer cannot be built is not kept', (t) => {
  const service = started(t);
  // The returns first: the log's totals come from their sums once they are worked out.
  const state = () => {
    const returns = service.returnsPage(new URLSearchParams());
    return {
      overview: { ...service.overview(''), savedAt: null },
      items: service.itemsPage(new URLSearchParams()),
      log: service.transactionsPage(new URLSearchParams()),
      returns,
    };
  };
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
  // Tomorrow: newer than any price the workspace holds; later dates are refused.
  const tomorrow = new Date(Date.now() + 86_400_000).toISOString().slice(0, 10);
  service.importRows({ text: `Item,Price,Sell price,Date\nDriftsand,2.00,1.80,2024-05-01\nDriftsand,,1.90,${tomorrow} 13:45\n` }, '');
  const history = service.priceHistory('driftsand');
  assert.equal(history.name, 'Driftsand');
  assert.deepEqual(history.buy.points[0], ['2024-05-01T00:00:00Z', 2]);
  assert.deepEqual(history.sell.points, [['2024-05-01T00:00:00Z', 1.8], [`${tomorrow}T13:45:00Z`, 1.9]]);
  assert.equal(history.updated, `${tomorrow}T13:45:00Z`);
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
