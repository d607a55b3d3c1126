'use strict';
// The workspace database: one SQLite file, state/workspace.db. The schema is
// described in engine/README.md; PRAGMA user_version holds the number of
// migrations applied. Money is stored as integer cents and crafting time as
// hundredths of a minute, so no amount is ever rounded by the store.
// Every statement is prepared with bound parameters.

const fs = require('node:fs');
const { DatabaseSync } = require('./sqlite.cjs');
const { DEFAULT_PRICING } = require('./workspace.cjs');
const { MAX_AMOUNT } = require('./validate.cjs');
const { FLOW_CENTS, TXN_ORDER, countStatement, offsetStatement, keyStatement, besideStatement } = require('./logpage.cjs');

const MIGRATIONS = [
  // 1: the first schema
  `CREATE TABLE items (
     id TEXT PRIMARY KEY,
     name TEXT NOT NULL,
     name_key TEXT NOT NULL UNIQUE,           -- lower-case name: names are unique regardless of case
     price_cents INTEGER NOT NULL CHECK (price_cents >= 0)
   ) STRICT;
   CREATE TABLE recipes (
     output TEXT PRIMARY KEY REFERENCES items (id),
     yield INTEGER NOT NULL CHECK (yield > 0),
     minutes_x100 INTEGER NOT NULL CHECK (minutes_x100 > 0)
   ) STRICT;
   CREATE TABLE ingredients (
     recipe TEXT NOT NULL REFERENCES recipes (output) ON DELETE CASCADE,
     position INTEGER NOT NULL,
     item TEXT NOT NULL REFERENCES items (id),
     qty INTEGER NOT NULL CHECK (qty > 0),
     PRIMARY KEY (recipe, item)
   ) STRICT;
   CREATE INDEX ingredients_by_item ON ingredients (item);
   CREATE TABLE plan_entries (
     recipe TEXT PRIMARY KEY REFERENCES recipes (output) ON DELETE CASCADE,
     position INTEGER NOT NULL,
     qty INTEGER NOT NULL CHECK (qty > 0)
   ) STRICT;
   CREATE TABLE holdings (
     item TEXT PRIMARY KEY REFERENCES items (id) ON DELETE CASCADE,
     qty INTEGER NOT NULL CHECK (qty > 0)
   ) STRICT;
   CREATE TABLE transactions (
     id INTEGER PRIMARY KEY,
     date TEXT NOT NULL,                      -- YYYY-MM-DD
     side TEXT NOT NULL CHECK (side IN ('buy', 'sell')),
     item TEXT NOT NULL REFERENCES items (id),
     qty INTEGER NOT NULL CHECK (qty > 0),
     unit_price_cents INTEGER NOT NULL CHECK (unit_price_cents >= 0),
     fee_cents INTEGER NOT NULL CHECK (fee_cents >= 0)
   ) STRICT;
   CREATE INDEX transactions_by_date ON transactions (date, id);
   CREATE INDEX transactions_by_item ON transactions (item);
   CREATE TABLE settings (
     key TEXT PRIMARY KEY,                    -- created, saved_at, craft_intermediates, next_transaction_id
     value TEXT NOT NULL
   ) STRICT;`,
  // 2: price history. Every price an item had, with when it was set and on
  // which side of the market (what one pays: buy; what one is paid: sell).
  // Items that exist already get one buy row at their current price, timed
  // at the last save: the price was set then or earlier.
  `CREATE TABLE price_history (
     id INTEGER PRIMARY KEY,
     item TEXT NOT NULL REFERENCES items (id) ON DELETE CASCADE ON UPDATE CASCADE,
     at TEXT NOT NULL,                        -- UTC, YYYY-MM-DDTHH:MM:SSZ
     side TEXT NOT NULL CHECK (side IN ('buy', 'sell')),
     price_cents INTEGER NOT NULL CHECK (price_cents >= 0)
   ) STRICT;
   CREATE INDEX price_history_by_item ON price_history (item, side, at, id);
   INSERT INTO price_history (item, at, side, price_cents)
     SELECT id,
            COALESCE(strftime('%Y-%m-%dT%H:%M:%SZ', (SELECT value FROM settings WHERE key = 'saved_at')),
                     strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
            'buy', price_cents
       FROM items ORDER BY rowid;`,
  // 3: holdings follow the trade log, and the last change can be undone.
  // A holding was a quantity typed by hand; it becomes a correction on top of
  // what the log bought and sold, chosen so that every item shows the same
  // quantity held as before.
  `CREATE TABLE holdings_next (
     item TEXT PRIMARY KEY REFERENCES items (id) ON DELETE CASCADE,
     correction INTEGER NOT NULL DEFAULT 0,   -- held = max(0, correction + traded)
     traded INTEGER NOT NULL DEFAULT 0        -- bought minus sold in the log, kept by the triggers below
   ) STRICT;
   INSERT INTO holdings_next (item, correction, traded)
     SELECT i.id, coalesce(h.qty, 0) - coalesce(t.net, 0), coalesce(t.net, 0)
     FROM items i
     LEFT JOIN holdings h ON h.item = i.id
     LEFT JOIN (SELECT item, sum(CASE side WHEN 'buy' THEN qty ELSE -qty END) AS net
                FROM transactions GROUP BY item) t ON t.item = i.id
     WHERE h.item IS NOT NULL OR t.item IS NOT NULL
     ORDER BY h.rowid IS NULL, h.rowid, i.rowid;
   DROP TABLE holdings;
   ALTER TABLE holdings_next RENAME TO holdings;
   CREATE TRIGGER transactions_hold_insert AFTER INSERT ON transactions BEGIN
     INSERT INTO holdings (item, traded) VALUES (NEW.item, CASE NEW.side WHEN 'buy' THEN NEW.qty ELSE -NEW.qty END)
     ON CONFLICT (item) DO UPDATE SET traded = traded + excluded.traded;
   END;
   CREATE TRIGGER transactions_hold_delete AFTER DELETE ON transactions BEGIN
     UPDATE holdings SET traded = traded - CASE OLD.side WHEN 'buy' THEN OLD.qty ELSE -OLD.qty END WHERE item = OLD.item;
   END;
   CREATE TRIGGER transactions_hold_update AFTER UPDATE OF side, item, qty ON transactions BEGIN
     UPDATE holdings SET traded = traded - CASE OLD.side WHEN 'buy' THEN OLD.qty ELSE -OLD.qty END WHERE item = OLD.item;
     INSERT INTO holdings (item, traded) VALUES (NEW.item, CASE NEW.side WHEN 'buy' THEN NEW.qty ELSE -NEW.qty END)
     ON CONFLICT (item) DO UPDATE SET traded = traded + excluded.traded;
   END;
   CREATE TABLE undo_journal (
     slot INTEGER PRIMARY KEY CHECK (slot = 1),  -- one change can be undone: the last one
     label TEXT NOT NULL,
     refusal TEXT,                            -- why it cannot be undone, or NULL
     ops TEXT NOT NULL                        -- JSON: the rows as they were before it (lib/undo.cjs)
   ) STRICT;`,
  // 4: the log is read a page at a time in any column's order, so each order has an index
  // (one item's trades newest first, too)
  `DROP INDEX transactions_by_item;
   CREATE INDEX transactions_by_item ON transactions (item, date, id);
   CREATE INDEX transactions_by_side ON transactions (side, date, id);
   CREATE INDEX transactions_by_qty ON transactions (qty, id);
   CREATE INDEX transactions_by_price ON transactions (unit_price_cents, id);
   CREATE INDEX transactions_by_fee ON transactions (fee_cents, id);
   CREATE INDEX transactions_by_flow ON transactions (${FLOW_CENTS.replaceAll('t.', '')}, id);`,
  // 5: the Returns tab's running sums, kept with the log so a start need not read all of it.
  // Any change of the log marks them stale (the triggers; only while they are current, so a bulk
  // write pays one update); the engine rewrites them, and marks them current again, in the
  // transaction that changed the log. No 'ledger_current' row reads as stale.
  `CREATE TABLE ledger_items (
     item TEXT PRIMARY KEY REFERENCES items (id) ON DELETE CASCADE,
     bought INTEGER NOT NULL, spent REAL NOT NULL, sold INTEGER NOT NULL, proceeds REAL NOT NULL,
     cogs REAL NOT NULL, stock INTEGER NOT NULL, stock_cost REAL NOT NULL, uncovered INTEGER NOT NULL
   ) STRICT;
   CREATE TRIGGER ledger_stale_insert AFTER INSERT ON transactions
     WHEN EXISTS (SELECT 1 FROM settings WHERE key = 'ledger_current' AND value = '1') BEGIN
     UPDATE settings SET value = '0' WHERE key = 'ledger_current';
   END;
   CREATE TRIGGER ledger_stale_update AFTER UPDATE ON transactions
     WHEN EXISTS (SELECT 1 FROM settings WHERE key = 'ledger_current' AND value = '1') BEGIN
     UPDATE settings SET value = '0' WHERE key = 'ledger_current';
   END;
   CREATE TRIGGER ledger_stale_delete AFTER DELETE ON transactions
     WHEN EXISTS (SELECT 1 FROM settings WHERE key = 'ledger_current' AND value = '1') BEGIN
     UPDATE settings SET value = '0' WHERE key = 'ledger_current';
   END;`,
  // 6: an item's sums depend on its own trades only, so a change of the log marks the items it
  // touched (while the sums are current) and only those are worked out again, in the same
  // transaction, from the item index alone (it carries what the sums need); the totals are
  // sums over ledger_items. What is held is listed from its own index: a few rows among every
  // item ever traded.
  `DROP INDEX transactions_by_item;
   CREATE INDEX transactions_by_item ON transactions (item, date, id, side, qty, unit_price_cents, fee_cents);
   CREATE INDEX holdings_uneven ON holdings (item) WHERE correction + traded != 0;
   DROP TRIGGER ledger_stale_insert;
   DROP TRIGGER ledger_stale_update;
   DROP TRIGGER ledger_stale_delete;
   DELETE FROM settings WHERE key IN ('ledger_last_date', 'ledger_spent', 'ledger_proceeds');
   CREATE TABLE ledger_dirty (item TEXT PRIMARY KEY) STRICT, WITHOUT ROWID;
   CREATE TRIGGER ledger_dirty_insert AFTER INSERT ON transactions
     WHEN EXISTS (SELECT 1 FROM settings WHERE key = 'ledger_current' AND value = '1') BEGIN
     INSERT OR IGNORE INTO ledger_dirty (item) VALUES (NEW.item);
   END;
   CREATE TRIGGER ledger_dirty_update AFTER UPDATE ON transactions
     WHEN EXISTS (SELECT 1 FROM settings WHERE key = 'ledger_current' AND value = '1') BEGIN
     INSERT OR IGNORE INTO ledger_dirty (item) VALUES (OLD.item), (NEW.item);
   END;
   CREATE TRIGGER ledger_dirty_delete AFTER DELETE ON transactions
     WHEN EXISTS (SELECT 1 FROM settings WHERE key = 'ledger_current' AND value = '1') BEGIN
     INSERT OR IGNORE INTO ledger_dirty (item) VALUES (OLD.item);
   END;`,
];
const LEDGER_COLUMNS = ['bought', 'spent', 'sold', 'proceeds', 'cogs', 'stock', 'stock_cost', 'uncovered'];
const LEDGER_FIELDS = ['bought', 'spent', 'sold', 'proceeds', 'cogs', 'stock', 'stockCost', 'uncovered'];
const LEDGER_SELECT = LEDGER_COLUMNS.map((c, i) => (c === LEDGER_FIELDS[i] ? `l.${c}` : `l.${c} AS ${LEDGER_FIELDS[i]}`)).join(', ');

