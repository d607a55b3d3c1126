'use strict';
// Restoring a backup or set-aside file from the state folder (see
// engine/README.md, Restore): only a file the listing names, checked whole
// before anything is replaced, with the workspace as it was backed up first.

const fs = require('node:fs');
const undo = require('../store/undo.cjs');
const { SaveError } = require('../workspace/live.cjs');
const { withoutLog } = require('./setup.cjs');

/** Backups and set-aside files the Settings page offers to restore. */
function keptFiles(live) {
  return { files: live.store.keptFiles() };
}

/**
 * Restores a listed backup or set-aside file: a database by copy once the
 * copy has been checked, a JSON workspace through the import that reads
 * workspace.json. The workspace as it is is backed up first.
 */
function restore(live, input, origin) {
  const name = input !== null && typeof input === 'object' ? input.name : undefined;
  const kept = live.store.keptFile(name);
  const ws = kept.format === 'json' ? live.store.readKeptJson(kept.name) : null;
  const copy = ws ? null : live.store.checkedCopy(kept.name);
  let backup;
  try {
    backup = live.store.snapshot();
  } catch (err) {
    if (copy) fs.rmSync(copy, { force: true });
    live.log(`backup before a restore failed: ${err.message}`);
    throw new SaveError(err);
  }
  const message = `Restored state/${kept.name}. The workspace as it was is kept as state/${backup}.`;
  const way = { label: `restoring ${kept.name}`, refusal: `restore state/${backup} from Settings instead.` };
  if (ws) {
    return live.commit({
      write: () => {
        live.db.replaceAll(withoutLog(ws), ws.transactions);
        return live.db.loadWorkspace();
      },
      answer: (next, after) => ({ message, backup, overview: live.overviewOf(next, origin, after) }),
        total: ws.transactions.length,
      undo: way,
    });
  }
  try {
    live.changes += 1;
    live.db = live.store.replaceDatabase(copy);
    live.ws = live.db.loadWorkspace();
    live.txnTotal = live.db.transactionCount();
    live.db.transaction(() => {
      undo.refuse(live.db, way.label, way.refusal);
      live.db.setSetting('saved_at', new Date().toISOString());
    });
  } catch (err) {
    live.db = live.store.db; // the workspace as it was, reopened
    live.log(`restoring ${kept.name} failed: ${err.message}`);
    throw new SaveError(err);
  }
  return { message, backup, overview: live.overview(origin) };
}

module.exports = { keptFiles, restore };
