'use strict';
// Restoring a backup or set-aside file from the state folder (see
// engine/README.md, Restore): only a file the listing names, checked whole
// before anything is replaced, with the workspace as it was backed up first.

const fs = require('node:fs');
const undo = require('../store/undo.cjs');
const { SaveError } = require('../workspace/live.cjs');
const { withoutLog } = require('./setup.cjs');
const { rebuiltFrom } = require('./carry.cjs');
const { replaceDatabase } = require('./swap.cjs');
const { ValidationError } = require('../rules/validate.cjs');
const { unavailableFrom } = require('../store/database.cjs');

/** Backups and set-aside files the Settings page offers to restore. */
function keptFiles(live) {
  return { files: live.store.keptFiles() };
}

/**
 * Restores a listed backup or set-aside file. A database's rows are checked
 * and written into a new database of our own schema (carry.cjs), which then
 * takes the live one's place; a JSON workspace is read as workspace.json is
 * and written in one transaction. The workspace as it is is backed up first.
 * A file that is refused changes nothing and leaves nothing behind.
 */
function restore(live, input, origin) {
  const prepared = prepareRestore(live, input, origin);
  return prepared.answer || { ...finishRestore(live, prepared), overview: live.overview(origin) };
}

/**
 * The part of a restore that can run beside the live workspace (as long work, on a connection of
 * its own): a JSON workspace is restored whole, { answer }; a database is rebuilt as a new file
 * and the workspace backed up, { kept, backup, fresh, loaded }, for finishRestore to put in place.
 * live.progress() is asked between steps; if it throws (cancelled), what was made is removed.
 */
function prepareRestore(live, input, origin) {
  const name = input !== null && typeof input === 'object' ? input.name : undefined;
  const kept = live.store.keptFile(name);
  if (kept.format === 'json') return { answer: restoreJson(live, kept, origin) };
  const backup = live.store.freeBackupName();
  const way = wayBack(kept, backup);
  let rebuilt;
  try {
    rebuilt = rebuiltFrom(
      live.store,
      kept.name,
      (db) => {
        undo.refuse(db, way.label, way.refusal);
        db.setSetting('saved_at', new Date().toISOString());
      },
      (done, total) => live.progress('copying', done, total),
    );
  } catch (err) {
    // A full disk, a lock or a read error while copying is said as such, as for any change.
    if (err instanceof ValidationError || err.status === 409 || !unavailableFrom(err)) throw err;
    live.log(`restoring ${kept.name} failed: ${err.message}`);
    throw new SaveError(err);
  }
  const { file: fresh, loaded } = rebuilt;
  let made = [fresh];
  try {
    live.progress('backing-up', 0, 1);
    made = [fresh, live.store.pathOf(backup)];
    // What the write-ahead log holds is folded into the live file, and the log emptied, here
    // beside the page: closing the live file to put the new one in place would do it otherwise,
    // while the page waits (removing the log of a large import alone takes 70 ms); the backup is
    // then a copy of the file itself. A read that holds the log (an export under way) is waited
    // for 200 ms at most; the backup is then written by SQLite, and the close does what is left.
    // The wait is not put back: this connection is closed next (a worker's ends with the work,
    // and the live one is closed at the swap).
    live.db.db.exec('PRAGMA busy_timeout = 200');
    live.store.copyBackup(backup, (done, total) => live.progress('backing-up', done, total));
    live.progress('replacing', 0, 1);
  } catch (err) {
    for (const file of made) fs.rmSync(file, { force: true });
    if (err.status === 409) throw err; // cancelled
    live.log(`backup before a restore failed: ${err.message}`);
    throw new SaveError(err);
  }
  return { kept, backup, fresh, loaded };
}

/** Puts a database prepareRestore rebuilt in place of the live one; answers { message, backup }, for the overview to be added. */
function finishRestore(live, { kept, backup, fresh, loaded }) {
  try {
    live.db = replaceDatabase(live.store, fresh, loaded);
  } catch (err) {
    live.db = live.store.db; // the workspace as it was, back in place
    live.log(`restoring ${kept.name} failed: ${err.message}`);
    throw new SaveError(err);
  }
  live.changes += 1;
  // The workspace as the new file holds it, read before it was handed over; nothing has been written since.
  ({ ws: live.ws, transactions: live.txnTotal } = live.db.firstLoad);
  live.db.firstLoad = null;
  // As at a start: the log's pages, which opening left unchecked, are checked beside the
  // workspace, and the returns' sums, when the restored file did not keep them current, worked out there.
  live.fullyChecked = false;
  live.checkInBackground();
  live.buildLedgerInBackground();
  return { message: restored(kept, backup), backup };
}

function restoreJson(live, kept, origin) {
  live.progress('checking', 0, 1);
  const ws = live.store.readKeptJson(kept.name);
  live.progress('backing-up', 0, 1);
  let backup;
  try {
    backup = live.store.snapshot();
  } catch (err) {
    live.log(`backup before a restore failed: ${err.message}`);
    throw new SaveError(err);
  }
  try {
    // The write is told how far it is (a check for Cancel every few thousand trades and before
    // each of the log's indexes is built): a Cancel throws there, and the transaction is rolled back.
    const replacing = (done, total) => live.progress('replacing', done, total);
    replacing(0, ws.transactions.length);
    return live.commit({
      write: () => {
        live.db.replaceAll(withoutLog(ws), ws.transactions, undefined, replacing);
        return live.db.loadWorkspace();
      },
      answer: (next, after) => ({ message: restored(kept, backup), backup, overview: live.overviewOf(next, origin, after) }),
      total: ws.transactions.length,
      undo: wayBack(kept, backup),
    });
  } catch (err) {
    // Nothing was restored (refused, cancelled or failed): the backup of a workspace left as it was is not kept.
    fs.rmSync(live.store.pathOf(backup), { force: true });
    throw err;
  }
}

const restored = (kept, backup) => `Restored state/${kept.name}. The workspace as it was is kept as state/${backup}.`;
const wayBack = (kept, backup) => ({ label: `restoring ${kept.name}`, refusal: `restore state/${backup} from Settings instead.` });

module.exports = { keptFiles, restore, prepareRestore, finishRestore };
