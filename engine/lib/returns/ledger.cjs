'use strict';
// Keeps the returns' running sums current. An item's sums depend on its own
// trades only: a change of the log works out again, in its own transaction,
// just the items it touched (refreshLedger), and a trade dated on or after
// its item's last one is simply added (appendedTrades, addAppended). A
// workspace that never had the sums (just upgraded, restored, the first-run
// choice) has them worked out from the whole log, in a worker after start
// or by the first request that needs them, whichever comes first.

const { SaveError } = require('../workspace/live.cjs');
const { newSums, newDaySums, applyTrade } = require('./sums.cjs');
const { toCents } = require('../rules/amounts.cjs');
const rows = require('./ledger-rows.cjs');
const { ledgerFromLog, ledgerInBackground } = require('./background.cjs');

// The worker working the sums out for a live workspace, while it runs: { worker, built, settle }.
const building = new WeakMap();

// Crafts pass costs from their inputs to their outputs, so working out one item again can change
// what a craft made its output at, which marks the output stale in turn; each round works out
// the items marked by the one before. Every cost flows forward in the log's order, so the rounds
// end (an item crafted from itself, through other items, at later dates included); this bound only
// stands against a fault.
const MAX_ROUNDS = 10_000;

// One item's sums and days from its own entries in order; a craft's use of it whose cost or
// shortfall came out other than kept is kept anew (marking the craft's output stale).
function itemLedger(db, item) {
  let sums = null;
  const days = new Map();
  rows.eachEntryOf(db, item, ([date, id, side, qty, unitPrice, fee, made, cost, short]) => {
    sums = sums || newSums();
    if (side === 'use') {
      const out = applyTrade(sums, 'use', qty, 0, 0);
      if (out.cost !== cost || out.short !== short) rows.inputCostChanged(db, id, item, out.cost, out.short, { cost, short });
      return;
    }
    let day = days.get(date);
    if (!day) days.set(date, (day = newDaySums()));
    applyTrade(sums, side, qty, unitPrice, fee, side === 'craft' ? { made, cost, short } : null, day);
  });
  return { sums, days };
}

// Inside a transaction: the sums of each item whose entries changed, from that item's entries alone.
function refreshLedger(live) {
  if (!live.db.ledgerCurrent()) return;
  for (let round = 0; ; round += 1) {
    const dirty = rows.dirtyLedgerItems(live.db);
    if (dirty.length === 0) return;
    if (round === MAX_ROUNDS) throw new Error('the crafts\' costs did not settle');
    for (const item of dirty) {
      const { sums, days } = itemLedger(live.db, item);
      rows.keepLedgerItem(live.db, item, sums, days);
    }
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
 * Before entries are written (in their change's transaction): the items whose sums they only add
 * to, each with its new entries in the order the sums take them (date, then entry), when the sums
 * are current. addAppended() adds them once they are written; the sums of the other items they
 * touch are worked out again from their entries (refreshLedger). entries: trades and crafts with
 * their ids (a craft with made and inputs: [{ item, qty }]); a craft is only added so when its
 * output and every input take it so.
 */
function appendedTrades(db, entries) {
  const appended = new Map();
  if (!db.ledgerCurrent()) return appended;
  const byItem = new Map();
  const put = (item, entry) => {
    const list = byItem.get(item);
    if (list) list.push(entry);
    else byItem.set(item, [entry]);
  };
  for (const t of entries) {
    put(t.item, t);
    if (t.side === 'craft') for (const input of t.inputs) put(input.item, { ...input, id: t.id, date: t.date, side: 'use', craft: t });
  }
  for (const [item, list] of byItem) {
    list.sort(inLogOrder);
    if (list[0].date >= rows.lastTradeDate(db, item)) appended.set(item, list);
  }
  // A craft is added in one go: its output and every input must all take it so.
  const whole = (craft) => appended.has(craft.item) && craft.inputs.every((input) => appended.has(input.item));
  for (let dropped = true; dropped; ) {
    dropped = false;
    for (const [item, list] of appended) {
      if (list.every((e) => (e.side === 'craft' ? whole(e) : e.side === 'use' ? whole(e.craft) : true))) continue;
      appended.delete(item);
      dropped = true;
    }
  }
  return appended;
}

// The log's order: date, then entry; a craft's inputs go out before its output comes in.
function inLogOrder(a, b) {
  if (a.date !== b.date) return a.date < b.date ? -1 : 1;
  return a.id - b.id || (a.side === 'use' ? -1 : 0) - (b.side === 'use' ? -1 : 0);
}

/**
 * Adds what appendedTrades found to the sums, once the entries are written, in the log's order:
 * a craft's inputs are taken out first, and what they cost is what the craft made its output at.
 */
function addAppended(db, appended) {
  if (appended.size === 0) return;
  const sums = new Map();
  const sumsOf = (item) => {
    let a = sums.get(item);
    if (!a) sums.set(item, (a = rows.ledgerItem(db, item) || newSums()));
    return a;
  };
  const crafted = new Map(); // craft id -> { made, cost, short, inputs: [[item, cost, short]] }
  const days = new Map(); // item and date -> { item, date, sums }
  const all = [];
  for (const [item, list] of appended) for (const e of list) all.push({ ...e, of: item });
  all.sort(inLogOrder);
  for (const e of all) {
    const a = sumsOf(e.of);
    if (e.side === 'use') {
      const out = applyTrade(a, 'use', e.qty, 0, 0);
      let craft = crafted.get(e.id);
      if (!craft) crafted.set(e.id, (craft = { made: e.craft.made, cost: toCents(e.craft.fee), short: 0, inputs: [] }));
      craft.cost += out.cost;
      craft.short += out.short;
      craft.inputs.push([e.of, out.cost, out.short]);
      continue;
    }
    const key = `${e.of}\u0000${e.date}`;
    let day = days.get(key);
    if (!day) days.set(key, (day = { item: e.of, date: e.date, sums: newDaySums() }));
    if (e.side === 'craft') {
      const craft = crafted.get(e.id) || { made: e.made, cost: toCents(e.fee), short: 0, inputs: [] };
      rows.keepCraftCost(db, e.id, craft.cost, craft.short, craft.inputs);
      applyTrade(a, 'craft', e.qty, 0, toCents(e.fee), craft, day.sums);
    } else {
      applyTrade(a, e.side, e.qty, toCents(e.unitPrice), toCents(e.fee), null, day.sums);
    }
  }
  for (const [item, a] of sums) rows.keepLedgerItem(db, item, a);
  for (const { item, date, sums: d } of days.values()) rows.addToDay(db, item, date, d);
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
  // The worker keeps them itself, on the snapshot it read: nothing is kept if the file changed since.
  const worker = ledgerInBackground(live.store.dbFile, (kept, err) => {
    end();
    if (err) live.log(`could not work out the returns' running sums in the background: ${err.message}`);
    else if (!kept) live.log(`the returns' running sums worked out in the background were not kept: the workspace changed meanwhile (${live.changes - at} changes)`);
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
