'use strict';
// The Returns tab's running sums worked out from the whole log: by the
// request that first needs them, or ahead of it in a worker thread on its
// own read-only connection, so a start after an upgrade or a restore does
// not make the first Returns page wait for a million trades.

const { isMainThread, parentPort, workerData } = require('node:worker_threads');
const { newSums, applyTrade } = require('./sums.cjs');
const { inWorker } = require('../store/worker.cjs');

// The log item by item, each item's trades by date and then entry (the only
// order the sums depend on), read from the item index alone a chunk at a
// time: all() of a few thousand rows is about twice as fast as stepping
// through a million one by one.
const CHUNK_ROWS = 5000;
const TRADES_AFTER = `SELECT item, date, id, side, qty, unit_price_cents, fee_cents FROM transactions
  WHERE (item, date, id) > (?, ?, ?) ORDER BY item, date, id LIMIT ${CHUNK_ROWS}`;

/**
 * Every item's sums (Map item -> sums) from the log of a node:sqlite
 * connection. Read it inside a transaction for one snapshot of the log.
 */
function ledgerFromLog(connection) {
  const acc = new Map();
  const trades = connection.prepare(TRADES_AFTER);
  trades.setReturnArrays(true);
  let after = ['', '', 0];
  let item = null;
  let a = null;
  for (;;) {
    const rows = trades.all(...after);
    for (const [rowItem, , , side, qty, unitPriceCents, feeCents] of rows) {
      if (rowItem !== item) {
        item = rowItem;
        acc.set(item, (a = newSums()));
      }
      applyTrade(a, side, qty, unitPriceCents, feeCents);
    }
    if (rows.length < CHUNK_ROWS) return acc;
    const last = rows[rows.length - 1];
    after = [last[0], last[1], last[2]];
  }
}

/**
 * Works the sums out from `file` in a worker; done(acc) with a Map as
 * ledgerFromLog gives, or done(null, error). Returns the worker; stop() ends
 * it early.
 */
function ledgerInBackground(file, done) {
  return inWorker(__filename, { task: 'ledger', file }, (entries, err) => done(entries && new Map(entries), err));
}

if (!isMainThread && workerData && workerData.task === 'ledger') {
  const { DatabaseSync } = require('../store/sqlite.cjs');
  const connection = new DatabaseSync(workerData.file, { readOnly: true });
  try {
    connection.exec('BEGIN');
    parentPort.postMessage([...ledgerFromLog(connection)]);
    connection.exec('COMMIT');
  } finally {
    connection.close();
  }
}

module.exports = { ledgerFromLog, ledgerInBackground };
