'use strict';
// The whole-file check of the workspace database, run in a worker thread on
// its own read-only connection, so a large log does not hold up the start
// or any request. Started when opening checked only part of the file.

const { isMainThread, parentPort, workerData } = require('node:worker_threads');
const { inWorker } = require('./worker.cjs');

/**
 * Checks `file` in the background; calls done(problems) with the lines
 * PRAGMA quick_check reported (empty: no damage), or done(null, error) when
 * the check could not run. Returns the worker; stop() ends it early.
 */
function checkInBackground(file, done) {
  return inWorker(__filename, { task: 'check', file }, done);
}

if (!isMainThread && workerData && workerData.task === 'check') {
  const { DatabaseSync } = require('./sqlite.cjs');
  // SQLITE_CORRUPT and SQLITE_NOTADB (primary codes): the check met damage it could not step over.
  const DAMAGE = new Set([11, 26]);
  const db = new DatabaseSync(workerData.file, { readOnly: true });
  try {
    const rows = db.prepare('PRAGMA quick_check').all().map((row) => row.quick_check);
    parentPort.postMessage(rows.length === 1 && rows[0] === 'ok' ? [] : rows.slice(0, 5));
  } catch (err) {
    if (!DAMAGE.has(err.errcode & 0xff)) throw err;
    parentPort.postMessage([err.message]);
  } finally {
    db.close();
  }
}

module.exports = { checkInBackground };
