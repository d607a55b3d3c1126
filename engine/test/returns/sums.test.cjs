'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { returns: returnsOf } = require('../../lib/returns/sums.cjs');
const { forge } = require('../forge.cjs');

// The log in the order the database gives it: by date, then entry order.
function returns(ws) {
  const ordered = [...ws.transactions].sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : a.id - b.id));
  return returnsOf(ws, ordered);
}

test('returns per item with the average cost method', async (t) => {
  const cases = [
    {
      name: 'a partial sale',
      txns: [
        { date: '2025-01-01', side: 'buy', item: 'ore', qty: 10, unitPrice: 2 },
        { date: '2025-01-02', side: 'sell', item: 'ore', qty: 4, unitPrice: 3 },
      ],
      expect: { proceeds: 12, costOfSold: 8, realised: 4, roiPercent: 50, held: 6, heldCost: 12 },
    },
    {
      name: 'a buy fee adds to cost, a sale fee comes off proceeds',
      txns: [
        { date: '2025-01-01', side: 'buy', item: 'ore', qty: 10, unitPrice: 2, fee: 1 },
        { date: '2025-01-02', side: 'sell', item: 'ore', qty: 10, unitPrice: 3, fee: 2 },
      ],
      expect: { spent: 21, proceeds: 28, costOfSold: 21, realised: 7, roiPercent: 33.33, held: 0, heldCost: 0 },
    },
    {
      name: 'buys at different prices are averaged',
      txns: [
        { date: '2025-01-01', side: 'buy', item: 'ore', qty: 2, unitPrice: 10 },
        { date: '2025-01-02', side: 'buy', item: 'ore', qty: 2, unitPrice: 20 },
        { date: '2025-01-03', side: 'sell', item: 'ore', qty: 2, unitPrice: 18 },
      ],
      expect: { proceeds: 36, costOfSold: 30, realised: 6, roiPercent: 20, held: 2, heldCost: 30, averageCost: 15 },
    },
    {
      name: 'trades count in date order, not the order they were entered',
      txns: [
        { date: '2025-01-05', side: 'sell', item: 'ore', qty: 2, unitPrice: 18 },
        { date: '2025-01-02', side: 'buy', item: 'ore', qty: 2, unitPrice: 20 },
        { date: '2025-01-01', side: 'buy', item: 'ore', qty: 2, unitPrice: 10 },
      ],
      expect: { costOfSold: 30, realised: 6, uncoveredSold: 0 },
    },
    {
      name: 'stock sold out and bought again starts a fresh average',
      txns: [
        { date: '2025-01-01', side: 'buy', item: 'ore', qty: 2, unitPrice: 10 },
        { date: '2025-01-02', side: 'sell', item: 'ore', qty: 2, unitPrice: 12 },
        { date: '2025-01-03', side: 'buy', item: 'ore', qty: 1, unitPrice: 20 },
        { date: '2025-01-04', side: 'sell', item: 'ore', qty: 1, unitPrice: 25 },
      ],
      expect: { proceeds: 49, costOfSold: 40, realised: 9, held: 0 },
    },
    {
      // No cost is known for two of the three units: their share of the sale is kept out of realised profit.
      name: 'selling more than was bought leaves the extra units out of realised profit and says so',
      txns: [
        { date: '2025-01-01', side: 'buy', item: 'ore', qty: 1, unitPrice: 10 },
        { date: '2025-01-02', side: 'sell', item: 'ore', qty: 3, unitPrice: 12 },
      ],
      expect: { proceeds: 36, costOfSold: 10, realised: 2, roiPercent: 20, held: 0, uncoveredSold: 2, uncoveredProceeds: 24 },
    },
    {
      name: 'a sale with no purchase has no ROI',
      txns: [{ date: '2025-01-01', side: 'sell', item: 'ore', qty: 1, unitPrice: 5 }],
      expect: { costOfSold: 0, realised: 0, roiPercent: null, uncoveredSold: 1, uncoveredProceeds: 5 },
    },
    {
      name: 'cents do not drift',
      txns: [
        { date: '2025-01-01', side: 'buy', item: 'ore', qty: 3, unitPrice: 0.1 },
        { date: '2025-01-02', side: 'sell', item: 'ore', qty: 3, unitPrice: 0.2 },
      ],
      expect: { spent: 0.3, proceeds: 0.6, realised: 0.3, roiPercent: 100 },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const [row] = returns(forge({ transactions: c.txns })).rows;
      for (const [field, value] of Object.entries(c.expect)) assert.equal(row[field], value, field);
    });
  }
});

