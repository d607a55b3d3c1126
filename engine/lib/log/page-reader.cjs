'use strict';
// A reader of the log's pages (store/readers.cjs runs it in a worker thread): each task is one
// page as transactionsPage answers it, read on a read-only connection of its own, opened for the
// task and closed after it, in one read transaction, so the page, its count and its totals are of
// one moment of the log. The trades an undo set aside are read in that snapshot too (as the
// export reads them), so a page read while an undo sets them aside leaves them out; the task
// carries the log's length, which the engine keeps in memory.

const { parentPort } = require('node:worker_threads');
const { Database } = require('../store/database.cjs');
const { WorkspaceDb } = require('../store/rows.cjs');
const { postable } = require('../store/readers.cjs');
const { transactionsPage } = require('./pages.cjs');
const { rangeFrom, UNDONE } = require('../store/undo.cjs');

// What the pages read of the workspace: cached statements and settings (Database), the crafts and
// whether the returns' sums are current (as WorkspaceDb reads them).
class PageReading extends Database {
  constructor(file) {
    super(file, { joined: true, readOnly: true });
    this.undone = null;
  }
}
PageReading.prototype.craftsOf = WorkspaceDb.prototype.craftsOf;
PageReading.prototype.ledgerCurrent = WorkspaceDb.prototype.ledgerCurrent;

parentPort.on('message', ({ file, params, txnTotal }) => {
  let reading = null;
  try {
    reading = new PageReading(file);
    reading.db.exec('BEGIN');
    reading.undone = rangeFrom(reading.setting(UNDONE));
    parentPort.postMessage({ answer: transactionsPage({ db: reading, txnTotal }, new URLSearchParams(params)) });
  } catch (err) {
    parentPort.postMessage({ error: postable(err) });
  } finally {
    if (reading) {
      if (reading.db.isOpen && reading.db.isTransaction) reading.db.exec('ROLLBACK');
      reading.close();
    }
  }
});
