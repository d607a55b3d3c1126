'use strict';
// Owns the live workspace: opens the store at start, applies changes and
// builds what the page shows. A change is one database transaction that
// also builds the change's answer: if anything fails before the commit,
// nothing of it is kept, in the database or in memory.

const fs = require('node:fs');
const path = require('node:path');
const workspace = require('./workspace.cjs');
const { itemMap } = workspace;
const { sampleWorkspace } = require('./sample.cjs');
const {
  profitability,
  profitabilityBasis,
  craftsSummary,
  shoppingList,
  newSums,
  applyTrade,
  returnsRow,
  returnsTotals,
  heldStock,
  amountProblems,
} = require('./calc.cjs');
const undo = require('./undo.cjs');
const { itemLinks, siteLinks } = require('./hosts.cjs');
const { exportCsv } = require('./exports.cjs');
const { parseImport, ImportError } = require('./import.cjs');
const { checkInBackground } = require('./integrity.cjs');
const { ledgerFromLog, ledgerInBackground } = require('./ledger.cjs');
const { ValidationError, MAX_AMOUNT, plainNumber, shown, isPlainObject } = require('./validate.cjs');
const { PAGE_SIZE, readListQuery, pageWithin, pageLength, pageOf, byNumber } = require('./listing.cjs');
const { TXN_ORDER, ITEM_ORDER, historyStamp } = require('./db.cjs');

const STATUS_FILE = 'desktop-status.json';
const FIND_LIMIT = 20;
// Problems listed in a refused import's answer; the preview shows every one.
const LISTED_PROBLEMS = 20;

const collator = new Intl.Collator('en');
const byText = (key) => (a, b, sign) => sign * collator.compare(a[key], b[key]);

// What each list may be sorted by and filtered on.
const LISTS = {
  crafts: {
    sorts: ['name', 'yield', 'minutes', 'ingredientCost', 'saleValue', 'marketFee', 'margin', 'marginPercent', 'profitPerHour'],
    sort: 'profitPerHour',
    dir: 'desc',
    filters: ['q', 'item', 'only'],
  },
  items: { sorts: Object.keys(ITEM_ORDER), sort: 'name', dir: 'asc', filters: ['q', 'kind'] },
  transactions: { sorts: Object.keys(TXN_ORDER), sort: 'date', dir: 'desc', filters: ['q', 'item', 'side', 'from', 'to'], cursor: true },
  returns: {
    sorts: ['name', 'bought', 'spent', 'sold', 'proceeds', 'costOfSold', 'realised', 'roiPercent', 'held', 'averageCost'],
    sort: 'name',
    dir: 'asc',
    filters: ['q', 'item', 'only'],
  },
  // What is held: on the Craft plan tab, and valued on the Returns tab.
  held: { sorts: ['name'], sort: 'name', dir: 'asc', filters: ['q'] },
};
// Rows whose name holds the list's search text.
const matching = (rows, query) => (query.filters.q ? rows.filter((r) => r.name.toLowerCase().includes(query.filters.q)) : rows);
const compareBy = (key) => (key === 'name' ? byText('name') : byNumber(key));

class SaveError extends Error {
  constructor(cause) {
    super(`The workspace could not be saved (${cause.message}). Nothing was changed.`);
    this.status = 500;
    this.expose = true;
  }
}

// Changes of the catalogue, recipes, plan and holdings: pure functions of
// (workspace, input, context) in workspace.cjs.
const CHANGES = {
  prices: workspace.setPrices,
  'items/add': workspace.addItem,
  'items/remove': workspace.removeItem,
  'items/rename': workspace.renameItem,
  'recipes/add': workspace.addRecipe,
  'recipes/edit': workspace.editRecipe,
  'recipes/remove': workspace.removeRecipe,
  plan: workspace.setPlan,
  holdings: workspace.setHoldings,
  pricing: workspace.setPricing,
};

// The in-memory part of a workspace: everything but the transaction log.
function withoutLog(ws) {
  const { transactions: _log, version: _version, ...rest } = ws;
  return rest;
}

// The one line about the crafts, from their rows.
function summaryOfRows(crafts) {
  const best = crafts[0];
  return {
    total: crafts.length,
    profitable: crafts.reduce((n, r) => n + (r.margin > 0), 0),
    losing: crafts.reduce((n, r) => n + (r.margin < 0), 0),
    best: best ? { recipe: best.recipe, name: best.name, profitPerHour: best.profitPerHour } : null,
  };
}

// The one line about the crafts, from tables lazy or not.
function summaryOf(tables) {
  return tables.summary ? tables.summary() : summaryOfRows(tables.crafts);
}

