'use strict';
// The Returns tab's running sums worked out from the whole log: by the
// request that first needs them, or ahead of it in a worker thread on its
// own read-only connection, so a start after an upgrade or a restore does
// not make the first Returns page wait for a million trades.

const { isMainThread, parentPort, workerData } = require('node:worker_threads');
const { newSums, applyTrade } = require('./calc.cjs');
const { inWorker } = require('./worker.cjs');

// One statement reads one snapshot of the log, whatever is written meanwhile.
const ALL_TRADES = 'SELECT side, item, qty, unit_price_cents, fee_cents FROM transactions ORDER BY date, id';

/** Every item's sums (Map item -> sums) from the log of a node:sqlite connection. */
function ledgerFromLog(connection) {
  const acc = new Map();
  const trades = connection.prepare(ALL_TRADES);
  trades.setReturnArrays(true);
  for (const [side, item, qty, unitPriceCents, feeCents] of trades.iterate()) {
    let a = acc.get(item);
    if (!a) acc.set(item, (a = newSums()));
    applyTrade(a, side, qty, unitPriceCents / 100, feeCents / 100);
  }
  return acc;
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
  const { DatabaseSync } = require('./sqlite.cjs');
  const connection = new DatabaseSync(workerData.file, { readOnly: true });
  try {
    parentPort.postMessage([...ledgerFromLog(connection)]);
  } finally {
    connection.close();
  }
}

module.exports = { ledgerFromLog, ledgerInBackground };
