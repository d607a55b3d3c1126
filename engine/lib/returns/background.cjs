'use strict';
// The Returns tab's running sums worked out from the whole log: by the
// request that first needs them, or ahead of it in a worker thread on its
// own connection, so a start after an upgrade or a restore does not make the
// first Returns page wait for a million trades. The worker keeps what it
// worked out itself, in one transaction on the snapshot it read: when another
// connection has changed the file since, SQLite refuses the write and nothing
// is kept (the sums are then worked out again when next needed).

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
  // Trades an undo set aside and the file still holds are not in the log (store/undo.cjs).
  const { rangeFrom, UNDONE } = require('../store/undo.cjs');
  const undone = rangeFrom(connection.prepare('SELECT value FROM settings WHERE key = ?').get(UNDONE)?.value);
  const chunk = connection.prepare(undone ? ENTRIES_AFTER.replace('ORDER BY', 'AND +id NOT BETWEEN ? AND ? ORDER BY') : ENTRIES_AFTER);
  chunk.setReturnArrays(true);
  const made = connection.prepare('SELECT made FROM crafts WHERE id = ?');
  const inputs = connection.prepare('SELECT item, qty FROM craft_inputs WHERE craft = ? ORDER BY item');
  let after = ['', 0];
  for (;;) {
    const rows = chunk.all(...after, ...(undone || []));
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

/**
 * Works the sums out from `file` in a worker and keeps them there; done(kept) says whether they
 * were (false: the file changed meanwhile), or done(null, error). Returns the worker; stop() ends
 * it early.
 */
function ledgerInBackground(file, done) {
  return inWorker(__filename, { task: 'ledger', file }, (answer, err) => done(answer && answer.kept, err));
}

// In the worker: the sums of the log as one snapshot holds it, kept in that snapshot's transaction.
// The days are written into a temporary table as the log passes them (a day is whole once the log
// is past it), so neither they nor the write lock are held long: the lock is taken for the copy of
// what was worked out, at the end.
function keepFromLog(db) {
  const { DAY_COLUMNS } = require('../store/schema.cjs');
  const rows = require('./ledger-rows.cjs');
  db.db.exec(`CREATE TEMP TABLE built_days (item TEXT NOT NULL, day TEXT NOT NULL, ${DAY_COLUMNS.map((c) => `${c} INTEGER NOT NULL`).join(', ')})`);
  try {
    const insert = db.db.prepare(`INSERT INTO temp.built_days VALUES (?, ?, ${DAY_COLUMNS.map(() => '?').join(', ')})`);
    const crafted = new Map();
    const sums = ledgerOf(logEntries(db.db), {
      crafted,
      dayDone: (day, items) => {
        for (const [item, d] of items) insert.run(item, day, ...rows.DAY_FIELDS.map((f) => d[f]));
      },
    });
    rows.keepLedger(db, { sums, days: new Map(), crafted }, 'temp.built_days');
  } finally {
    db.db.exec('DROP TABLE IF EXISTS temp.built_days');
  }
}

// SQLITE_BUSY_SNAPSHOT: another connection committed since the snapshot was read.
const isStale = (err) => err && (err.errcode === 517 || (err.errcode & 0xff) === 5);

/**
 * Works the sums out from the log as a read transaction of db's sees it and keeps them in that
 * transaction; returns whether they were kept (false: the file changed since that snapshot was
 * read, and nothing was written). read(): called once the snapshot is taken (tests).
 */
function keepInSnapshot(db, read = () => {}) {
  db.db.exec('BEGIN');
  try {
    db.db.prepare('SELECT count(*) FROM ledger_dirty').get(); // the snapshot starts here
    read();
    keepFromLog(db);
    db.db.exec('COMMIT');
    return true;
  } catch (err) {
    if (!isStale(err)) throw err;
    return false;
  } finally {
    if (db.db.isTransaction) db.db.exec('ROLLBACK');
  }
}

if (!isMainThread && workerData && workerData.task === 'ledger') {
  const { WorkspaceDb } = require('../store/rows.cjs');
  const db = new WorkspaceDb(workerData.file, { joined: true });
  try {
    parentPort.postMessage({ kept: keepInSnapshot(db) });
  } finally {
    db.close();
  }
}

module.exports = { ledgerFromLog, ledgerInBackground, keepInSnapshot };