// Tables whose parts are worked out on first use: the first view needs only
// the line about the crafts, which costs a fraction of their rows. sameCrafts:
// the tables of a workspace with the same crafts (one that differs only in
// its log and what is held), whose crafts these share.
function lazyTables(ws, sameCrafts = null) {
  let crafts;
  let shopping;
  let summary;
  return {
    ws,
    get crafts() {
      crafts = crafts || (sameCrafts ? sameCrafts.crafts : profitability(ws));
      return crafts;
    },
    get shopping() {
      shopping = shopping || shoppingList(ws);
      return shopping;
    },
    summary() {
      summary = summary || (sameCrafts ? summaryOf(sameCrafts) : crafts ? summaryOfRows(crafts) : craftsSummary(ws));
      return summary;
    },
  };
}

class WorkspaceService {
  constructor({ store, hosts, log = () => {} }) {
    this.store = store;
    this.hosts = hosts;
    this.log = log;
    this.db = null;
    this.ws = null;
    this.notices = [];
    this.tables = null; // { ws, crafts, shopping }: the computed tables of the live workspace
    this.txnTotal = 0; // the log's length, kept as it changes (counting 1,000,000 rows is not free)
    this.changes = 0; // changes committed (or databases swapped in) since start
    this.checker = null; // the whole-file check, while it runs
    this.ledgerBuilder = null; // the returns' sums being worked out in the background
    this.ledgerBuilt = null; // settles when that worker ends (settleLedgerBuilt)
    this.settleLedgerBuilt = null;
  }

  start() {
    const opened = this.store.open();
    this.db = opened.db;
    this.fullyChecked = opened.fullyChecked;
    if (opened.firstRun) this.log('no saved workspace yet; starting from the sample catalogue');
    this.ws = this.db.loadWorkspace();
    this.txnTotal = this.db.transactionCount();
    const kept = opened.setAside;
    if (kept) {
      this.notices.push({
        id: 'workspace-set-aside',
        level: 'warning',
        title:
          kept.what === 'database' ? 'Your workspace database could not be read.' : 'Your saved workspace could not be read.',
        text:
          `Reason: ${kept.reason}. It has been kept unchanged as state/${kept.name} ` +
          'and the sample catalogue was loaded instead. Nothing was deleted.',
      });
    }
    if (opened.imported) {
      this.notices.push({
        id: 'workspace-imported',
        level: 'info',
        title: 'Your workspace was moved into the new workspace database.',
        text: `The file it came from is kept unchanged as state/${opened.imported}.`,
      });
    }
  }

  changeNames() {
    return [...Object.keys(CHANGES), 'transactions/add', 'transactions/edit', 'transactions/remove', 'undo'];
  }

  // Parses an import and checks it against the workspace as a whole.
  // Returns { parsed, errors, next, write, ... } where errors are problems
  // of the import as a whole and write(prev) stores it (inside a transaction).
  checkImport(input) {
    if (!isPlainObject(input)) throw new ValidationError('Send the import as {"text": ..., "kind": ...}.');
    const now = historyStamp();
    let parsed;
    try {
      parsed = parseImport(input, this.ws.items, now);
    } catch (err) {
      if (err instanceof ImportError) throw new ValidationError(err.message);
      throw err;
    }
    const good = parsed.rows.filter((row) => row.value).map((row) => row.value);
    const plan = parsed.kind === 'transactions' ? this.planTradeImport(good) : this.planPriceImport(good);
    return { parsed, ...plan };
  }

  planTradeImport(trades) {
    const errors = [];
    const count = this.txnTotal;
    const limit = workspace.LIMITS.transactions;
    if (count + trades.length > limit) {
      errors.push(`The log holds ${plainNumber(count)} transactions; these ${plainNumber(trades.length)} would take it past its limit of ${plainNumber(limit)}.`);
    }
    const totals = this.ledgerTotals();
    let spent = totals.spent;
    let proceeds = totals.proceeds;
    for (const t of trades) {
      const value = t.qty * t.unitPrice + t.fee;
      if (t.side === 'buy') spent += value;
      else proceeds += value;
    }
    for (const [label, sum] of [['spending', spent], ['proceeds', proceeds]]) {
      if (!(sum <= MAX_AMOUNT)) {
        errors.push(`These trades would bring the log's total ${label} to ${plainNumber(sum)}, above the limit of ${plainNumber(MAX_AMOUNT)}.`);
      }
    }
    const first = this.ws.nextTransactionId;
    const next = { ...this.ws, nextTransactionId: first + trades.length };
    return {
      errors,
      next,
      added: trades.length,
      message: `${plainNumber(trades.length)} transaction${trades.length === 1 ? '' : 's'} imported.`,
      write: (prev) => {
        trades.forEach((t, i) => this.db.insertTransaction({ id: first + i, ...t }));
        this.db.writeChanges(prev, next);
      },
      total: count + trades.length,
    };
  }