// Sort keys of the Returns tab and the ORDER BY each stands for. Ties go by
// name; a column that can be empty (no cost to compare with, nothing held)
// lists its empty rows last in either direction.
const REALISED = '(l.proceeds - l.cogs)';
const RETURNS_ORDER = {
  name: 'i.name_key {d}',
  bought: 'l.bought {d}, i.name_key',
  spent: 'l.spent {d}, i.name_key',
  sold: 'l.sold {d}, i.name_key',
  proceeds: 'l.proceeds {d}, i.name_key',
  costOfSold: 'l.cogs {d}, i.name_key',
  realised: `${REALISED} {d}, i.name_key`,
  // Empty as calc.ratioPercent leaves it: no cost, or a ratio beyond any meaning.
  roiPercent: `NOT (l.cogs > 0 AND abs(${REALISED} / l.cogs * 100) <= ${MAX_AMOUNT}), ${REALISED} / l.cogs {d}, i.name_key`,
  held: 'l.stock {d}, i.name_key',
  averageCost: 'l.stock <= 0, l.stock_cost / l.stock {d}, i.name_key',
};

const ITEM_KIND =
  "CASE WHEN NOT EXISTS (SELECT 1 FROM recipes r WHERE r.output = i.id) THEN 'raw' " +
  "WHEN EXISTS (SELECT 1 FROM ingredients g WHERE g.item = i.id) THEN 'intermediate' ELSE 'product' END";
