'use strict';
// A workspace service started on a real database in a temporary folder,
// closed and removed when the test ends. `folder` holds `state/`; options
// go to the service (logLimit: a log that fills up after a few trades).
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Store } = require('../lib/backups/state-folder.cjs');
const { WorkspaceService } = require('../lib/engine.cjs');
const { DEFAULT_HOSTS } = require('../lib/catalogue/hosts.cjs');
const { returns, ledgerOf, heldStock, heldCostTotals } = require('../lib/returns/sums.cjs');
const { heldWithCost, keepLedger } = require('../lib/returns/ledger-rows.cjs');
const { ledgerFromLog } = require('../lib/returns/background.cjs');

function startedService(t, label, folder = fs.mkdtempSync(path.join(os.tmpdir(), `tessarine-${label}-`)), options = {}) {
  const state = path.join(folder, 'state');
  const service = new WorkspaceService({ store: new Store(state), hosts: DEFAULT_HOSTS, ...options });
  service.start();
  t.after(() => {
    service.close();
    fs.rmSync(folder, { recursive: true, force: true });
  });
  return Object.assign(service, { folder, state });
}

/**
 * The Returns tab worked out here from the service's whole log, without the
 * sums it keeps: what service.returns() must equal. Rows are compared by
 * item (the order is the lists' business).
 */
function returnsFromLog(service) {
  const log = [...service.db.transactionsByDate()];
  const whole = returns(service.ws, log);
  const sums = ledgerOf(log);
  const held = heldWithCost(service.db).map((row) => {
    const a = sums.get(row.item);
    return { ...row, stock: a ? a.stock : 0, stockCost: a ? a.stockCost : 0 };
  });
  const stockCost = [...sums.values()].reduce((sum, a) => sum + a.stockCost, 0);
  return byItem({ ...whole, totals: { ...whole.totals, ...heldCostTotals(held, stockCost) }, holdings: heldStock(held) });
}

/** A Returns answer with its rows in item order, for comparing. */
function byItem(answer) {
  const order = (rows) => [...rows].sort((a, b) => (a.item < b.item ? -1 : 1));
  return { ...answer, rows: order(answer.rows), holdings: { ...answer.holdings, rows: order(answer.holdings.rows) } };
}

// Everything the returns keep beside the log: each item's sums, its days, every day's totals and
// what each craft's inputs cost, as rows to compare.
function keptLedger(db) {
  const all = (sql) => db.db.prepare(sql).all().map((row) => ({ ...row }));
  return {
    items: all('SELECT * FROM ledger_items ORDER BY item'),
    days: all('SELECT * FROM ledger_days ORDER BY item, day'),
    dates: all('SELECT * FROM ledger_dates ORDER BY day'),
    crafts: all('SELECT id, cost_cents, short FROM crafts ORDER BY id'),
    inputs: all('SELECT craft, item, cost_cents, short FROM craft_inputs ORDER BY craft, item'),
  };
}

/**
 * What the service keeps beside its log, and the same worked out from the whole log in a
 * database of its own (a copy), so a test can hold one against the other.
 */
function ledgerAgainstLog(service) {
  service.returns(); // brings the kept sums up to date
  const kept = keptLedger(service.db);
  const copy = path.join(service.folder, `scratch-${process.hrtime.bigint()}.db`);
  service.db.db.exec(`VACUUM INTO '${copy}'`); // a path of the test's own making
  const { WorkspaceDb } = require('../lib/store/rows.cjs');
  const scratch = new WorkspaceDb(copy);
  try {
    scratch.transaction(() => keepLedger(scratch, ledgerFromLog(scratch.db)));
    return { kept, fromLog: keptLedger(scratch) };
  } finally {
    scratch.close();
    fs.rmSync(copy, { force: true });
  }
}

module.exports = { startedService, returnsFromLog, byItem, ledgerAgainstLog };