  // Every price goes into the history at its own time; a point the history
  // already holds (the same file imported again) is not added twice. An
  // item's current price becomes its newest buy price, unless the history
  // already has a newer one (an older file brings history, not a step back).
  planPriceImport(rows) {
    const points = [];
    const seen = new Set();
    for (const row of rows) {
      for (const side of ['buy', 'sell']) {
        const price = row[side];
        const key = JSON.stringify([row.item, row.at, side, price]);
        if (price === null || seen.has(key)) continue;
        seen.add(key);
        if (!this.db.hasPricePoint(row.item, row.at, side, price)) points.push({ item: row.item, at: row.at, side, price });
      }
    }
    const newest = new Map();
    for (const point of points) {
      if (point.side !== 'buy') continue;
      const known = newest.get(point.item);
      if (!known || point.at >= known.at) newest.set(point.item, point);
    }
    const prices = new Map();
    for (const [id, point] of newest) {
      const latest = this.db.latestPrice(id, 'buy');
      if (!latest || point.at >= latest.at) prices.set(id, point.price);
    }
    const next = {
      ...this.ws,
      items: this.ws.items.map((item) => (prices.has(item.id) && prices.get(item.id) !== item.price ? { ...item, price: prices.get(item.id) } : item)),
    };
    const tables = { crafts: profitability(next, this.profitBasis()), shopping: shoppingList(next) };
    const items = new Set(points.map((point) => point.item)).size;
    const plural = (n, word) => `${plainNumber(n)} ${word}${n === 1 ? '' : 's'}`;
    const known = seen.size - points.length;
    return {
      errors: amountProblems(next, tables.crafts, tables.shopping),
      next,
      tables,
      added: points.length,
      message:
        `${plural(points.length, 'price')} of ${plural(items, 'item')} imported; ${plural(prices.size, 'current price')} changed.` +
        (known ? ` ${plural(known, 'price')} ${known === 1 ? 'was' : 'were'} recorded already.` : ''),
      write: (prev) => {
        for (const point of points) this.db.recordPrice(point.item, point.at, point.side, point.price);
        this.db.writeChanges(prev, next, null);
      },
      total: this.txnTotal,
    };
  }

  /** What an import would do, row by row; changes nothing. */
  previewImport(input) {
    const { parsed, errors, added } = this.checkImport(input);
    const bad = parsed.rows.filter((row) => row.problems.length).length;
    return {
      kind: parsed.kind,
      separator: parsed.separator,
      decimal: parsed.decimal,
      unused: parsed.unused,
      header: parsed.header,
      errors,
      ok: bad === 0 && errors.length === 0,
      rowCount: parsed.rows.length,
      badRows: bad,
      adds: bad === 0 ? added : 0,
      rows: parsed.rows.map(({ line, cells, problems }) => ({ line, cells, problems })),
    };
  }

  /** Imports every row or none. */
  importRows(input, origin) {
    const { parsed, errors, next, tables, added, message, write, total } = this.checkImport(input);
    const problems = parsed.rows.flatMap((row) => row.problems);
    if (problems.length || errors.length) {
      const all = [...errors, ...problems];
      const listed = all.slice(0, LISTED_PROBLEMS);
      if (all.length > listed.length) listed.push(`… and ${plainNumber(all.length - listed.length)} more problems.`);
      throw new ValidationError([`Nothing was imported: ${plainNumber(all.length)} problem${all.length === 1 ? '' : 's'}.`, ...listed]);
    }
    const prev = this.ws;
    const trades = parsed.kind === 'transactions';
    const first = prev.nextTransactionId;
    return this.commit({
      write: () => {
        write(prev);
        // What is held follows the imported trades.
        return trades ? this.afterTrade(next) : next;
      },
      answer: (live, after) => ({ message, added, kind: parsed.kind, overview: this.overviewOf(live, origin, { ...after, tables: trades ? undefined : tables }) }),
      total,
      tables: trades ? null : tables,
      undo: {
        label: `the import of ${message.replace(/ imported.*$/, '')}`,
        ops: () =>
          trades
            ? { log: { remove: Array.from({ length: added }, (_, i) => first + i), restore: [] } }
            : undo.rowsBefore(this.db, prev, next),
      },
    });
  }

  get savedAt() {
    return this.db.setting('saved_at');
  }

  // Runs one change in one transaction and makes its workspace the live one
  // once it has committed. write() stores the change and returns the new
  // workspace; answer(next, after) builds the reply, where after is { total }:
  // the log's length (total: a number, or a function asked after write()).
  // The returns' sums of the items whose trades changed are worked out again
  // in the same transaction. tables: the computed tables of the new
  // workspace when the caller has them (or a function asked after write()).
  // undo is { label, ops() } where ops() reads the rows about to change
  // (before write runs), or { label, refusal }. A change without one empties
  // the journal: an older change's rows must never be written back over it.
  commit(change, ...positional) {
    // The earlier call form (next, write, answer, options): a change that keeps no undo.
    if (!change || typeof change.write !== 'function') {
      const [write, answer, { total, tables } = {}] = positional;
      return this.commit({
        write: () => {
          write();
          return change;
        },
        answer: (next, after) => answer(after),
        total,
        tables,
      });
    }
    const { write, answer, total = this.txnTotal, tables = null, undo: way } = change;
    let next;
    let length;
    let result;
    try {
      result = this.db.transaction(() => {
        const ops = way && way.ops ? way.ops() : null;
        next = write();
        if (!way) undo.forget(this.db);
        else if (way.refusal) undo.refuse(this.db, way.label, way.refusal);
        else undo.record(this.db, way.label, ops);
        this.db.setSetting('saved_at', new Date().toISOString());
        this.refreshLedger();
        length = typeof total === 'function' ? total() : total;
        return answer(next, { total: length });
      });
    } catch (err) {
      if (err instanceof ValidationError) throw err;
      this.log(`change failed and was rolled back: ${err.message}`);
      throw new SaveError(err);
    }
    this.ws = next;
    this.txnTotal = length;
    this.changes += 1;
    const kept = typeof tables === 'function' ? tables() : tables;
    // Tables of this very workspace (lazy ones among them) are kept as they are.
    if (kept) this.tables = kept.ws === next ? kept : { ws: next, ...kept };
    return result;
  }

