'use strict';
// Owns the live workspace: opens the store at start, applies changes and
// builds what the page shows. A change is one database transaction that
// also builds the change's answer: if anything fails before the commit,
// nothing of it is kept, in the database or in memory.

const fs = require('node:fs');
const path = require('node:path');
const workspace = require('./workspace.cjs');
const { sampleWorkspace } = require('./sample.cjs');
const { byName, itemKinds, profitability, shoppingList, Ledger, returns, amountProblems } = require('./calc.cjs');
const { itemLinks, siteLinks } = require('./hosts.cjs');
const { exportCsv } = require('./exports.cjs');
const { ValidationError, MAX_AMOUNT, plainNumber, shown } = require('./validate.cjs');

const STATUS_FILE = 'desktop-status.json';
const PAGE_SIZE = 100;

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
  'recipes/add': workspace.addRecipe,
  'recipes/remove': workspace.removeRecipe,
  plan: workspace.setPlan,
  holdings: workspace.setHoldings,
};

// The in-memory part of a workspace: everything but the transaction log.
function withoutLog(ws) {
  const { transactions: _log, version: _version, ...rest } = ws;
  return rest;
}

class WorkspaceService {
  constructor({ store, hosts, log = () => {} }) {
    this.store = store;
    this.hosts = hosts;
    this.log = log;
    this.db = null;
    this.ws = null;
    this.notices = [];
    this.ledger = null; // running sums of the log for the Returns tab, built when first needed
  }

  start() {
    const opened = this.store.open();
    this.db = opened.db;
    if (opened.firstRun) this.log('no saved workspace yet; starting from the sample catalogue');
    this.ws = this.db.loadWorkspace();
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
    return [...Object.keys(CHANGES), 'transactions/add', 'transactions/remove'];
  }

  get savedAt() {
    return this.db.setting('saved_at');
  }

  // Runs write() and answer(tables) in one transaction and makes `next` the
  // live workspace once it has committed. ledgerAfter() gives the ledger of
  // the log as written (it runs inside the transaction); without it the log
  // did not change.
  commit(next, write, answer, ledgerAfter = () => this.ledger) {
    let result;
    let ledger;
    try {
      result = this.db.transaction(() => {
        write();
        this.db.setSetting('saved_at', new Date().toISOString());
        ledger = ledgerAfter();
        return answer(ledger);
      });
    } catch (err) {
      if (err instanceof ValidationError) throw err;
      this.log(`change failed and was rolled back: ${err.message}`);
      throw new SaveError(err);
    }
    this.ws = next;
    this.ledger = ledger;
    return result;
  }

  ledgerNow() {
    if (!this.ledger) this.ledger = Ledger.read(this.db);
    return this.ledger;
  }

  /** Runs a named change; returns { message, ...extra, view } or throws. */
  apply(changeName, input, origin) {
    if (changeName === 'transactions/add') return this.addTransaction(input, origin);
    if (changeName === 'transactions/remove') return this.removeTransaction(input, origin);
    const context = { transactionCount: (item) => this.db.transactionCount(item) };
    const { workspace: next, ...rest } = CHANGES[changeName](this.ws, input, context);
    const tables = { crafts: profitability(next), shopping: shoppingList(next) };
    const problems = amountProblems(next, tables.crafts, tables.shopping);
    if (problems.length) throw new ValidationError(problems);
    const prev = this.ws;
    return this.commit(
      next,
      () => this.db.writeChanges(prev, next),
      () => ({ ...rest, view: this.viewOf(next, origin, tables) }),
    );
  }

  addTransaction(input, origin) {
    const txn = workspace.readNewTransaction(this.ws, input);
    const count = this.db.transactionCount();
    if (count >= workspace.LIMITS.transactions) {
      throw new ValidationError(`The log is full (${plainNumber(workspace.LIMITS.transactions)} transactions).`);
    }
    // Sums over the whole log must stay exact to the cent too.
    const value = txn.qty * txn.unitPrice + txn.fee;
    const totals = this.returns().totals;
    const after = txn.side === 'buy' ? totals.spent + value : totals.proceeds + value;
    if (!(value <= MAX_AMOUNT && after <= MAX_AMOUNT)) {
      throw new ValidationError(
        `This trade would bring the log's total ${txn.side === 'buy' ? 'spending' : 'proceeds'} to ` +
          `${plainNumber(after)}, above the limit of ${plainNumber(MAX_AMOUNT)}.`,
      );
    }
    const id = this.ws.nextTransactionId;
    const prev = this.ws;
    const next = { ...prev, nextTransactionId: id + 1 };
    const ledger = this.ledgerNow();
    return this.commit(
      next,
      () => {
        this.db.insertTransaction({ id, ...txn });
        this.db.writeChanges(prev, next);
      },
      (after) => ({
        message: `${txn.side === 'buy' ? 'Purchase' : 'Sale'} recorded.`,
        id,
        view: this.viewOf(next, origin, { ledger: after }),
      }),
      // A trade dated on or after the last one only adds to the running sums.
      () => (ledger.takes(txn.date) ? ledger.copy().add({ id, ...txn }) : Ledger.read(this.db)),
    );
  }

