'use strict';
// The first-run choice: start with the sample catalogue or an empty
// workspace. A workspace with the user's own data in it is kept as a JSON
// backup first.

const fs = require('node:fs');
const { ValidationError } = require('../rules/validate.cjs');
const { emptyWorkspace, isEmptyWorkspace } = require('../rules/document.cjs');
const { SaveError } = require('../workspace/live.cjs');
const { sampleWorkspace } = require('./sample.cjs');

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

/** First-run choice: "sample" or "empty". A workspace with the user's own
 *  data in it is copied to a database backup before it is replaced. */
function setup(live, input, origin) {
  const choice = input && input.start;
  if (choice !== 'sample' && choice !== 'empty') {
    throw new ValidationError('Choose "sample" or "empty" to start with.');
  }
  const fresh = choice === 'sample' ? sampleWorkspace() : emptyWorkspace();
  let backup = null;
  if (hasOwnData(live)) {
    live.progress('backing-up', 0, 1);
    try {
      // A copy of the database, whole and consistent: seconds at a million trades, where a JSON
      // document of the same took over a minute.
      backup = live.store.snapshot();
    } catch (err) {
      live.log(`backup failed: ${err.message}`);
      throw new SaveError(err);
    }
  }
  // Profit settings are the user's preferences, not workspace data: they stay.
  const next = { ...withoutLog(fresh), pricing: live.ws.pricing };
  const start = choice === 'sample' ? 'Started with the sample catalogue.' : 'Started with an empty workspace.';
  try {
    live.progress('replacing', 0, 1);
    return replaced(live, next, fresh, start, backup, origin);
  } catch (err) {
    // Nothing was replaced (cancelled or failed): the backup of a workspace left as it was is not kept.
    if (backup) fs.rmSync(live.store.pathOf(backup), { force: true });
    throw err;
  }
}

function replaced(live, next, fresh, start, backup, origin) {
  return live.commit({
    write: () => {
      live.db.replaceAll(next, fresh.transactions);
      return live.db.loadWorkspace();
    },
    answer: (ws, after) => ({
      message: backup ? `${start} Your previous workspace was kept as state/${backup}.` : start,
      backup,
      overview: live.overviewOf(ws, origin, after),
    }),
    total: fresh.transactions.length,
    undo: {
      label: 'the first-run choice',
      refusal: backup
        ? `a whole workspace is not undone here; restore state/${backup} from Settings instead.`
        : 'there was no workspace of your own before it to go back to.',
    },
  });
}

module.exports = { withoutLog, hasOwnData, setup };