  // Crafts and shopping list of a workspace, each worked out when first asked
  // for; those of the live one are kept until it changes.
  tablesOf(ws) {
    if (this.tables && this.tables.ws === ws) return this.tables;
    const tables = lazyTables(ws);
    if (ws === this.ws) this.tables = tables;
    return tables;
  }

  // The returns' sums are kept in the database with the log. A workspace
  // that never had them (new from an older version, a restore, a bulk
  // write) has them worked out from the whole log when first needed; trades
  // written past the service (no change of ours) mark their items, and those
  // are worked out again here.
  ensureLedger() {
    const current = this.db.ledgerCurrent();
    if (current && !this.db.hasDirtyLedgerItems()) return;
    try {
      this.db.transaction(() => (current ? this.refreshLedger() : this.db.keepLedger(ledgerFromLog(this.db.db))));
    } catch (err) {
      this.log(`could not keep the returns' running sums: ${err.message}`);
      throw new SaveError(err);
    }
  }

  /**
   * Works the returns' sums out in a worker when the database has none, so
   * the first Returns page need not; they are kept only if nothing changed
   * meanwhile. done() is for whoever waits on it (tests).
   */
  buildLedgerInBackground(done = () => {}) {
    if (this.ledgerBuilder || this.db.ledgerCurrent()) return;
    const at = this.changes;
    this.ledgerBuilt = new Promise((resolve) => {
      this.settleLedgerBuilt = resolve;
    });
    this.ledgerBuilder = ledgerInBackground(this.store.dbFile, (acc, err) => {
      this.ledgerBuilder = null;
      this.settleLedgerBuilt();
      if (err) {
        this.log(`could not work out the returns' running sums in the background: ${err.message}`);
      } else if (this.changes === at && !this.db.ledgerCurrent()) {
        try {
          this.db.transaction(() => this.db.keepLedger(acc));
        } catch (keepErr) {
          this.log(`could not keep the returns' running sums: ${keepErr.message}`);
        }
      }
      done();
    });
  }

  /** Settles once no worker is working the sums out: what a Returns page can wait for. */
  whenLedgerBuilt() {
    return this.ledgerBuilder ? this.ledgerBuilt : Promise.resolve();
  }

  // Inside a transaction: the sums of each item whose trades changed, from
  // that item's trades alone.
  refreshLedger() {
    if (!this.db.ledgerCurrent()) return;
    for (const item of this.db.dirtyLedgerItems()) {
      let sums = null;
      this.db.eachTradeOf(item, (side, qty, unitPrice, fee) => applyTrade((sums = sums || newSums()), side, qty, unitPrice, fee));
      this.db.keepLedgerItem(item, sums);
    }
  }

  /** The log's total spending and proceeds (and more): sums over every item. */
  ledgerTotals() {
    this.ensureLedger();
    return this.db.ledgerTotals();
  }

  // The live workspace's crafts rows, for working out a change's rows from them.
  profitBasis() {
    const now = this.tablesOf(this.ws);
    now.basis = now.basis || profitabilityBasis(this.ws, now.crafts);
    return now.basis;
  }

  /** Runs a named change; returns { message, ...extra, overview } or throws. */
  apply(changeName, input, origin) {
    if (changeName === 'transactions/add') return this.addTransaction(input, origin);
    if (changeName === 'transactions/edit') return this.editTransaction(input, origin);
    if (changeName === 'transactions/remove') return this.removeTransaction(input, origin);
    if (changeName === 'undo') return this.undo(origin);
    const context = { transactionCount: (item) => this.db.transactionCount(item) };
    const { workspace: next, undo: label, ...rest } = CHANGES[changeName](this.ws, input, context);
    const tables = { crafts: profitability(next, this.profitBasis()), shopping: shoppingList(next) };
    const problems = amountProblems(next, tables.crafts, tables.shopping);
    if (problems.length) throw new ValidationError(problems);
    const prev = this.ws;
    return this.commit({
      write: () => {
        this.db.writeChanges(prev, next);
        return next;
      },
      answer: (written, after) => ({ ...rest, overview: this.overviewOf(next, origin, { ...after, tables }) }),
      tables,
      undo: { label: label || 'the last change', ops: () => undo.rowsBefore(this.db, prev, next) },
    });
  }

