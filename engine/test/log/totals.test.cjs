'use strict';
// The log's totals for the filters shown, from the kept sums, against a plain sum of the rows.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startedService } = require('../started-service.cjs');

test('the totals of the log as filtered are a plain sum of its rows', async (t) => {
  const service = startedService(t, 'log-totals');
  service.returns();
  const items = ['driftsand', 'kelp-oil', 'emberglass-pane'];
  for (let i = 0; i < 60; i += 1) {
    const item = items[i % 3];
    const date = `2025-0${1 + (i % 6)}-${String(1 + (i % 27)).padStart(2, '0')}`;
    const input = item === 'emberglass-pane' && i % 2
      ? { date, side: 'craft', item, qty: '1', fee: '0.25' }
      : { date, side: i % 4 ? 'buy' : 'sell', item, qty: String(1 + (i % 5)), unitPrice: `${1 + (i % 7)}.10`, fee: i % 3 ? '0.05' : '' };
    service.apply('transactions/add', input, '');
  }
  // Every row the filters keep, read a page at a time, added up here.
  const plain = (query) => {
    const sum = { count: 0, bought: 0, sold: 0, fees: 0, flow: 0 };
    for (let page = 1; ; page += 1) {
      const answer = service.transactionsPage(new URLSearchParams({ ...query, page: String(page) }));
      for (const row of answer.rows) {
        const gross = Math.round(row.qty * (row.unitPrice || 0) * 100);
        const fee = Math.round(row.fee * 100);
        sum.count += 1;
        if (row.side === 'buy') sum.bought += row.qty;
        if (row.side === 'sell') sum.sold += row.qty;
        sum.fees += fee;
        sum.flow += row.side === 'sell' ? gross - fee : -(gross + fee);
      }
      if (page * answer.pageSize >= answer.total) break;
    }
    return { ...sum, fees: sum.fees / 100, flow: sum.flow / 100 };
  };
  const cases = [
    {},
    { side: 'buy' },
    { side: 'sell' },
    { side: 'craft' },
    { item: 'kelp-oil' },
    { item: 'driftsand', side: 'sell' },
    { from: '2025-02-01', to: '2025-03-31' },
    { from: '2025-02-01', side: 'buy' },
    { to: '2025-01-31', item: 'emberglass-pane' },
    { q: 'oil' },
    { q: 'a', side: 'craft' },
    { q: 'a', from: '2025-03-01', to: '2025-04-15', side: 'sell' },
  ];
  for (const query of cases) {
    assert.deepEqual(service.transactionsPage(new URLSearchParams(query)).totals, plain(query), JSON.stringify(query));
  }
});
