'use strict';
// Many entries taken out of the log in one change, confirmed by their count, and put back by one Undo.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startedService, ledgerAgainstLog } = require('../started-service.cjs');

const HEAD = 'Date,Type,Item,Quantity,Unit price,Fee';

// Everything a removal may touch, to hold the workspace after its undo against the one before it.
function snapshot(service) {
  const all = (sql) => service.db.db.prepare(sql).all().map((row) => ({ ...row }));
  return {
    log: all('SELECT * FROM transactions ORDER BY id'),
    crafts: all('SELECT * FROM crafts ORDER BY id'),
    inputs: all('SELECT * FROM craft_inputs ORDER BY craft, item'),
    held: all('SELECT * FROM holdings ORDER BY item'),
    counts: all('SELECT * FROM log_counts WHERE trades > 0 ORDER BY item'),
    returns: service.returns(),
    total: service.txnTotal,
  };
}

function seeded(t) {
  const service = startedService(t, 'removal');
  service.returns();
  const rows = Array.from({ length: 40 }, (_, i) => `2025-0${1 + (i % 4)}-1${i % 10},${i % 3 ? 'buy' : 'sell'},${['Driftsand', 'Kelp Oil'][i % 2]},${1 + i},1.50,0`);
  service.importRows({ text: [HEAD, ...rows].join('\n') }, '');
  service.apply('transactions/add', { date: '2025-03-15', side: 'craft', item: 'emberglass-pane', qty: '2', fee: '0.10' }, '');
  service.importRows({ text: [HEAD, '2025-05-01,buy,Driftsand,7,2,0', '2025-05-02,sell,Driftsand,3,4,0'].join('\n') }, '');
  return service;
}

test('entries removed by a filter or an import come back whole with one undo', async (t) => {
  // [what is removed, which entries of the log that is, as a plain test of each]
  const names = { driftsand: 'driftsand', 'kelp-oil': 'kelp oil' };
  const cases = [
    ['a date range', () => ({ filters: { from: '2025-02-01', to: '2025-03-31' } }), (e) => e.date >= '2025-02-01' && e.date <= '2025-03-31'],
    ['one item\'s sales', () => ({ filters: { item: 'kelp-oil', side: 'sell' } }), (e) => e.item === 'kelp-oil' && e.side === 'sell'],
    ['crafts', () => ({ filters: { side: 'craft' } }), (e) => e.side === 'craft'],
    ['a search', () => ({ filters: { q: 'drift' } }), (e) => (names[e.item] || '').includes('drift')],
    ['the first import', (service) => ({ import: service.importsList().imports.at(-1).id }), (e) => e.id >= 11 && e.id <= 50],
  ];
  for (const [name, ask, kept] of cases) {
    await t.test(name, (tt) => {
      const service = seeded(tt);
      const before = snapshot(service);
      const expected = [...service.db.transactionsByDate()].filter(kept).length;
      assert.ok(expected > 0 && expected < before.total, 'the case removes some of the log');
      const input = ask(service);
      const asked = input.import ? new URLSearchParams({ import: input.import }) : new URLSearchParams(input.filters);
      const preview = service.removalPreview(asked);
      assert.equal(preview.count, expected);
      const answer = service.apply('transactions/remove-many', { ...input, count: preview.count }, '');
      assert.equal(answer.removed, expected);
      assert.equal(service.txnTotal, before.total - expected);
      assert.equal([...service.db.transactionsByDate()].filter(kept).length, 0, 'none of them is left');
      const { kept: sums, fromLog } = ledgerAgainstLog(service);
      assert.deepEqual(sums, fromLog, 'the returns follow the removal');
      service.undo('');
      assert.deepEqual(snapshot(service), before, 'one undo puts back every entry, craft and sum');
    });
  }
});

test('a removal is refused when its count is not the one confirmed, or names nothing', (t) => {
  const service = seeded(t);
  const filters = { item: 'driftsand', from: '2025-05-01' };
  assert.throws(() => service.apply('transactions/remove-many', { filters, count: 1 }, ''), /2 entries are of one item, from 2025-05-01 now; confirm removing them again/);
  assert.throws(() => service.apply('transactions/remove-many', { filters: {} , count: 0 }, ''), /Choose what to remove/);
  assert.throws(() => service.apply('transactions/remove-many', { filters: { from: '2030-01-01' }, count: 0 }, ''), /Nothing to remove/);
  assert.throws(() => service.apply('transactions/remove-many', { import: 999, count: 1 }, ''), /Unknown import "999"/);
  assert.equal(service.txnTotal, 10 + 43);
  // A change after the removal was undone: it can no longer be redone, and its entries are not kept.
  service.apply('transactions/remove-many', { filters, count: 2 }, '');
  assert.equal(service.db.db.prepare('SELECT count(*) AS n FROM undo_removed').get().n, 2);
  service.apply('undo', {}, '');
  service.apply('prices', { prices: { driftsand: '9.99' } }, '');
  assert.equal(service.overview('').redo, null);
  assert.equal(service.db.db.prepare('SELECT count(*) AS n FROM undo_removed').get().n, 0);
});