const ITEM_ORDER = {
  name: 'i.name_key {d}',
  price: 'i.price_cents {d}, i.name_key',
  kind: 'kind {d}, i.name_key',
};
const DIRECTIONS = { asc: 'ASC', desc: 'DESC' };
const SCHEMA_VERSION = MIGRATIONS.length;
const CHUNK_ROWS = 5000;
// The newest points of one item's history that a chart is given, per side.
const HISTORY_POINTS = 2000;

/** A time as the history stores it: UTC to the second. */
function historyStamp(date = new Date()) {
  return `${date.toISOString().slice(0, 19)}Z`;
}

/** The database file cannot be used: corrupt, not a database, or newer than this engine. */
class UnusableDatabase extends Error {}

// Whether two item lists hold the same ids in the same places.
function samePlaces(a, b) {
  return a !== b && a.length === b.length && a.every((item, i) => item === b[i] || item.id === b[i].id);
}

// A WHERE clause built from fixed fragments, with the values bound.
function conditions() {
  const where = [];
  const params = [];
  return { where, params, add: (clause, value) => where.push(clause) && params.push(value) };
}

const toCents = (amount) => Math.round(amount * 100);
const fromCents = (cents) => cents / 100;

function txnRow(row) {
  return {
    id: row.id,
    date: row.date,
    side: row.side,
    item: row.item,
    qty: row.qty,
    unitPrice: fromCents(row.unit_price_cents),
    fee: fromCents(row.fee_cents),
  };
}

class WorkspaceDb {
  /**
   * Opens (creating if needed) and migrates; throws UnusableDatabase for a file it cannot use.
   * fullCheck: check every page of the file (PRAGMA quick_check); otherwise the log's table is
   * left out (see checkFile).
   */
  constructor(file, { fullCheck = true } = {}) {
    this.file = file;
    try {
      this.db = new DatabaseSync(file);
    } catch (err) {
      throw new UnusableDatabase(`it could not be opened (${err.message})`);
    }
    try {
      this.db.exec('PRAGMA busy_timeout = 5000');
      this.checkFile(fullCheck);
      // Checked before anything writes to the file: one we set aside stays as it was.
      const version = this.db.prepare('PRAGMA user_version').get().user_version;
      if (version > SCHEMA_VERSION) {
        throw new UnusableDatabase(`it was written by a newer version of Tessarine (schema ${version})`);
      }
      this.db.exec('PRAGMA journal_mode = WAL');
      // A commit is on disk before the change is answered as saved.
      this.db.exec('PRAGMA synchronous = FULL');
      this.db.exec('PRAGMA foreign_keys = ON');
      this.migrate();
    } catch (err) {
      this.db.close();
      if (err instanceof UnusableDatabase) throw err;
      throw new UnusableDatabase(`it is not a workspace database Tessarine can read (${err.message})`);
    }
    this.statements = new Map();
    this.prepareStatements();
  }

  // The whole check reads every page, so its time grows with the log. The
  // quick one reads everything but the transactions table and its indexes
  // (the bulk of a large file), checks the file is as long as its header
  // says, and walks the log's date index from both ends; the service runs
  // the whole check in the background after start (see integrity.cjs).
  checkFile(full) {
    const problems = [];
    const run = (sql) => {
      for (const row of this.db.prepare(sql).all()) if (row.quick_check !== 'ok') problems.push(row.quick_check);
    };
    if (full) {
      run('PRAGMA quick_check');
    } else {
      const { page_count: pages } = this.db.prepare('PRAGMA page_count').get();
      const { page_size: pageSize } = this.db.prepare('PRAGMA page_size').get();
      if (fs.statSync(this.file).size < pages * pageSize) problems.push('the file is shorter than its header says');
      const tables = this.db.prepare("SELECT name FROM sqlite_schema WHERE type = 'table' AND name <> 'transactions'").all();
      // Table names come from the file's own schema, quoted as identifiers.
      for (const { name } of tables) run(`PRAGMA quick_check("${name.replaceAll('"', '""')}")`);
      if (tables.length) {
        this.db.prepare('SELECT id FROM transactions ORDER BY date, id LIMIT 1').all();
        this.db.prepare('SELECT id FROM transactions ORDER BY date DESC, id DESC LIMIT 1').all();
      }
    }
    if (problems.length) throw new UnusableDatabase(`it is damaged (${String(problems[0]).slice(0, 120)})`);
  }

