'use strict';
// The first-run choice: start with the sample catalogue or an empty
// workspace. A workspace with the user's own data in it is kept as a
// database backup.

const fs = require('node:fs');
const { ValidationError } = require('../rules/validate.cjs');
const { emptyWorkspace, isEmptyWorkspace } = require('../rules/document.cjs');
const { SaveError } = require('../workspace/live.cjs');
const { sampleWorkspace } = require('./sample.cjs');
const undo = require('../store/undo.cjs');
const { newDatabase, replaceDatabase } = require('./swap.cjs');
const { DB_SUFFIXES } = require('./files.cjs');

// The in-memory part of a workspace: everything but the transaction log.
function withoutLog(ws) {
  const { transactions: _log, version: _version, ...rest } = ws;
  return rest;
}

/** True when the workspace holds anything besides the untouched sample. */
function hasOwnData(live) {
  const count = live.txnTotal;
  if (isEmptyWorkspace(live.ws, count)) return false;
  const sample = sampleWorkspace();
  if (count !== sample.transactions.length) return true;
  const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
  const mine = live.ws;
  return !(
    same(mine.items, sample.items) &&
    same(mine.recipes, sample.recipes) &&
    same(mine.plan, sample.plan) &&
    same(mine.holdings, sample.holdings.filter((h) => h.qty > 0)) &&
    same([...live.db.transactionsByDate()], sample.transactions)
  );
}

/**
 * First-run choice: "sample" or "empty". The new workspace is built as a new database beside the
 * live one and put in its place (finishSetup); a workspace with the user's own data in it then
 * stays, whole, as a database backup: the file itself, renamed, so neither a copy of it nor the
 * deletion of its rows grows with the log.
 */
function setup(live, input, origin) {
  const prepared = prepareSetup(live, input);
  return { ...finishSetup(live, prepared), overview: live.overview(origin) };
}

/**
 * The part of the choice that runs beside the live workspace (as long work): the new database,
 * built; { fresh, loaded, backup, choice } for finishSetup. live.progress() is asked after the
 * build; if it throws (cancelled), the new file is removed and nothing else was made.
 */
function prepareSetup(live, input) {
  const choice = input && input.start;
  if (choice !== 'sample' && choice !== 'empty') {
    throw new ValidationError('Choose "sample" or "empty" to start with.');
  }
  const fresh = choice === 'sample' ? sampleWorkspace() : emptyWorkspace();
  const backup = hasOwnData(live) ? live.store.freeBackupName() : null;
  // Profit settings are the user's preferences, not workspace data: they stay.
  const next = { ...withoutLog(fresh), pricing: live.ws.pricing };
  const created = live.db.setting('created');
  live.progress('replacing', 0, 1);
  let loaded = null;
  let file;
  try {
    file = newDatabase(live.store, (db) => {
      db.transaction(() => {
        db.replaceAll(next, fresh.transactions);
        if (created !== null) db.setSetting('created', created);
        undo.refuse(db, 'the first-run choice', backup
          ? `a whole workspace is not undone here; restore state/${backup} from Settings instead.`
          : 'there was no workspace of your own before it to go back to.');
        db.setSetting('saved_at', new Date().toISOString());
      });
      loaded = { json: JSON.stringify(db.loadWorkspace()), transactions: db.transactionCount() };
    });
  } catch (err) {
    live.log(`the new workspace could not be built: ${err.message}`);
    throw new SaveError(err);
  }
  try {
    live.progress('replacing', 1, 1);
  } catch (cancelled) {
    for (const suffix of DB_SUFFIXES) fs.rmSync(`${file}${suffix}`, { force: true });
    throw cancelled;
  }
  return { fresh: file, loaded, backup, choice };
}

/** Puts the database prepareSetup built in place; answers { message, backup }, for the overview to be added. */
function finishSetup(live, { fresh, loaded, backup, choice }) {
  try {
    live.db = replaceDatabase(live.store, fresh, loaded, { keepAs: backup });
  } catch (err) {
    live.db = live.store.db; // the workspace as it was, back in place
    live.log(`the first-run choice failed: ${err.message}`);
    throw new SaveError(err);
  }
  live.changes += 1;
  ({ ws: live.ws, transactions: live.txnTotal } = live.db.firstLoad);
  live.db.firstLoad = null;
  // Built and written here just now, a few pages at most.
  live.fullyChecked = true;
  const start = choice === 'sample' ? 'Started with the sample catalogue.' : 'Started with an empty workspace.';
  return { message: backup ? `${start} Your previous workspace was kept as state/${backup}.` : start, backup };
}

module.exports = { withoutLog, hasOwnData, setup, prepareSetup, finishSetup };
