'use strict';
// The Returns tab's running sums worked out from the whole log: by the
// request that first needs them, or ahead of it in a worker thread on its
// own read-only connection, so a start after an upgrade or a restore does
// not make the first Returns page wait for a million trades.

const { isMainThread, parentPort, workerData } = require('node:worker_threads');
const { ledgerOf } = require('./sums.cjs');
const { inWorker } = require('../store/worker.cjs');

// The log in its own order (date, then entry), a chunk at a time: a craft takes its inputs out of
// their items' stock at its place in the log, so the items cannot be worked out one by one here.
// all() of a few thousand rows is about twice as fast as stepping through a million one by one.
const CHUNK_ROWS = 5000;
const ENTRIES_AFTER = `SELECT id, date, side, item, qty, unit_price_cents, fee_cents FROM transactions
  WHERE (date, id) > (?, ?) ORDER BY date, id LIMIT ${CHUNK_ROWS}`;

function* logEntries(connection) {
  const chunk = connection.prepare(ENTRIES_AFTER);
  chunk.setReturnArrays(true);
  const made = connection.prepare('SELECT made FROM crafts WHERE id = ?');
  const inputs = connection.prepare('SELECT item, qty FROM craft_inputs WHERE craft = ? ORDER BY item');
  let after = ['', 0];
  for (;;) {
    const rows = chunk.all(...after);
    for (const [id, date, side, item, qty, unitPriceCents, feeCents] of rows) {
      const entry = { id, date, side, item, qty, unitPriceCents, feeCents };
      if (side === 'craft') {
        entry.made = made.get(id)?.made ?? 0;
        entry.inputs = inputs.all(id).map((row) => ({ item: row.item, qty: row.qty }));
      }
      yield entry;
    }
    if (rows.length < CHUNK_ROWS) return;
    const last = rows[rows.length - 1];
    after = [last[1], last[0]];
  }
}

/**
 * Every item's sums, their days and each craft's costs ({ sums, days, crafted }: Maps as ledgerOf
 * in sums.cjs fills them) from the log of a node:sqlite connection. Read it inside a transaction
 * for one snapshot of the log.
 */
function ledgerFromLog(connection) {
  const days = new Map();
  const crafted = new Map();
  const sums = ledgerOf(logEntries(connection), { days, crafted });
  return { sums, days, crafted };
}

// A ledger as the worker posts it (Maps as arrays), and back.
const posted = ({ sums, days, crafted }) => ({ sums: [...sums], days: [...days].map(([item, byDay]) => [item, [...byDay]]), crafted: [...crafted] });
const received = ({ sums, days, crafted }) => ({
  sums: new Map(sums),
  days: new Map(days.map(([item, byDay]) => [item, new Map(byDay)])),
  crafted: new Map(crafted),
});

/**
 * Works the sums out from `file` in a worker; done(ledger) with what ledgerFromLog gives, or
 * done(null, error). Returns the worker; stop() ends it early.
 */
function ledgerInBackground(file, done) {
  return inWorker(__filename, { task: 'ledger', file }, (ledger, err) => done(ledger && received(ledger), err));
}

if (!isMainThread && workerData && workerData.task === 'ledger') {
  const { DatabaseSync } = require('../store/sqlite.cjs');
  const connection = new DatabaseSync(workerData.file, { readOnly: true });
  try {
    connection.exec('BEGIN');
    parentPort.postMessage(posted(ledgerFromLog(connection)));
    connection.exec('COMMIT');
  } finally {
    connection.close();
  }
}

module.exports = { ledgerFromLog, ledgerInBackground };