  migrate() {
    const version = this.db.prepare('PRAGMA user_version').get().user_version;
    for (let v = version; v < SCHEMA_VERSION; v += 1) {
      this.transaction(() => {
        this.db.exec(MIGRATIONS[v]);
        // user_version takes no bound parameter; v is our own loop counter.
        this.db.exec(`PRAGMA user_version = ${v + 1}`);
      });
    }
  }

  prepareStatements() {
    const p = (sql) => this.db.prepare(sql);
    this.sql = {
      getSetting: p('SELECT value FROM settings WHERE key = ?'),
      setSetting: p('INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value'),
      items: p('SELECT id, name, price_cents FROM items ORDER BY rowid'),
      recipes: p('SELECT output, yield, minutes_x100 FROM recipes ORDER BY rowid'),
      ingredients: p('SELECT recipe, item, qty FROM ingredients ORDER BY recipe, position'),
      plan: p('SELECT recipe, qty FROM plan_entries ORDER BY position'),
      // What is held: the correction plus what the log bought and sold, never below zero. The
      // != 0 term is what lets the index of items held or oversold (migration 6) answer.
      holdings: p(
        `SELECT h.item, h.correction + h.traded FROM holdings h CROSS JOIN items i ON i.id = h.item
         WHERE h.correction + h.traded != 0 AND h.correction + h.traded > 0 ORDER BY i.rowid`,
      ),
      holdingRows: p('SELECT h.item, h.correction, h.traded FROM holdings h JOIN items i ON i.id = h.item ORDER BY i.rowid'),
      holding: p('SELECT correction, traded FROM holdings WHERE item = ?'),
      upsertItem: p(
        `INSERT INTO items (id, name, name_key, price_cents) VALUES (?, ?, ?, ?)
         ON CONFLICT (id) DO UPDATE SET name = excluded.name, name_key = excluded.name_key, price_cents = excluded.price_cents`,
      ),
      deleteItem: p('DELETE FROM items WHERE id = ?'),
      insertRecipe: p('INSERT INTO recipes (output, yield, minutes_x100) VALUES (?, ?, ?)'),
      deleteRecipe: p('DELETE FROM recipes WHERE output = ?'),
      updateRecipe: p('UPDATE recipes SET yield = ?, minutes_x100 = ? WHERE output = ?'),
      clearIngredients: p('DELETE FROM ingredients WHERE recipe = ?'),
      // Undo puts a removed row back where it was: rowid keeps the order.
      restoreItem: p('INSERT INTO items (rowid, id, name, name_key, price_cents) VALUES (?, ?, ?, ?, ?)'),
      restoreRecipe: p('INSERT INTO recipes (rowid, output, yield, minutes_x100) VALUES (?, ?, ?, ?)'),
      insertIngredient: p('INSERT INTO ingredients (recipe, position, item, qty) VALUES (?, ?, ?, ?)'),
      clearPlan: p('DELETE FROM plan_entries'),
      insertPlan: p('INSERT INTO plan_entries (recipe, position, qty) VALUES (?, ?, ?)'),
      // Sets what is held now by choosing the correction; trades change it from there.
      setHeld: p(
        `INSERT INTO holdings (item, correction) VALUES (?, ?)
         ON CONFLICT (item) DO UPDATE SET correction = excluded.correction - traded`,
      ),
      setCorrection: p(
        'INSERT INTO holdings (item, correction) VALUES (?, ?) ON CONFLICT (item) DO UPDATE SET correction = excluded.correction',
      ),
      item: p('SELECT rowid, name, price_cents FROM items WHERE id = ?'),
      recipe: p('SELECT rowid, yield, minutes_x100 FROM recipes WHERE output = ?'),
      recipeIngredients: p('SELECT item, qty FROM ingredients WHERE recipe = ? ORDER BY position'),
      planRows: p('SELECT recipe, qty FROM plan_entries ORDER BY position'),
      txn: p('SELECT id, date, side, item, qty, unit_price_cents, fee_cents FROM transactions WHERE id = ?'),
      updateTxn: p(
        `UPDATE transactions SET date = ?, side = ?, item = ?, qty = ?, unit_price_cents = ?, fee_cents = ?
         WHERE id = ?`,
      ),
      undoEntry: p('SELECT label, refusal, ops FROM undo_journal WHERE slot = 1'),
      undoLabel: p('SELECT label, refusal FROM undo_journal WHERE slot = 1'),
      setUndo: p(
        `INSERT INTO undo_journal (slot, label, refusal, ops) VALUES (1, ?, ?, ?)
         ON CONFLICT (slot) DO UPDATE SET label = excluded.label, refusal = excluded.refusal, ops = excluded.ops`,
      ),
      clearUndo: p('DELETE FROM undo_journal'),
      deleteSetting: p('DELETE FROM settings WHERE key = ?'),
      lastHistoryId: p('SELECT coalesce(max(id), 0) AS id FROM price_history'),
      historyRowsOf: p('SELECT id, item, at, side, price_cents FROM price_history WHERE item = ? ORDER BY id'),
      deleteHistoryAfter: p('DELETE FROM price_history WHERE id > ?'),
      insertHistoryRow: p('INSERT INTO price_history (id, item, at, side, price_cents) VALUES (?, ?, ?, ?, ?)'),
      insertTxn: p(
        `INSERT INTO transactions (id, date, side, item, qty, unit_price_cents, fee_cents)
         VALUES (?, ?, ?, ?, ?, ?, ?)`,
      ),
      deleteTxn: p('DELETE FROM transactions WHERE id = ?'),
      countTxns: p('SELECT count(*) AS n FROM transactions'),
      countTxnsOf: p('SELECT count(*) AS n FROM transactions WHERE item = ?'),
      // The log is read in chunks, so no reader holds all of it at once.
      txnsAfter: p(
        `SELECT id, date, side, item, qty, unit_price_cents, fee_cents FROM transactions
         WHERE (date, id) > (?, ?) ORDER BY date, id LIMIT ${CHUNK_ROWS}`,
      ),
      // The same order without the dates: making a string of every date costs more than the rest of the row.
      insertHistory: p('INSERT INTO price_history (item, at, side, price_cents) VALUES (?, ?, ?, ?)'),
      // Newest first, so the limit keeps the latest points; the reader turns them round.
      historyOf: p(
        `SELECT at, price_cents FROM price_history WHERE item = ? AND side = ?
         ORDER BY at DESC, id DESC LIMIT ${HISTORY_POINTS}`,
      ),
      hasPoint: p('SELECT 1 AS found FROM price_history WHERE item = ? AND side = ? AND at = ? AND price_cents = ? LIMIT 1'),
      historyCount: p('SELECT count(*) AS n FROM price_history WHERE item = ? AND side = ?'),
      latestPrice: p(
        'SELECT at, price_cents FROM price_history WHERE item = ? AND side = ? ORDER BY at DESC, id DESC LIMIT 1',
      ),
      txnPage: p(
        `SELECT t.*, i.name FROM transactions t JOIN items i ON i.id = t.item
         ORDER BY t.date DESC, t.id DESC LIMIT ? OFFSET ?`,
      ),
    };
    // Rows as arrays: node:sqlite builds objects several times more slowly.
    for (const name of ['items', 'recipes', 'ingredients', 'plan', 'holdings', 'holdingRows', 'txnsAfter', 'historyOf']) {
      this.sql[name].setReturnArrays(true);
    }
  }

