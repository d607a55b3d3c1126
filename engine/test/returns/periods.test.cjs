'use strict';
// Realised profit per day, week and month, from the sums kept per day.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startedService } = require('../started-service.cjs');
const { periodOf } = require('../../lib/returns/periods.cjs');
const { ledgerOf } = require('../../lib/returns/sums.cjs');

const trade = (date, side, item, qty, unitPrice) => ({ date, side, item, qty: String(qty), unitPrice, fee: '' });

test('weeks run Monday to Sunday and take the ISO year of their Thursday', () => {
  const cases = [
    ['2025-01-31', 'week', '2025-W05', '2025-01-27', '2025-02-02'],
    ['2025-02-09', 'week', '2025-W06', '2025-02-03', '2025-02-09'],
    ['2024-12-31', 'week', '2025-W01', '2024-12-30', '2025-01-05'],
    ['2021-01-03', 'week', '2020-W53', '2020-12-28', '2021-01-03'],
    ['2024-02-10', 'month', '2024-02', '2024-02-01', '2024-02-29'],
    ['2025-07-04', 'day', '2025-07-04', '2025-07-04', '2025-07-04'],
  ];
  for (const [day, by, period, start, end] of cases) assert.deepEqual(periodOf(day, by), { period, start, end }, `${day} by ${by}`);
});

test('profit per period comes to what each sale realised, for every item and for one', async (t) => {
  const service = startedService(t, 'periods');
  service.returns();
  // Driftsand: 10 bought at 1 on 2024-12-30; 2 sold at 3 on 2024-12-31 (4), 3 at 2 on 2025-01-31
  // (3), 1 at 5 on 2025-02-09 (4).
  for (const t of [
    trade('2024-12-30', 'buy', 'driftsand', 10, '1'),
    trade('2024-12-31', 'sell', 'driftsand', 2, '3'),
    trade('2025-01-31', 'sell', 'driftsand', 3, '2'),
    trade('2025-02-09', 'sell', 'driftsand', 1, '5'),
  ]) {
    service.apply('transactions/add', t, '');
  }
  const params = (query) => new URLSearchParams({ from: '2024-12-01', ...query });
  const realised = (answer) => answer.periods.map((p) => [p.period, p.realised]);
  const cases = [
    [{ by: 'month', item: 'driftsand' }, [['2024-12', 4], ['2025-01', 3], ['2025-02', 4]]],
    [{ by: 'week', item: 'driftsand' }, [['2025-W01', 4], ['2025-W05', 3], ['2025-W06', 4]]],
    [{ by: 'day', item: 'driftsand', to: '2025-01-31' }, [['2024-12-31', 4], ['2025-01-31', 3]]],
  ];
  for (const [query, expected] of cases) assert.deepEqual(realised(service.profitOverTime(params(query))), expected, JSON.stringify(query));
  // Every item: the sums of all days, against a plain sum of the log's sales worked out from scratch.
  const days = new Map();
  ledgerOf(service.db.transactionsByDate(), { days });
  for (const by of ['day', 'week', 'month']) {
    const plain = new Map();
    for (const byDay of days.values()) {
      for (const [day, d] of byDay) {
        if (d.sells === 0) continue;
        const { period } = periodOf(day, by);
        plain.set(period, (plain.get(period) || 0) + d.counted - d.cogs);
      }
    }
    const answer = service.profitOverTime(new URLSearchParams({ by }));
    assert.deepEqual(realised(answer), [...plain].sort().map(([period, cents]) => [period, cents / 100]), by);
    assert.equal(answer.totals.realised, service.returns().totals.realised, `${by}: the periods add up to the Returns total`);
  }
  assert.throws(() => service.profitOverTime(new URLSearchParams({ by: 'year' })), /per day, week or month/);
  assert.throws(() => service.profitOverTime(new URLSearchParams({ item: 'nothing' })), /Unknown item/);
  const csv = service.exportCsv('returns', { params: new URLSearchParams({ by: 'month', item: 'driftsand' }) });
  assert.equal(csv.kind, 'returns');
  assert.match(csv.body, /2025-02,2025-02-01,2025-02-28,1,5\.00,1\.00,4\.00,0/);
});
