'use strict';
// Keeps the returns' running sums current. An item's sums depend on its own
// trades only: a change of the log works out again, in its own transaction,
// just the items it touched (refreshLedger), and a trade dated on or after
// its item's last one is simply added (appendedTrades, addAppended). A
// workspace that never had the sums (just upgraded, restored, the first-run
// choice) has them worked out from the whole log, in a worker after start
// or by the first request that needs them, whichever comes first.

const { SaveError } = require('../workspace/live.cjs');
const { newSums, applyTrade } = require('./sums.cjs');
const { toCents } = require('../rules/amounts.cjs');
const rows = require('./ledger-rows.cjs');
const { ledgerFromLog, ledgerInBackground } = require('./background.cjs');

// The worker working the sums out for a live workspace, while it runs: { worker, built, settle }.
const building = new WeakMap();

// Inside a transaction: the sums of each item whose trades changed, from
// that item's trades alone.
function refreshLedger(live) {
  if (!live.db.ledgerCurrent()) return;
  for (const item of rows.dirtyLedgerItems(live.db)) {
    let sums = null;
    rows.eachTradeOf(live.db, item, (side, qty, unitPrice, fee) => applyTrade((sums = sums || newSums()), side, qty, unitPrice, fee));
    rows.keepLedgerItem(live.db, item, sums);
  }
}

// The sums are kept in the database with the log. A workspace that never
// had them has them worked out from the whole log when first needed; trades
// written past the engine's own changes mark their items, and those are
// worked out again here.
function ensureLedger(live) {
  const current = live.db.ledgerCurrent();
  if (current && !rows.hasDirtyLedgerItems(live.db)) return;
  try {
    live.db.transaction(() => (current ? refreshLedger(live) : rows.keepLedger(live.db, ledgerFromLog(live.db.db))));
  } catch (err) {
    live.log(`could not keep the returns' running sums: ${err.message}`);
    throw new SaveError(err);
  }
}

/** The log's total spending and proceeds (and more), in cents: sums over every item. */
function ledgerTotals(live) {
  ensureLedger(live);
  return rows.ledgerTotals(live.db);
}

/**
 * Before trades are written (in their change's transaction): the items whose sums they only add
 * to, each with its new trades in the order the sums take them (date, then entry), when the sums
 * are current. addAppended() adds them once the trades are written; the sums of the other items
 * they touch are worked out again from their trades (refreshLedger). trades: with their ids.
 */
function appendedTrades(db, trades) {
  const appended = new Map();
  if (!db.ledgerCurrent()) return appended;
  const byItem = new Map();
  for (const t of trades) {
    const list = byItem.get(t.item);
    if (list) list.push(t);
    else byItem.set(t.item, [t]);
  }
  for (const [item, list] of byItem) {
    list.sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : a.id - b.id));
    if (list[0].date >= rows.lastTradeDate(db, item)) appended.set(item, list);
  }
  return appended;
}

/** Adds what appendedTrades found to the sums, once the trades are written. */
function addAppended(db, appended) {
  for (const [item, list] of appended) {
    const sums = rows.ledgerItem(db, item) || newSums();
    for (const t of list) applyTrade(sums, t.side, t.qty, toCents(t.unitPrice), toCents(t.fee));
    rows.keepLedgerItem(db, item, sums);
  }
}

/**
 * Works the returns' sums out in a worker when the database has none, so
 * the first Returns page need not; they are kept only if nothing changed
 * meanwhile. done() is for whoever waits on it (tests).
 */
function buildLedgerInBackground(live, done = () => {}) {
  if (building.has(live) || live.db.ledgerCurrent()) return;
  const at = live.changes;
  let settle;
  const built = new Promise((resolve) => {
    settle = resolve;
  });
  const end = () => {
    live.workers.delete(entry);
    building.delete(live);
    settle();
  };
  const worker = ledgerInBackground(live.store.dbFile, (acc, err) => {
    end();
    if (err) {
      live.log(`could not work out the returns' running sums in the background: ${err.message}`);
    } else if (live.changes === at && !live.db.ledgerCurrent() && !live.longWork.running) {
      // (Long work writes on its own connection; its change keeps the sums it needs itself.)
      try {
        live.db.transaction(() => rows.keepLedger(live.db, acc));
      } catch (keepErr) {
        live.log(`could not keep the returns' running sums: ${keepErr.message}`);
      }
    }
    done();
  });
  const entry = {
    stop() {
      const gone = worker.stop();
      end();
      return gone;
    },
  };
  building.set(live, { built });
  live.workers.add(entry);
}

/** Settles once no worker is working the sums out: what a Returns page can wait for. */
function whenLedgerBuilt(live) {
  const running = building.get(live);
  return running ? running.built : Promise.resolve();
}

module.exports = {
  refreshLedger,
  ensureLedger,
  ledgerTotals,
  appendedTrades,
  addAppended,
  buildLedgerInBackground,
  whenLedgerBuilt,
};