  /** Runs fn inside one transaction: all of it is kept, or none of it. */
  transaction(fn) {
    this.db.exec('BEGIN IMMEDIATE');
    try {
      const result = fn();
      this.db.exec('COMMIT');
      return result;
    } catch (err) {
      if (this.db.isTransaction) this.db.exec('ROLLBACK');
      throw err;
    }
  }

  setting(key) {
    const row = this.sql.getSetting.get(key);
    return row ? row.value : null;
  }

  setSetting(key, value) {
    this.sql.setSetting.run(key, String(value));
  }

  /** True once a workspace was stored (by import, the sample or setup). */
  get initialised() {
    return this.setting('created') !== null;
  }

  /** Everything but the transactions, in the shape workspace.cjs works on. */
  loadWorkspace() {
    const s = this.sql;
    const ingredients = new Map();
    for (const [recipe, item, qty] of s.ingredients.all()) {
      if (!ingredients.has(recipe)) ingredients.set(recipe, []);
      ingredients.get(recipe).push({ item, qty });
    }
    return {
      items: s.items.all().map(([id, name, price]) => ({ id, name, price: fromCents(price) })),
      recipes: s.recipes.all().map(([output, yieldQty, minutes]) => ({
        output,
        yield: yieldQty,
        minutes: minutes / 100,
        ingredients: ingredients.get(output) || [],
      })),
      plan: {
        entries: s.plan.all().map(([recipe, qty]) => ({ recipe, qty })),
        craftIntermediates: this.setting('craft_intermediates') === '1',
      },
      holdings: this.heldList(),
      nextTransactionId: Number(this.setting('next_transaction_id') || 1),
      pricing: {
        marketFeePercent: Number(this.setting('market_fee_percent') ?? DEFAULT_PRICING.marketFeePercent),
        ingredientValuation: this.setting('ingredient_valuation') ?? DEFAULT_PRICING.ingredientValuation,
      },
    };
  }

  /**
   * Writes what differs between two workspaces (as workspace.cjs builds
   * them: rows that did not change are the same objects). Call inside a
   * transaction. Removals run first, children before parents. A new item or
   * a changed price adds a buy row to the price history at `pricedAt`;
   * pass null when the caller records the history itself (an import
   * carries its own times).
   */
  writeChanges(prev, next, pricedAt = historyStamp()) {
    const s = this.sql;
    const keyed = (rows, key) => new Map(rows.map((row) => [row[key], row]));
    // New prices keep every item in its place: write the ones that changed.
    if (samePlaces(prev.items, next.items)) {
      next.items.forEach((item, i) => {
        if (prev.items[i] !== item) this.writeItem(prev.items[i], item, pricedAt);
      });
      prev = { ...prev, items: next.items };
    }
    // A list the change left alone is the same list: nothing of it to compare.
    const none = new Map();
    const sameItems = prev.items === next.items;
    const sameRecipes = prev.recipes === next.recipes;
    const prevItems = sameItems ? none : keyed(prev.items, 'id');
    const nextItems = sameItems ? none : keyed(next.items, 'id');
    const prevRecipes = sameRecipes ? none : keyed(prev.recipes, 'output');
    const nextRecipes = sameRecipes ? none : keyed(next.recipes, 'output');
    const prevHeld = new Map(prev.holdings.map((h) => [h.item, h.qty]));
    const nextHeld = new Map(next.holdings.map((h) => [h.item, h.qty]));
    const heldChanges = [...new Set([...prevHeld.keys(), ...nextHeld.keys()])].filter(
      (item) => (sameItems || nextItems.has(item)) && prevHeld.get(item) !== nextHeld.get(item),
    );

    const droppedRecipes = [...prevRecipes].filter(([output]) => !nextRecipes.has(output));
    // Dropping a recipe takes its plan line with it, so the plan is written afresh.
    const writePlan = next.plan !== prev.plan || droppedRecipes.length > 0;
    if (writePlan) s.clearPlan.run();
    for (const [output] of droppedRecipes) s.deleteRecipe.run(output);
    for (const id of prevItems.keys()) if (!nextItems.has(id)) s.deleteItem.run(id);

    for (const [id, item] of nextItems) {
      const before = prevItems.get(id);
      if (before !== item) this.writeItem(before, item, pricedAt);
    }
    for (const [output, recipe] of nextRecipes) {
      const before = prevRecipes.get(output);
      if (before === recipe) continue;
      if (before) this.updateRecipe(recipe);
      else this.insertRecipe(recipe);
    }
    if (writePlan) this.writePlan(next.plan);
    // A removed item takes its holding with it (ON DELETE CASCADE).
    for (const item of heldChanges) s.setHeld.run(item, nextHeld.get(item) || 0);
    if (next.nextTransactionId !== prev.nextTransactionId) this.setSetting('next_transaction_id', next.nextTransactionId);
    if (next.pricing && next.pricing !== prev.pricing) {
      this.setSetting('market_fee_percent', next.pricing.marketFeePercent);
      this.setSetting('ingredient_valuation', next.pricing.ingredientValuation);
    }
  }