  removeTransaction(input, origin) {
    const id = input !== null && typeof input === 'object' ? input.id : undefined;
    if (!Number.isSafeInteger(id)) throw new ValidationError(`Unknown transaction "${shown(id)}".`);
    return this.commit(
      this.ws,
      () => {
        if (!this.db.deleteTransaction(id)) throw new ValidationError(`Unknown transaction "${shown(id)}".`);
      },
      (after) => ({ message: 'Transaction deleted.', view: this.viewOf(this.ws, origin, { ledger: after }) }),
      () => Ledger.read(this.db),
    );
  }

  /** True when the workspace holds anything besides the untouched sample. */
  hasOwnData() {
    const count = this.db.transactionCount();
    if (workspace.isEmptyWorkspace(this.ws, count)) return false;
    const sample = sampleWorkspace();
    if (count !== sample.transactions.length) return true;
    const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
    const mine = this.ws;
    return !(
      same(mine.items, sample.items) &&
      same(mine.recipes, sample.recipes) &&
      same(mine.plan, sample.plan) &&
      same(mine.holdings, sample.holdings) &&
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
    const next = withoutLog(fresh);
    const start = choice === 'sample' ? 'Started with the sample catalogue.' : 'Started with an empty workspace.';
    return this.commit(
      next,
      () => this.db.replaceAll(next, fresh.transactions),
      (after) => ({
        message: backup ? `${start} Your previous workspace was kept as state/${backup}.` : start,
        backup,
        view: this.viewOf(next, origin, { ledger: after }),
      }),
      () => Ledger.read(this.db),
    );
  }

  /** Closes the database: every change is on disk and the WAL folded in. */
  close() {
    this.store.close();
  }

  returns() {
    return returns(this.ws, this.ledgerNow());
  }

  exportCsv(kind) {
    return exportCsv(
      { ws: this.ws, transactionsByDate: () => this.db.transactionsByDate(), returns: () => this.returns() },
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

  /** What the page needs before it has fetched anything: notices and counts. */
  summary() {
    return { notices: this.notices, itemCount: this.ws.items.length, transactionCount: this.db.transactionCount() };
  }

  /** One page of the log (1 = newest), with the total count. */
  transactionsPage(rawPage) {
    const total = this.db.transactionCount();
    const pages = Math.max(1, Math.ceil(total / PAGE_SIZE));
    const asked = Number(rawPage);
    const page = Number.isSafeInteger(asked) && asked >= 1 ? Math.min(asked, pages) : 1;
    return { page, pageSize: PAGE_SIZE, total, rows: this.db.transactionPage(PAGE_SIZE, (page - 1) * PAGE_SIZE) };
  }

  view(origin) {
    return this.viewOf(this.ws, origin);
  }

  // Tables already computed for this workspace can be handed in. Returns
  // come only with a ledger (after a change of the log); otherwise the page
  // asks for them (returns()) when it shows them, as they cost a pass over
  // the whole log after a start.
  viewOf(ws, origin, { crafts = profitability(ws), shopping = shoppingList(ws), ledger = null } = {}) {
    const kinds = itemKinds(ws);
    const items = ws.items
      .map((item) => ({ ...item, kind: kinds.get(item.id), links: itemLinks(this.hosts, item) }))
      .sort(byName);
    const log = this.transactionsPage(1);
    return {
      items,
      recipes: ws.recipes,
      plan: ws.plan,
      holdings: ws.holdings,
      transactions: log.rows,
      transactionPage: { page: log.page, pageSize: log.pageSize, total: log.total },
      crafts,
      shopping,
      returns: ledger ? returns(ws, ledger) : null,
      notices: this.notices,
      references: siteLinks(this.hosts),
      window: this.windowStatus(origin),
      savedAt: this.savedAt,
      empty: workspace.isEmptyWorkspace(ws, log.total),
    };
  }
}

module.exports = { WorkspaceService, SaveError };
