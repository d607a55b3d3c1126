'use strict';
// The log's money stays within plus or minus the ceiling, proceeds included,
// and its ids within the safe integers, whichever way trades arrive.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { ValidationError } = require('../../lib/rules/validate.cjs');
const { MAX_TRANSACTION_ID } = require('../../lib/rules/document.cjs');
const { startedService } = require('../started-service.cjs');

// A service on a workspace of one item, Driftsand, and these trades.
function started(t, transactions = []) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tessarine-money-'));
  fs.mkdirSync(path.join(folder, 'state'));
  const ws = { version: 1, items: [{ id: 'driftsand', name: 'Driftsand', price: 1 }], recipes: [], plan: { entries: [] }, holdings: [], transactions };
  fs.writeFileSync(path.join(folder, 'state', 'workspace.json'), JSON.stringify(ws));
  return startedService(t, 'money', folder);
}

// An import of n copies of a row, then m of another.
const rows = (n, row, m = 0, other = '') => `Date,Type,Item,Quantity,Unit price,Fee\n${[...Array(n).fill(row), ...Array(m).fill(other)].join('\n')}\n`;

test('proceeds and the money the log moves stay within the ceiling', async (t) => {
  const cases = [
    // name, import, why it is refused (null: kept)
    ['sales whose fees take proceeds below minus the ceiling', rows(1001, '2024-01-01,sell,Driftsand,1,0,1000000000'), /The trade on line 1002 would bring the log's total proceeds to -1,001,000,000,000 \(fees above what was sold\), below the limit of -1,000,000,000,000\./],
    ['sales beyond the ceiling', rows(1001, '2024-01-01,sell,Driftsand,1,1000000000,0'), /line 1002 would bring the log's total proceeds to 1,001,000,000,000, above/],
    ['purchases and sales together beyond it', rows(600, '2024-01-01,buy,Driftsand,1,1000000000,0', 600, '2024-01-02,sell,Driftsand,1,1000000000,0'), /line 1002 would bring the money the log moves \(purchases, sales and their fees together\) to 1,001,000,000,000, above/],
    ['fees of exactly the ceiling', rows(1000, '2024-01-01,sell,Driftsand,1,0,1000000000'), null],
  ];
  for (const [name, text, reason] of cases) {
    await t.test(name, (tt) => {
      const service = started(tt);
      const before = service.db.transactionCount();
      if (reason) {
        assert.match(service.previewImport({ text }).errors.join(' '), reason);
        assert.throws(() => service.importRows({ text }, ''), reason);
        assert.equal(service.db.transactionCount(), before, 'nothing kept');
        return;
      }
      service.importRows({ text }, '');
      assert.equal(service.returns().totals.proceeds, -1_000_000_000_000);
      // At the ceiling, a trade of a cent more is refused on the page too, and names why.
      const sale = { date: '2024-01-03', side: 'sell', item: 'driftsand', qty: '1', unitPrice: '0', fee: '0.01' };
      assert.throws(() => service.apply('transactions/add', sale, ''), (err) => err instanceof ValidationError && /This trade would bring the log's total proceeds to -1,000,000,000,000.01/.test(err.message));
    });
  }
});

test('trade ids stay within the safe integers', (t) => {
  const service = started(t, [{ id: MAX_TRANSACTION_ID, date: '2025-01-01', side: 'buy', item: 'driftsand', qty: 1, unitPrice: 1, fee: 0 }]);
  assert.equal(service.ws.nextTransactionId, Number.MAX_SAFE_INTEGER, 'the largest id leaves the next one safe');
  const trade = { date: '2025-01-02', side: 'buy', item: 'driftsand', qty: '1', unitPrice: '1', fee: '' };
  assert.throws(() => service.apply('transactions/add', trade, ''), /used every trade number up to 9,007,199,254,740,990/);
  assert.throws(() => service.importRows({ text: rows(1, '2025-01-02,buy,Driftsand,1,1,0') }, ''), /trade numbers beyond 9,007,199,254,740,990/);
  assert.equal(service.db.transactionCount(), 1);
});

test('a log kept from before past the ceiling can be brought down, not further past', (t) => {
  const service = started(t);
  // Written past the engine's checks: 2,000,000,000,000 spent.
  const big = { date: '2025-01-01', side: 'buy', item: 'driftsand', qty: 1_000_000, unitPrice: 1_000_000, fee: 0 };
  service.db.transaction(() => [1, 2].forEach((id) => service.db.insertTransaction({ id, ...big })));
  const trade = { date: '2025-01-02', side: 'buy', item: 'driftsand', qty: '1', unitPrice: '1', fee: '' };
  assert.throws(() => service.apply('transactions/add', trade, ''), /total spending to 2,000,000,000,001, above the limit/);
  service.apply('transactions/edit', { id: 2, ...trade }, '');
  assert.equal(service.returns().totals.spent, 1_000_000_000_001);
});