  // A new or changed item; a new price is also a point of its history.
  writeItem(before, item, pricedAt) {
    this.sql.upsertItem.run(item.id, item.name, item.name.toLowerCase(), toCents(item.price));
    if (pricedAt !== null && (!before || before.price !== item.price)) {
      this.sql.insertHistory.run(item.id, pricedAt, 'buy', toCents(item.price));
    }
  }

  insertRecipe(recipe) {
    this.sql.insertRecipe.run(recipe.output, recipe.yield, Math.round(recipe.minutes * 100));
    recipe.ingredients.forEach((ing, i) => this.sql.insertIngredient.run(recipe.output, i, ing.item, ing.qty));
  }

  // An edited recipe keeps its row, so it keeps its place and its plan line.
  updateRecipe(recipe) {
    this.sql.updateRecipe.run(recipe.yield, Math.round(recipe.minutes * 100), recipe.output);
    this.sql.clearIngredients.run(recipe.output);
    recipe.ingredients.forEach((ing, i) => this.sql.insertIngredient.run(recipe.output, i, ing.item, ing.qty));
  }

  writePlan(plan) {
    plan.entries.forEach((entry, i) => this.sql.insertPlan.run(entry.recipe, i, entry.qty));
    this.setSetting('craft_intermediates', plan.craftIntermediates ? '1' : '0');
  }

  /** Replaces the whole workspace (import, first start, setup). Call inside a transaction. */
  replaceAll(ws, transactions) {
    // The returns' sums are worked out again when next needed; until then no trigger marks items.
    this.setSetting('ledger_current', '0');
    for (const table of ['holdings', 'plan_entries', 'ingredients', 'recipes', 'transactions', 'price_history', 'items']) {
      this.db.prepare(`DELETE FROM ${table}`).run(); // table names from the fixed list above
    }
    this.sql.clearUndo.run();
    const empty = { items: [], recipes: [], plan: { entries: [] }, holdings: [], nextTransactionId: null };
    this.writeChanges(empty, { ...ws, holdings: [] });
    for (const t of transactions) this.insertTransaction(t);
    // The quantities given are what is held now, after the trades: an item
    // traded but not listed is held at zero.
    const held = new Map(ws.holdings.map((h) => [h.item, h.qty]));
    for (const [item] of this.sql.holdingRows.all()) if (!held.has(item)) this.sql.setHeld.run(item, 0);
    for (const [item, qty] of held) this.sql.setHeld.run(item, qty);
    if (this.setting('created') === null) this.setSetting('created', new Date().toISOString());
  }

  insertTransaction(t) {
    this.sql.insertTxn.run(t.id, t.date, t.side, t.item, t.qty, toCents(t.unitPrice), toCents(t.fee));
  }

  /** Returns whether a transaction with that id was there. Call inside a transaction. */
  deleteTransaction(id) {
    return this.sql.deleteTxn.run(id).changes > 0;
  }

  /** One stored transaction as the store keeps it (cents), or null. */
  transactionRow(id) {
    const row = this.sql.txn.get(id);
    return row ? { ...row } : null;
  }

  /** Replaces a transaction's fields; returns whether it was there. Call inside a transaction. */
  updateTransaction(id, t) {
    return this.sql.updateTxn.run(t.date, t.side, t.item, t.qty, toCents(t.unitPrice), toCents(t.fee), id).changes > 0;
  }

  /** What is held now, as loadWorkspace gives it. */
  heldList() {
    return this.sql.holdings.all().map(([item, qty]) => ({ item, qty }));
  }

  transactionCount(item) {
    return item === undefined ? this.sql.countTxns.get().n : this.sql.countTxnsOf.get(item).n;
  }

  /** Every transaction, oldest first (by date, then entry order), read as it is used. */
  *transactionsByDate() {
    let after = ['', 0];
    for (;;) {
      const rows = this.sql.txnsAfter.all(...after);
      for (const [id, date, side, item, qty, unitPrice, fee] of rows) {
        yield { id, date, side, item, qty, unitPrice: fromCents(unitPrice), fee: fromCents(fee) };
      }
      if (rows.length < CHUNK_ROWS) return;
      const last = rows[rows.length - 1];
      after = [last[1], last[0]];
    }
  }

  /** Adds one point to an item's price history. Call inside a transaction. */
  recordPrice(item, at, side, price) {
    this.sql.insertHistory.run(item, at, side, toCents(price));
  }

  /** Whether the history holds this very point already. */
  hasPricePoint(item, at, side, price) {
    return this.sql.hasPoint.get(item, side, at, toCents(price)) !== undefined;
  }

  /** The latest { at, price } of an item on one side, or null. */
  latestPrice(item, side) {
    const row = this.sql.latestPrice.get(item, side);
    return row ? { at: row.at, price: fromCents(row.price_cents) } : null;
  }

