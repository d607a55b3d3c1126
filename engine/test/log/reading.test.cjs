'use strict';
// Pages of the log read off the event loop: a reader answers what the engine answers on its own
// thread, for every kind of query, leaves out what an undo set aside, refuses what it refuses, and
// answers many pages asked at once; once the workspace closes it answers none.
const test = require('node:test');
const assert = require('node:assert/strict');
const { serviceWithLog } = require('./fixture.cjs');

const params = (query) => new URLSearchParams(query);

test('a reader answers every kind of page as the engine does, leaving out what an undo set aside', async (t) => {
  const service = serviceWithLog(t);
  const queries = ['', 'sort=qty&dir=asc&page=2', 'side=sell&sort=flow', 'q=kelp&sort=item&dir=desc', 'item=driftsand&from=2024-02-01', 'sort=fee&page=3'];
  const second = service.transactionsPage(params('sort=qty&dir=asc&page=2'));
  queries.push(`sort=qty&dir=asc&page=3&after=${second.rows.at(-1).id}`, `sort=qty&dir=asc&page=2&at=${second.rows[0].id}`);
  for (const query of queries) assert.deepEqual(await service.readTransactionsPage(params(query)), service.transactionsPage(params(query)), query);
  // Trades an undo set aside, still in the table until they are deleted, are on no page: the
  // engine knows them in memory, a reader from the setting in its own snapshot.
  service.db.setSetting('log_undone', JSON.stringify([100, 160]));
  service.db.undone = [100, 160];
  const asked = params('sort=date&dir=asc');
  const read = await service.readTransactionsPage(asked);
  assert.deepEqual(read, service.transactionsPage(asked));
  assert.ok(read.rows.every((row) => row.id > 160) && read.rows.length > 0, 'the set-aside trades are left out');
});

test('a reader refuses a query as the engine does, and many pages asked at once are all answered', async (t) => {
  const service = serviceWithLog(t);
  await assert.rejects(service.readTransactionsPage(params('sort=colour')), (err) => err.status === 400 && /cannot be sorted by "colour"/.test(err.message));
  const pages = [1, 2, 3, 1, 2, 3, 1, 2].map((page) => `sort=unitPrice&dir=desc&page=${page}`);
  const answers = await Promise.all(pages.map((query) => service.readTransactionsPage(params(query))));
  assert.deepEqual(answers, pages.map((query) => service.transactionsPage(params(query))));
});

test('once the workspace closes, no page is read', async (t) => {
  const service = serviceWithLog(t);
  await service.readTransactionsPage(params(''));
  const pending = service.readTransactionsPage(params('sort=qty'));
  service.stopLongWork();
  for (const worker of service.workers) worker.stop();
  await assert.rejects(pending, /the workspace is closed/);
});

// A page walked over the order's index takes only the sides the items' kept counts name: a side
// none of them has would be walked to its end. With the sums current, the walked pages are the
// picked ones, for an item with crafts, one without and a search over both; in name order with a
// side, the items walked are those with that side.
test('walked pages of an item, a search or a side take what the kept counts name, and miss none', (t) => {
  const service = serviceWithLog(t);
  for (const date of ['2024-02-11', '2024-03-12', '2024-04-13']) {
    service.apply('transactions/add', { date, side: 'craft', item: 'emberglass-pane', qty: '1', fee: '0.10' }, '');
  }
  service.apply('transactions/add', { date: '2024-05-01', side: 'buy', item: 'emberglass-pane', qty: '1', unitPrice: '3', fee: '' }, '');
  assert.ok(service.db.ledgerCurrent(), 'the sums are current');
  const { transactionList, transactionsBeside } = require('../../lib/log/pages.cjs');
  for (const filters of [{ item: 'emberglass-pane' }, { item: 'kelp-oil' }, { q: 'e' }, { q: 'nothing like it' }]) {
    for (const sort of ['qty', 'flow', 'fee', 'side']) {
      for (const dir of ['asc', 'desc']) {
        const read = (dense) => {
          // fewNamed: false, so a search is walked however few trades its items hold.
          const query = { sort, dir, filters, dense, fewNamed: false };
          const page = transactionList(service.db, query, 500, 0, service.txnTotal);
          return { ids: page.rows.map((row) => row.id), sides: query.sides };
        };
        const walked = read(true);
        assert.deepEqual(walked.ids, read(false).ids, `${sort} ${dir} ${JSON.stringify(filters)}`);
        // Older from the middle of it, walked and picked.
        const middle = walked.ids[Math.floor(walked.ids.length / 2)];
        if (middle !== undefined) {
          const beside = (dense) => transactionsBeside(service.db, { sort, dir, filters, dense, fewNamed: false }, middle, false, 50, service.txnTotal).rows.map((row) => row.id);
          assert.deepEqual(beside(true), beside(false), `${sort} ${dir} ${JSON.stringify(filters)} after ${middle}`);
          assert.deepEqual(beside(true), walked.ids.slice(walked.ids.indexOf(middle) + 1).slice(0, 50));
        }
        if (filters.item === 'kelp-oil') assert.deepEqual(walked.sides, ['buy', 'sell'], 'no craft run walked for an item never crafted');
      }
    }
  }
  // In name order with a side, only the items the kept counts name for that side are walked.
  for (const side of ['craft', 'buy', 'sell']) {
    for (const dir of ['asc', 'desc']) {
      const read = (counted) => transactionList(service.db, { sort: 'item', dir, filters: { side }, counted }, 500, 0, service.txnTotal).rows;
      const rows = read(true);
      assert.ok(rows.length > 0 && rows.every((row) => row.side === side), `${side} ${dir}`);
      assert.deepEqual(rows, read(false), `${side} ${dir}: the same rows as every item's`);
    }
  }
});