  // Sums over the whole log must stay exact to the cent: refuses a trade that
  // would take the log's total spending or proceeds past the limit. replaced
  // is the trade it takes the place of, if any.
  checkLogTotals(txn, replaced = null) {
    const value = (t) => t.qty * t.unitPrice + t.fee;
    const totals = this.ledgerTotals();
    let after = txn.side === 'buy' ? totals.spent : totals.proceeds;
    if (replaced && replaced.side === txn.side) after -= value(replaced);
    after += value(txn);
    if (!(value(txn) <= MAX_AMOUNT && after <= MAX_AMOUNT)) {
      throw new ValidationError(
        `This trade would bring the log's total ${txn.side === 'buy' ? 'spending' : 'proceeds'} to ` +
          `${plainNumber(after)}, above the limit of ${plainNumber(MAX_AMOUNT)}.`,
      );
    }
  }

  // A change of the log moves no price, recipe or plan, so the crafts stay;
  // what is held follows it, and the shopping list with it.
  tradeTables(prev, next) {
    return lazyTables(next, this.tablesOf(prev));
  }

  // The live workspace after a change of the log: what is held follows trades.
  afterTrade(ws, changes = {}) {
    return { ...ws, ...changes, holdings: this.db.heldList() };
  }

  tradeWords(t) {
    const item = this.ws.items.find((i) => i.id === t.item);
    return `the ${t.side === 'buy' ? 'purchase' : 'sale'} of ${plainNumber(t.qty)} ${item ? item.name : t.item}`;
  }

  addTransaction(input, origin) {
    const txn = workspace.readNewTransaction(this.ws, input);
    if (this.txnTotal >= workspace.LIMITS.transactions) {
      throw new ValidationError(`The log is full (${plainNumber(workspace.LIMITS.transactions)} transactions).`);
    }
    this.checkLogTotals(txn);
    const id = this.ws.nextTransactionId;
    const prev = this.ws;
    let tables;
    return this.commit({
      write: () => {
        // A trade dated on or after its item's last one only adds to the item's sums.
        const appended = this.db.ledgerCurrent() && txn.date >= this.db.lastTradeDate(txn.item);
        this.db.insertTransaction({ id, ...txn });
        if (appended) {
          const sums = this.db.ledgerItem(txn.item) || newSums();
          this.db.keepLedgerItem(txn.item, applyTrade(sums, txn.side, txn.qty, txn.unitPrice, txn.fee));
        }
        const next = this.afterTrade(prev, { nextTransactionId: id + 1 });
        this.db.writeChanges(prev, { ...next, holdings: prev.holdings });
        tables = this.tradeTables(prev, next);
        return next;
      },
      answer: (next, after) => ({
        message: `${txn.side === 'buy' ? 'Purchase' : 'Sale'} recorded.`,
        id,
        overview: this.overviewOf(next, origin, { ...after, tables }),
      }),
      total: this.txnTotal + 1,
      tables: () => tables,
      // The id is not given back: ids are never reused.
      undo: { label: `recording ${this.tradeWords(txn)}`, ops: () => ({ log: { remove: [id], restore: [] } }) },
    });
  }

  // The stored trade an edit or removal names, or a refusal.
  storedTrade(input) {
    const id = input !== null && typeof input === 'object' ? input.id : undefined;
    const row = Number.isSafeInteger(id) ? this.db.transactionRow(id) : null;
    if (!row) throw new ValidationError(`Unknown transaction "${shown(id)}".`);
    return row;
  }

  editTransaction(input, origin) {
    const old = this.storedTrade(input);
    const txn = workspace.readNewTransaction(this.ws, input);
    this.checkLogTotals(txn, { ...old, unitPrice: old.unit_price_cents / 100, fee: old.fee_cents / 100 });
    const prev = this.ws;
    let tables;
    return this.commit({
      write: () => {
        this.db.updateTransaction(old.id, txn);
        const next = this.afterTrade(prev);
        tables = this.tradeTables(prev, next);
        return next;
      },
      answer: (next, after) => ({ message: 'Transaction saved.', overview: this.overviewOf(next, origin, { ...after, tables }) }),
      tables: () => tables,
      undo: { label: `editing ${this.tradeWords(old)}`, ops: () => ({ log: { remove: [old.id], restore: [old] } }) },
    });
  }

  removeTransaction(input, origin) {
    const old = this.storedTrade(input);
    const prev = this.ws;
    let tables;
    return this.commit({
      write: () => {
        this.db.deleteTransaction(old.id);
        const next = this.afterTrade(prev);
        tables = this.tradeTables(prev, next);
        return next;
      },
      answer: (next, after) => ({ message: 'Transaction deleted.', overview: this.overviewOf(next, origin, { ...after, tables }) }),
      total: this.txnTotal - 1,
      tables: () => tables,
      undo: { label: `deleting ${this.tradeWords(old)}`, ops: () => ({ log: { remove: [], restore: [old] } }) },
    });
  }