  /**
   * An item's price history on one side, oldest first: { points: [[at,
   * price]], total } with at most the newest HISTORY_POINTS points.
   */
  priceHistory(item, side) {
    const points = this.sql.historyOf.all(item, side).map(([at, price]) => [at, fromCents(price)]);
    points.reverse();
    const total = points.length < HISTORY_POINTS ? points.length : this.sql.historyCount.get(item, side).n;
    return { points, total };
  }

  /** One page of the log, newest first, with item names. */
  transactionPage(limit, offset) {
    return this.sql.txnPage.all(limit, offset).map((row) => ({ ...txnRow(row), name: row.name }));
  }

  // Statements built from fixed fragments (never from request text) are
  // prepared once and kept.
  cached(sql) {
    let statement = this.statements.get(sql);
    if (!statement) {
      statement = this.db.prepare(sql);
      this.statements.set(sql, statement);
    }
    return statement;
  }

  /**
   * A page of the log: query is { sort (a TXN_ORDER key), dir, filters: { item, side, from, to, q } }.
   * Returns { total, rows } for rows [offset, offset + limit) of what matches; total: the whole
   * log's length, known to the caller.
   */
  transactionList(query, limit, offset, total) {
    const matching = this.matchingTransactions(query, total);
    return { total: matching, rows: this.logRows(offsetStatement(query, limit, offset, matching)) };
  }

  /**
   * Up to `limit` rows of the log next to one row, in the query's order: those after it, or
   * those before it. Returns { total, rows }, or null when that row is not in the list (deleted,
   * or changed so the filters leave it out).
   */
  transactionsBeside(query, id, before, limit, total) {
    const { sql, params } = keyStatement(query, id);
    const lookup = this.cached(sql);
    lookup.setReturnArrays(true);
    const key = lookup.get(...params);
    if (key === undefined) return null;
    return { total: this.matchingTransactions(query, total), rows: this.logRows(besideStatement(query, key, before, limit)) };
  }

  // How many trades the filters keep; the whole log when there is no filter.
  matchingTransactions(query, total) {
    if (Object.keys(query.filters).length === 0) return total;
    const { sql, params } = countStatement(query);
    return this.cached(sql).get(...params).n;
  }

  logRows(statement) {
    if (statement === null) return [];
    return this.cached(statement.sql).all(...statement.params).map((row) => ({ ...txnRow(row), name: row.name }));
  }

  /**
   * A page of the catalogue with each item's kind: query is { sort (an ITEM_ORDER key), dir,
   * filters: { q, kind } }. Returns { total, rows: [{ id, name, price, kind }] }.
   */
  itemList(query, limit, offset) {
    const { where, params, add } = conditions();
    if (query.filters.q) add('instr(i.name_key, ?) > 0', query.filters.q);
    if (query.filters.kind) add(`(${ITEM_KIND}) = ?`, query.filters.kind);
    const from = `FROM items i${where.length ? ` WHERE ${where.join(' AND ')}` : ''}`;
    const total = this.cached(`SELECT count(*) AS n ${from}`).get(...params).n;
    const order = ITEM_ORDER[query.sort].replaceAll('{d}', DIRECTIONS[query.dir]);
    const sql = `SELECT i.id, i.name, i.price_cents, ${ITEM_KIND} AS kind ${from} ORDER BY ${order} LIMIT ? OFFSET ?`;
    const rows = this.cached(sql)
      .all(...params, limit, offset)
      .map((row) => ({ id: row.id, name: row.name, price: fromCents(row.price_cents), kind: row.kind }));
    return { total, rows };
  }

  /** Up to `limit` items whose name holds `text` (lower case), names starting with it first. */
  findItems(text, limit, craftedOnly) {
    const crafted = craftedOnly ? ' AND EXISTS (SELECT 1 FROM recipes r WHERE r.output = i.id)' : '';
    return this.cached(
      `SELECT i.id, i.name FROM items i WHERE instr(i.name_key, ?) > 0${crafted}
       ORDER BY instr(i.name_key, ?) <> 1, i.name_key LIMIT ?`,
    ).all(text, text, limit);
  }

  /**
   * The log oldest first, in arrays of up to CHUNK_ROWS trades with their
   * item names, all from one snapshot: a connection of its own in a read
   * transaction, so changes made while it is read (between chunks) are not
   * in it. The connection closes when the iteration ends or is abandoned.
   */
  *transactionChunks() {
    const reader = new DatabaseSync(this.file, { readOnly: true });
    try {
      reader.exec('PRAGMA busy_timeout = 5000');
      reader.exec('BEGIN');
      const chunk = reader.prepare(
        `SELECT t.id, t.date, t.side, t.qty, t.unit_price_cents, t.fee_cents, i.name FROM transactions t
         JOIN items i ON i.id = t.item WHERE (t.date, t.id) > (?, ?) ORDER BY t.date, t.id LIMIT ${CHUNK_ROWS}`,
      );
      chunk.setReturnArrays(true);
      let after = ['', 0];
      for (;;) {
        const rows = chunk.all(...after);
        if (rows.length === 0) return;
        yield rows.map(([id, date, side, qty, unitPrice, fee, name]) => ({
          id,
          date,
          side,
          qty,
          unitPrice: fromCents(unitPrice),
          fee: fromCents(fee),
          name,
        }));
        if (rows.length < CHUNK_ROWS) return;
        const last = rows[rows.length - 1];
        after = [last[1], last[0]];
      }
    } finally {
      if (reader.isTransaction) reader.exec('ROLLBACK');
      reader.close();
    }
  }

  /** Whether the Returns tab's sums are kept and up to date (see migration 6). */
  ledgerCurrent() {
    return this.setting('ledger_current') === '1';
  }

