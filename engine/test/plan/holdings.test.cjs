'use strict';
// What is held: trades move it, a quantity set by hand is a correction on
// top of them, it never shows below zero, and it is valued at today's price.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { WorkspaceDb } = require('../../lib/store/rows.cjs');
const { MIGRATIONS } = require('../../lib/store/schema.cjs');
const { DatabaseSync } = require('../../lib/store/sqlite.cjs');
const { startedService } = require('../started-service.cjs');

const started = (t) => startedService(t, 'holdings');

// Starts from an empty workspace with one item, Ore, priced at 10.
function withOre(t) {
  const service = started(t);
  service.setup({ start: 'empty' }, '');
  service.apply('items/add', { name: 'Ore', price: '10' }, '');
  return service;
}

const holdingOf = (service, item = 'ore') => service.holdingsPage(new URLSearchParams()).rows.find((h) => h.item === item) || null;

// Steps: ['buy'|'sell', qty, unit price] adds a trade dated in order,
// ['set', qty] types the quantity held, ['remove', n] deletes the n-th trade
// added, ['edit', n, qty] changes its quantity.
const STEPS = [
  ['a buy adds to what is held', [['set', 5], ['buy', 3]], { qty: 8, traded: 3, correction: 5, oversold: 0 }],
  ['a sell takes away', [['set', 5], ['sell', 2]], { qty: 3, traded: -2, correction: 5, oversold: 0 }],
  ['selling more than is held holds none and says how many more', [['buy', 2], ['sell', 5]], { qty: 0, traded: -3, correction: 0, oversold: 3 }],
  ['a buy after that first makes up the shortfall', [['buy', 2], ['sell', 5], ['buy', 4]], { qty: 1, traded: 1, correction: 0, oversold: 0 }],
  ['typing the quantity replaces the correction', [['buy', 2], ['sell', 5], ['set', 7]], { qty: 7, traded: -3, correction: 10, oversold: 0 }],
  ['a correction stays when a trade is deleted', [['set', 5], ['buy', 3], ['remove', 1]], { qty: 5, traded: 0, correction: 5, oversold: 0 }],
  ['a correction stays when a trade is edited', [['set', 5], ['buy', 3], ['edit', 1, 10]], { qty: 15, traded: 10, correction: 5, oversold: 0 }],
  ['clearing by hand holds zero whatever was bought', [['buy', 4], ['set', 0]], null],
];

test('holdings follow trades, with a correction kept as such', async (t) => {
  for (const [name, steps, expected] of STEPS) {
    await t.test(name, (tt) => {
      const service = withOre(tt);
      const ids = [];
      let day = 1;
      for (const [action, qty, extra] of steps) {
        if (action === 'set') service.apply('holdings', { holdings: { ore: qty } }, '');
        if (action === 'remove') service.apply('transactions/remove', { id: ids[qty - 1] }, '');
        if (action === 'edit') {
          const input = { id: ids[qty - 1], date: '2025-01-01', side: 'buy', item: 'ore', qty: String(extra), unitPrice: '1' };
          service.apply('transactions/edit', input, '');
        }
        if (action === 'buy' || action === 'sell') {
          const date = `2025-01-${String(day++).padStart(2, '0')}`;
          const answer = service.apply('transactions/add', { date, side: action, item: 'ore', qty: String(qty), unitPrice: '1' }, '');
          ids.push(answer.id);
        }
      }
      assert.deepEqual(holdingOf(service), expected && { item: 'ore', name: 'Ore', ...expected });
      const live = service.ws.holdings.find((h) => h.item === 'ore');
      assert.equal(live ? live.qty : 0, expected ? expected.qty : 0, 'the shopping list sees the same quantity');
    });
  }
});

test('the shopping list uses stock bought through the log', (t) => {
  const service = started(t);
  const row = () => service.shoppingPage(new URLSearchParams('show=all')).rows.find((r) => r.item === 'glimmer-quartz');
  const before = row();
  assert.ok(before.toBuy > 0);
  service.apply('transactions/add', { date: '2025-04-01', side: 'buy', item: 'glimmer-quartz', qty: String(before.toBuy), unitPrice: '1' }, '');
  const after = row();
  assert.deepEqual([after.held, after.toBuy, after.cost], [before.needed, 0, 0], 'nothing left to buy');
  assert.equal(after.heldQty - before.heldQty, before.toBuy, 'the row shows all of the item held, for setting it');
});

