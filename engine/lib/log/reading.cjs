'use strict';
// Pages of the log read off the event loop: each request's page (with its count and totals, and
// a name search's) is read in a worker of a small pool (store/readers.cjs, log/page-reader.cjs),
// so a slow one delays no other request. The pool is the live workspace's, made on the first
// page asked and stopped when the workspace closes (with its other background work).

const { ReadPool } = require('../store/readers.cjs');

// Readers at once: a slow page, the page of another tab or window, and one more.
const READERS = 3;

const pools = new WeakMap(); // live workspace -> its ReadPool

/** transactionsPage(live, params) as a promise, answered by a reader. */
function readTransactionsPage(live, params) {
  let pool = pools.get(live);
  if (!pool || pool.stopped) {
    pool = new ReadPool(require.resolve('./page-reader.cjs'), READERS);
    pools.set(live, pool);
    live.workers.add(pool);
  }
  return pool.run({ file: live.store.dbFile, params: params.toString(), txnTotal: live.txnTotal });
}

module.exports = { readTransactionsPage };