  /** Puts back what the last change replaced; it can then not be undone again. */
  undo(origin) {
    let label;
    let log;
    return this.commit({
      write: () => {
        ({ label, log } = undo.undoLast(this.db));
        return this.db.loadWorkspace();
      },
      answer: (next, after) => ({ message: `Undid ${label}.`, overview: this.overviewOf(next, origin, after) }),
      total: () => this.txnTotal - log.remove.length + log.restore.length,
    });
  }

  /** True when the workspace holds anything besides the untouched sample. */
  hasOwnData() {
    const count = this.txnTotal;
    if (workspace.isEmptyWorkspace(this.ws, count)) return false;
    const sample = sampleWorkspace();
    if (count !== sample.transactions.length) return true;
    const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
    const mine = this.ws;
    return !(
      same(mine.items, sample.items) &&
      same(mine.recipes, sample.recipes) &&
      same(mine.plan, sample.plan) &&
      same(mine.holdings, sample.holdings.filter((h) => h.qty > 0)) &&
      same([...this.db.transactionsByDate()], sample.transactions)
    );
  }

  /** First-run choice: "sample" or "empty". A workspace with the user's own
   *  data in it is copied to a backup file before it is replaced. */
  setup(input, origin) {
    const choice = input && input.start;
    if (choice !== 'sample' && choice !== 'empty') {
      throw new ValidationError('Choose "sample" or "empty" to start with.');
    }
    const fresh = choice === 'sample' ? sampleWorkspace() : workspace.emptyWorkspace();
    let backup = null;
    if (this.hasOwnData()) {
      try {
        backup = this.store.backup(this.ws, this.db.transactionsByDate());
      } catch (err) {
        this.log(`backup failed: ${err.message}`);
        throw new SaveError(err);
      }
    }
    // Profit settings are the user's preferences, not workspace data: they stay.
    const next = { ...withoutLog(fresh), pricing: this.ws.pricing };
    const start = choice === 'sample' ? 'Started with the sample catalogue.' : 'Started with an empty workspace.';
    return this.commit({
      write: () => {
        this.db.replaceAll(next, fresh.transactions);
        return this.db.loadWorkspace();
      },
      answer: (ws, after) => ({
        message: backup ? `${start} Your previous workspace was kept as state/${backup}.` : start,
        backup,
        overview: this.overviewOf(ws, origin, after),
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

  /** Backups and set-aside files the Settings page offers to restore. */
  keptFiles() {
    return { files: this.store.keptFiles() };
  }

  /**
   * Restores a listed backup or set-aside file: a database by copy once the
   * copy has been checked, a JSON workspace through the import that reads
   * workspace.json. The workspace as it is is backed up first.
   */
  restore(input, origin) {
    const name = input !== null && typeof input === 'object' ? input.name : undefined;
    const kept = this.store.keptFile(name);
    const ws = kept.format === 'json' ? this.store.readKeptJson(kept.name) : null;
    const copy = ws ? null : this.store.checkedCopy(kept.name);
    let backup;
    try {
      backup = this.store.snapshot();
    } catch (err) {
      if (copy) fs.rmSync(copy, { force: true });
      this.log(`backup before a restore failed: ${err.message}`);
      throw new SaveError(err);
    }
    const message = `Restored state/${kept.name}. The workspace as it was is kept as state/${backup}.`;
    const way = { label: `restoring ${kept.name}`, refusal: `restore state/${backup} from Settings instead.` };
    if (ws) {
      return this.commit({
        write: () => {
          this.db.replaceAll(withoutLog(ws), ws.transactions);
          return this.db.loadWorkspace();
        },
        answer: (next, after) => ({ message, backup, overview: this.overviewOf(next, origin, after) }),
          total: ws.transactions.length,
        undo: way,
      });
    }
    try {
      this.changes += 1;
      this.db = this.store.replaceDatabase(copy);
      this.ws = this.db.loadWorkspace();
      this.tables = null;
      this.txnTotal = this.db.transactionCount();
      this.db.transaction(() => {
        undo.refuse(this.db, way.label, way.refusal);
        this.db.setSetting('saved_at', new Date().toISOString());
      });
    } catch (err) {
      this.db = this.store.db; // the workspace as it was, reopened
      this.log(`restoring ${kept.name} failed: ${err.message}`);
      throw new SaveError(err);
    }
    return { message, backup, overview: this.overview(origin) };
  }

  /** Closes the database: every change is on disk and the WAL folded in. */
  close() {
    if (this.checker) this.checker.stop();
    if (this.ledgerBuilder) {
      this.ledgerBuilder.stop();
      this.settleLedgerBuilt();
    }
    this.checker = null;
    this.ledgerBuilder = null;
    this.store.close();
  }

  /**
   * Checks the pages opening left unchecked, in a worker. Damage found is
   * logged, shown on the page, and makes the next start check the whole file
   * (and keep it aside if it is still damaged); nothing is changed now.
   * done(problems) is for whoever waits on it (tests).
   */
  checkInBackground(done = () => {}) {
    if (this.fullyChecked || this.checker) return;
    this.checker = checkInBackground(this.store.dbFile, (problems, err) => {
      this.checker = null;
      if (err) {
        this.log(`the background check of the workspace database could not run: ${err.message}`);
      } else if (problems.length) {
        this.log(`the workspace database is damaged: ${problems[0]}`);
        try {
          this.store.markForRecheck();
        } catch (markErr) {
          this.log(`could not ask the next start to check the database again: ${markErr.message}`);
        }
        this.notices.push({
          id: 'workspace-damaged',
          level: 'warning',
          title: 'Your workspace database reports damage.',
          text:
            `The check found: ${String(problems[0]).slice(0, 120)}. Tessarine keeps working with the file as it is; ` +
            'export what you need now. The next start checks the whole file and, if the damage is still there, ' +
            'keeps it aside unchanged and says so.',
        });
      }
      done(problems || null);
    });
  }

  /** The Returns tab whole: every item's row by name, the totals and what is held. */
  returns() {
    return { method: 'average cost', rows: [...this.returnsRows()], totals: this.returnsTotals(), holdings: this.heldStock() };
  }

  *returnsRows() {
    this.ensureLedger();
    for (const rows of this.db.ledgerChunks()) yield* rows.map((row) => returnsRow(row.item, row.name, row));
  }

  returnsTotals() {
    return returnsTotals(this.ledgerTotals());
  }

  // What is held, valued at today's prices against the returns' average cost.
  heldStock() {
    this.ensureLedger();
    return heldStock(this.db.heldWithCost());
  }

  exportCsv(kind) {
    return exportCsv(
      {
        ws: this.ws,
        tables: this.tablesOf(this.ws),
        transactionChunks: () => this.db.transactionChunks(),
        returnsRows: () => this.returnsRows(),
        latestPrice: (item, side) => this.db.latestPrice(item, side),
      },
      kind,
    );
  }

  // What the shell last wrote about the window. Shown as information only.
  windowStatus(origin) {
    try {
      const file = path.join(this.store.dir, STATUS_FILE);
      if (fs.statSync(file).size > 4096) return null;
      const data = JSON.parse(fs.readFileSync(file, 'utf8'));
      if (data && data.event === 'window-loaded' && data.origin === origin && Number.isSafeInteger(data.pid)) {
        return { connected: true, pid: data.pid };
      }
    } catch {
      // missing or being rewritten: nothing to show
    }
    return null;
  }

  /** What the first-run page needs: notices and counts. */
  summary() {
    return { notices: this.notices, itemCount: this.ws.items.length, transactionCount: this.txnTotal };
  }

  /** An item's price history, buy and sell apart, with when its price last changed. */
  priceHistory(id) {
    const item = this.ws.items.find((i) => i.id === id);
    if (!item) throw new ValidationError(`Unknown item "${shown(id)}".`);
    const buy = this.db.priceHistory(id, 'buy');
    const sell = this.db.priceHistory(id, 'sell');
    const times = [buy.points.at(-1), sell.points.at(-1)].filter(Boolean).map((p) => p[0]);
    return { item: id, name: item.name, price: item.price, buy, sell, updated: times.sort().pop() ?? null };
  }

  overview(origin) {
    return this.overviewOf(this.ws, origin, { total: this.txnTotal });
  }

  // What the page shows whichever tab is open: counts, one line about the
  // crafts, the planned recipes (at most LIMITS.planEntries) and the change
  // that can be undone. Its size does not grow with the catalogue or the
  // log; the tabs fetch their rows.
  overviewOf(ws, origin, { total, tables = this.tablesOf(ws) }) {
    const items = itemMap(ws);
    return {
      counts: { items: ws.items.length, recipes: ws.recipes.length, transactions: total },
      crafts: summaryOf(tables),
      plan: { entries: ws.plan.entries.map((e) => ({ ...e, name: items.get(e.recipe).name })) },
      notices: this.notices,
      references: siteLinks(this.hosts),
      window: this.windowStatus(origin),
      savedAt: this.savedAt,
      pricing: ws.pricing,
      undo: undo.pending(this.db),
      empty: workspace.isEmptyWorkspace(ws, total),
    };
  }

  /**
   * The Craft plan tab: the plan, and the shopping list and steps it needs,
   * each shopping row with all of its item held (heldQty). What is held is
   * a list of its own (holdingsPage).
   */
  planTab() {
    const ws = this.ws;
    const items = itemMap(ws);
    const held = new Map(ws.holdings.map((h) => [h.item, h.qty]));
    const shopping = this.tablesOf(ws).shopping;
    return {
      plan: {
        entries: ws.plan.entries.map((e) => ({ ...e, name: items.get(e.recipe).name })),
        craftIntermediates: ws.plan.craftIntermediates,
      },
      shopping: { ...shopping, rows: shopping.rows.map((r) => ({ ...r, heldQty: held.get(r.item) || 0 })) },
    };
  }

  /**
   * A page of what is held, or sold beyond what was held, by name: what is
   * held, how much of it the log accounts for, the hand-set correction, and
   * how many more the log sold than was held.
   */
  holdingsPage(params) {
    const query = readListQuery(params, LISTS.held);
    const rows = this.db.heldWithCost().map(({ item, name, correction, traded }) => ({
      item,
      name,
      qty: Math.max(0, correction + traded),
      traded,
      correction,
      oversold: Math.max(0, -(correction + traded)),
    }));
    return pageOf(matching(rows, query), query, byText('name'));
  }

  /** A page of what is held valued at today's prices, with the totals over all of it. */
  heldStockPage(params) {
    const query = readListQuery(params, LISTS.held);
    const all = this.heldStock();
    return { ...pageOf(matching(all.rows, query), query, byText('name')), method: all.method, totals: all.totals };
  }

  /** A page of the Crafts table: computed rows of the live workspace, filtered and sorted. */
  craftsPage(params) {
    const query = readListQuery(params, LISTS.crafts);
    const { q, item, only } = query.filters;
    const rows = this.tablesOf(this.ws).crafts.filter(
      (r) =>
        (!q || r.name.toLowerCase().includes(q)) &&
        (!item || r.recipe === item || r.ingredients.some((ing) => ing.item === item)) &&
        (!only || (only === 'profitable' ? r.margin > 0 : r.margin < 0)),
    );
    const page = pageOf(rows, query, compareBy(query.sort));
    page.rows = page.rows.map((r) => ({ ...r, links: itemLinks(this.hosts, { id: r.recipe, name: r.name }) }));
    return page;
  }

  /** A page of the catalogue (the Prices tab), filtered and sorted in the database. */
  itemsPage(params) {
    const query = readListQuery(params, LISTS.items);
    let { total, rows } = this.db.itemList(query, PAGE_SIZE, (query.page - 1) * PAGE_SIZE);
    const { page } = pageWithin(query.page, total);
    if (page !== query.page) ({ rows } = this.db.itemList(query, PAGE_SIZE, (page - 1) * PAGE_SIZE));
    rows = rows.map((item) => ({ ...item, links: itemLinks(this.hosts, item) }));
    return { page, pageSize: PAGE_SIZE, total, rows };
  }

  /** Items for a type-ahead picker: names holding the text, those starting with it first. */
  findItems(params) {
    const query = readListQuery(params, { sorts: ['name'], sort: 'name', dir: 'asc', filters: ['q'] });
    const craftedOnly = params.get('crafted') === '1';
    return { rows: this.db.findItems(query.filters.q || '', FIND_LIMIT, craftedOnly) };
  }

  /**
   * A page of the log, filtered and sorted in the database (newest first unless asked otherwise).
   * A page asked for beside a row it shows (Older, Newer) is read from that row on; it stands for
   * the page number asked only when it is as full as that page would be. Otherwise (the row is
   * gone, the log changed) the page is read by its position, as when no row is named.
   */
  transactionsPage(params) {
    const query = readListQuery(params, LISTS.transactions);
    if (query.cursor) {
      const { after, before } = query.cursor;
      const near = this.db.transactionsBeside(query, after ?? before, before !== undefined, PAGE_SIZE, this.txnTotal);
      const length = near && pageLength(query.page, near.total);
      if (near && length > 0 && near.rows.length === length) return { page: query.page, pageSize: PAGE_SIZE, ...near };
    }
    let { total, rows } = this.db.transactionList(query, PAGE_SIZE, (query.page - 1) * PAGE_SIZE, this.txnTotal);
    const { page } = pageWithin(query.page, total);
    if (page !== query.page) ({ rows } = this.db.transactionList(query, PAGE_SIZE, (page - 1) * PAGE_SIZE, this.txnTotal));
    return { page, pageSize: PAGE_SIZE, total, rows };
  }

  /** A page of the Returns table, sorted and filtered in the database, with the totals over every item. */
  returnsPage(params) {
    const query = readListQuery(params, LISTS.returns);
    this.ensureLedger();
    let { total, rows } = this.db.returnsList(query, PAGE_SIZE, (query.page - 1) * PAGE_SIZE);
    const { page } = pageWithin(query.page, total);
    if (page !== query.page) ({ rows } = this.db.returnsList(query, PAGE_SIZE, (page - 1) * PAGE_SIZE));
    return {
      page,
      pageSize: PAGE_SIZE,
      total,
      rows: rows.map((row) => returnsRow(row.item, row.name, row)),
      method: 'average cost',
      totals: returnsTotals(this.db.ledgerTotals()),
    };
  }
}

module.exports = { WorkspaceService, SaveError };