test('held stock is valued at the current price against its average cost', async (t) => {
  const cases = [
    // [name, trades [side, qty, price, fee], typed quantity, price now, expected row]
    ['bought stock', [['buy', 4, 10, 2]], null, 15, { held: 4, value: 60, averageCost: 10.5, costBasis: 42, unrealised: 18, uncosted: 0 }],
    ['partly sold: the average cost of what is left', [['buy', 2, 10, 0], ['buy', 2, 20, 0], ['sell', 1, 30, 0]], null, 12, { held: 3, value: 36, averageCost: 15, costBasis: 45, unrealised: -9, uncosted: 0 }],
    ['units typed by hand have no cost', [['buy', 2, 10, 0]], 5, 11, { held: 5, value: 55, averageCost: 10, costBasis: 20, unrealised: 2, uncosted: 3 }],
    ['nothing bought at all', [], 3, 11, { held: 3, value: 33, averageCost: null, costBasis: 0, unrealised: null, uncosted: 3 }],
  ];
  for (const [name, trades, typed, price, expected] of cases) {
    await t.test(name, (tt) => {
      const service = withOre(tt);
      trades.forEach(([side, qty, unitPrice, fee], i) => {
        const input = { date: `2025-01-0${i + 1}`, side, item: 'ore', qty: String(qty), unitPrice: String(unitPrice), fee: String(fee) };
        service.apply('transactions/add', input, '');
      });
      if (typed !== null) service.apply('holdings', { holdings: { ore: typed } }, '');
      service.apply('prices', { prices: { ore: String(price) } }, '');
      const holdings = service.heldStockPage(new URLSearchParams());
      assert.deepEqual(holdings.rows, [{ item: 'ore', name: 'Ore', price, ...expected }]);
      assert.deepEqual(holdings.totals, { value: expected.value, costBasis: expected.costBasis, unrealised: expected.unrealised ?? 0 });
    });
  }
});

test('what is held is listed a page at a time by name, searchable, with totals over all of it', (t) => {
  const service = withOre(t);
  // 150 items held one each at a price of 2 (Ore, already there, is not held).
  const names = Array.from({ length: 150 }, (_, i) => `Gem ${String(i).padStart(3, '0')}`);
  for (const name of names) service.apply('items/add', { name, price: '2' }, '');
  const ids = service.ws.items.filter((i) => i.name.startsWith('Gem ')).map((i) => i.id);
  service.apply('holdings', { holdings: Object.fromEntries(ids.map((id) => [id, 1])) }, '');
  const page = (query) => new URLSearchParams(query);
  const cases = [
    ['first page', (q) => service.holdingsPage(page(q)), '', names.slice(0, 100)],
    ['second page', (q) => service.holdingsPage(page(q)), 'page=2', names.slice(100)],
    ['a search', (q) => service.holdingsPage(page(q)), 'q=gem 14', names.filter((n) => n.startsWith('Gem 14'))],
    ['valued, second page', (q) => service.heldStockPage(page(q)), 'page=2', names.slice(100)],
    ['valued, a search', (q) => service.heldStockPage(page(q)), 'q=gem 00', names.slice(0, 10)],
  ];
  for (const [name, fetch, query, expected] of cases) {
    const answer = fetch(query);
    assert.deepEqual(answer.rows.map((r) => r.name), expected, name);
    assert.equal(answer.total, query.startsWith('q=') ? expected.length : 150, `${name}: the total counts every match`);
    if (answer.totals) assert.equal(answer.totals.value, 300, `${name}: the totals value everything held`);
  }
  assert.throws(() => service.holdingsPage(page('sort=qty')), /cannot be sorted by "qty"/);
  const plan = service.planTab();
  assert.equal(plan.holdings, undefined, 'the plan tab no longer carries every holding');
});

test('a database from before keeps every quantity held, and trades move it from there', (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tessarine-holdings-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const file = path.join(folder, 'workspace.db');
  const old = new DatabaseSync(file);
  old.exec(MIGRATIONS[0]);
  old.exec(MIGRATIONS[1]);
  old.exec('PRAGMA user_version = 2');
  old.exec(`INSERT INTO items (id, name, name_key, price_cents) VALUES
    ('ore', 'Ore', 'ore', 100), ('gem', 'Gem', 'gem', 500), ('tin', 'Tin', 'tin', 50), ('oak', 'Oak', 'oak', 10);
    INSERT INTO holdings (item, qty) VALUES ('ore', 7), ('oak', 2), ('tin', 1);
    INSERT INTO transactions (id, date, side, item, qty, unit_price_cents, fee_cents) VALUES
      (1, '2025-01-01', 'buy', 'ore', 10, 100, 0), (2, '2025-01-02', 'sell', 'ore', 4, 120, 0),
      (3, '2025-01-01', 'buy', 'gem', 3, 500, 0), (4, '2025-01-02', 'sell', 'tin', 5, 60, 0);
    INSERT INTO settings (key, value) VALUES ('created', '2025-01-01T00:00:00Z'), ('next_transaction_id', '5');`);
  old.close();
  const db = new WorkspaceDb(file);
  try {
    // Gem was bought but not listed as held: it stays at zero.
    assert.deepEqual(db.heldList(), [{ item: 'ore', qty: 7 }, { item: 'tin', qty: 1 }, { item: 'oak', qty: 2 }]);
    db.transaction(() => db.insertTransaction({ id: 5, date: '2025-02-01', side: 'sell', item: 'ore', qty: 2, unitPrice: 1, fee: 0 }));
    db.transaction(() => db.insertTransaction({ id: 6, date: '2025-02-01', side: 'buy', item: 'gem', qty: 1, unitPrice: 1, fee: 0 }));
    assert.deepEqual(db.heldList(), [{ item: 'ore', qty: 5 }, { item: 'gem', qty: 1 }, { item: 'tin', qty: 1 }, { item: 'oak', qty: 2 }]);
  } finally {
    db.close();
  }
});