test('returns totals add up across items', () => {
  const r = returns(
    forge({
      transactions: [
        { date: '2025-01-01', side: 'buy', item: 'ore', qty: 10, unitPrice: 2 },
        { date: '2025-01-02', side: 'sell', item: 'ore', qty: 10, unitPrice: 3 },
        { date: '2025-01-01', side: 'buy', item: 'gear', qty: 1, unitPrice: 30 },
        { date: '2025-01-03', side: 'sell', item: 'gear', qty: 1, unitPrice: 25 },
      ],
    }),
  );
  assert.deepEqual(
    r.rows.map((row) => [row.item, row.realised]),
    [
      ['gear', -5],
      ['ore', 10],
    ],
  );
  assert.equal(r.totals.realised, 5);
  assert.equal(r.totals.costOfSold, 50);
  assert.equal(r.totals.roiPercent, 10);
});

test('the average cost carries its remainder: cost of sold plus held cost is what was spent', async (t) => {
  // buys as [qty, unit price, fee], then units sold one sale at a time
  const cases = [
    ['eight units for 1.00, sold one by one', [[8, 0.12, 0.04]], [1, 1, 1, 1, 1, 1, 1, 1]],
    ['two buys averaged, sold unevenly', [[7, 0.13, 0], [5, 0.31, 0.02]], [5, 4, 3]],
  ];
  for (const [name, buys, sales] of cases) {
    await t.test(name, () => {
      const txns = buys.map(([qty, unitPrice, fee]) => ({ date: '2025-01-01', side: 'buy', item: 'ore', qty, unitPrice, fee }));
      let spent = 0;
      for (const [qty, unitPrice, fee] of buys) spent += Math.round((qty * unitPrice + fee) * 100);
      sales.forEach((qty, i) => {
        txns.push({ date: `2025-01-${String(i + 2).padStart(2, '0')}`, side: 'sell', item: 'ore', qty, unitPrice: 1 });
        const [row] = returns(forge({ transactions: txns })).rows;
        assert.equal(Math.round(row.costOfSold * 100) + Math.round(row.heldCost * 100), spent, `after sale ${i + 1}`);
        for (const field of ['costOfSold', 'heldCost', 'averageCost', 'realised']) {
          if (row[field] !== null) assert.equal(row[field], Math.round(row[field] * 100) / 100, `${field} in whole cents`);
        }
      });
    });
  }
});

test('a million buys at 999,999.99 sum to the exact cent', () => {
  const n = 1_000_000;
  const ordered = Array.from({ length: n }, (_, i) => ({ id: i + 1, date: '2025-01-01', side: 'buy', item: 'ore', qty: 1, unitPrice: 999_999.99, fee: i % 2 ? 0.01 : 0 }));
  ordered.push({ id: n + 1, date: '2025-01-02', side: 'sell', item: 'ore', qty: n, unitPrice: 999_999.99, fee: 0.01 });
  const { rows, totals } = returnsOf(forge(), ordered);
  const exact = 999_999_990_000 + 5_000; // a million at 999,999.99, and half of them paid a fee of 0.01
  assert.equal(rows[0].spent, exact);
  assert.equal(totals.spent, exact);
  assert.equal(totals.proceeds, 999_999_990_000 - 0.01);
  assert.equal(totals.costOfSold, exact, 'every unit sold: all that was spent');
  assert.equal(totals.realised, -5_000.01);
});