  /**
   * Keeps every item's sums (Map item -> sums, as calc.ledgerOf gives) in
   * place of all kept before, and marks them current. Call inside a transaction.
   */
  keepLedger(acc) {
    this.db.prepare('DELETE FROM ledger_items').run();
    this.db.prepare('DELETE FROM ledger_dirty').run();
    for (const [item, sums] of acc) this.keepLedgerItem(item, sums);
    this.setSetting('ledger_current', '1');
  }

  /** Keeps one item's sums (null: it has no trades left). Call inside a transaction. */
  keepLedgerItem(item, sums) {
    if (sums === null) {
      this.cached('DELETE FROM ledger_items WHERE item = ?').run(item);
    } else {
      this.cached(
        `INSERT INTO ledger_items (item, ${LEDGER_COLUMNS.join(', ')}) VALUES (?, ${LEDGER_COLUMNS.map(() => '?').join(', ')})
         ON CONFLICT (item) DO UPDATE SET ${LEDGER_COLUMNS.map((c) => `${c} = excluded.${c}`).join(', ')}`,
      ).run(item, ...LEDGER_FIELDS.map((field) => sums[field]));
    }
    this.cached('DELETE FROM ledger_dirty WHERE item = ?').run(item);
  }

  /** One item's kept sums, or null. */
  ledgerItem(item) {
    return this.cached(`SELECT ${LEDGER_SELECT} FROM ledger_items l WHERE l.item = ?`).get(item) ?? null;
  }

  hasDirtyLedgerItems() {
    return this.cached('SELECT 1 FROM ledger_dirty LIMIT 1').get() !== undefined;
  }

  /** The items whose trades changed since their sums were kept. */
  dirtyLedgerItems() {
    return this.cached('SELECT item FROM ledger_dirty').all().map((row) => row.item);
  }

  /** Calls fn(side, qty, unitPrice, fee) for each of an item's trades, by date and then entry. */
  eachTradeOf(item, fn) {
    const trades = this.cached('SELECT side, qty, unit_price_cents, fee_cents FROM transactions WHERE item = ? ORDER BY date, id');
    trades.setReturnArrays(true);
    // all() over iterate(): a row at a time costs more than the rows of one item take to hold.
    for (const [side, qty, unitPrice, fee] of trades.all(item)) fn(side, qty, fromCents(unitPrice), fromCents(fee));
  }

  /** The date of an item's latest trade ('' for none). */
  lastTradeDate(item) {
    const row = this.cached('SELECT date FROM transactions WHERE item = ? ORDER BY date DESC, id DESC LIMIT 1').get(item);
    return row ? row.date : '';
  }

  /** Sums over every item's kept sums: { spent, proceeds, cogs, stockCost }. */
  ledgerTotals() {
    return this.cached(
      'SELECT total(spent) AS spent, total(proceeds) AS proceeds, total(cogs) AS cogs, total(stock_cost) AS stockCost FROM ledger_items',
    ).get();
  }

  /**
   * A page of the Returns tab from the kept sums: query is { sort (a RETURNS_ORDER key), dir,
   * filters: { q, item, only } }. Returns { total, rows: [{ item, name, ...sums }] }.
   */
  returnsList(query, limit, offset) {
    const { where, params, add } = conditions();
    const f = query.filters;
    if (f.q) add('instr(i.name_key, ?) > 0', f.q);
    if (f.item) add('l.item = ?', f.item);
    // As the page rounds: a realised profit that shows as 0.00 is neither.
    if (f.only) add(f.only === 'profitable' ? `${REALISED} >= ?` : `${REALISED} <= -?`, 0.005);
    const from = `FROM ledger_items l JOIN items i ON i.id = l.item${where.length ? ` WHERE ${where.join(' AND ')}` : ''}`;
    const total = this.cached(`SELECT count(*) AS n ${from}`).get(...params).n;
    const order = RETURNS_ORDER[query.sort].replaceAll('{d}', DIRECTIONS[query.dir]);
    const rows = this.cached(`SELECT l.item, i.name, ${LEDGER_SELECT} ${from} ORDER BY ${order} LIMIT ? OFFSET ?`).all(...params, limit, offset);
    return { total, rows };
  }

  /** Every item's kept sums with its name, in name order, in arrays of up to CHUNK_ROWS. */
  *ledgerChunks() {
    let after = '';
    for (;;) {
      const rows = this.cached(
        `SELECT l.item, i.name, i.name_key, ${LEDGER_SELECT} FROM ledger_items l JOIN items i ON i.id = l.item
         WHERE i.name_key > ? ORDER BY i.name_key LIMIT ?`,
      ).all(after, CHUNK_ROWS);
      if (rows.length) yield rows;
      if (rows.length < CHUNK_ROWS) return;
      after = rows[rows.length - 1].name_key;
    }
  }

  /**
   * Every item held, or sold beyond what was held, with its name, price and
   * the stock its kept sums account for: rows for calc.heldStock.
   */
  heldWithCost() {
    return this.cached(
      `SELECT h.item, i.name, i.price_cents, h.correction, h.traded, l.stock, l.stock_cost
       FROM holdings h CROSS JOIN items i ON i.id = h.item LEFT JOIN ledger_items l ON l.item = h.item
       WHERE h.correction + h.traded != 0 ORDER BY i.rowid`,
    )
      .all()
      .map((row) => ({
        item: row.item,
        name: row.name,
        price: fromCents(row.price_cents),
        correction: row.correction,
        traded: row.traded,
        stock: row.stock ?? 0,
        stockCost: row.stock_cost ?? 0,
      }));
  }

  close() {
    if (this.db.isOpen) this.db.close();
  }
}

module.exports = {
  WorkspaceDb,
  UnusableDatabase,
  MIGRATIONS,
  SCHEMA_VERSION,
  HISTORY_POINTS,
  TXN_ORDER,
  ITEM_ORDER,
  RETURNS_ORDER,
  toCents,
  fromCents,
  historyStamp,
};
