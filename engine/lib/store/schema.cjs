'use strict';
// The workspace database's schema, as the numbered list of migrations that
// built it: PRAGMA user_version holds how many have been applied. Money is
// integer cents and crafting time hundredths of a minute, so no amount is
// ever rounded by the store. engine/README.md describes the tables. A
// migration is SQL, or a function of the node:sqlite connection for what
// SQL cannot work out (Unicode normalisation).
//
// The triggers on the log's table are dropped while a whole log is written
// or an import's range of trades deleted, and what they would have done is
// done once for all the rows: store/rows.cjs (AFTER_BULK) stands in for the
// insert triggers, store/undo.cjs (BEFORE_RANGE_DELETE) for the delete ones.
// A trigger added to the log's table is added there too.

const { nameKey } = require('../rules/validate.cjs');

// A day's sums (ledger_days, ledger_dates), in cents and counts: entries of each side, units bought
// and sold, purchases with their fees, sales' proceeds after theirs, each side's fees, the proceeds
// a cost covers and that cost (what realised profit is made of), and units sold beyond what was held.
const DAY_COLUMNS = ['buys', 'sells', 'crafts', 'bought', 'sold', 'spent', 'proceeds', 'buy_fees', 'sale_fees', 'craft_fees', 'counted', 'cogs', 'uncovered'];

// A trade's cash flow in cents: what a purchase cost (negative) or a sale brought in.
const FLOW_CENTS = "(CASE t.side WHEN 'buy' THEN -(t.qty * t.unit_price_cents + t.fee_cents) ELSE t.qty * t.unit_price_cents - t.fee_cents END)";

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
  // 7: the returns' running sums are whole cents, summed as integers (REAL sums drifted: a million
  // buys at 999,999.99 came to 8.09 short), with the fees of sales kept for the log's limits. The
  // REAL sums are dropped and worked out again from the log, as after a restore.
  `DROP TABLE ledger_items;
   CREATE TABLE ledger_items (
     item TEXT PRIMARY KEY REFERENCES items (id) ON DELETE CASCADE,
     bought INTEGER NOT NULL, spent INTEGER NOT NULL, sold INTEGER NOT NULL, proceeds INTEGER NOT NULL,
     cogs INTEGER NOT NULL, stock INTEGER NOT NULL, stock_cost INTEGER NOT NULL, uncovered INTEGER NOT NULL,
     sale_fees INTEGER NOT NULL
   ) STRICT;
   DELETE FROM ledger_dirty;
   UPDATE settings SET value = '0' WHERE key = 'ledger_current';`,
  // 8: names are unique by a key that reads them as they look (rules/names.cjs: compatibility
  // forms, case folding, lookalike letters, invisible characters), not by lower case alone. Every
  // key is worked out again in catalogue order; of two items whose names now read the same,
  // both are kept as they are and the later one's key is made its own with its id after char(1)
  // (as WorkspaceDb.itemKey does), and the page names them so the user can rename one.
  (db) => {
    const items = db.prepare('SELECT id, name FROM items ORDER BY rowid').all();
    db.exec("UPDATE items SET name_key = char(2) || id"); // clear of every key while they are rewritten
    const update = db.prepare('UPDATE items SET name_key = ? WHERE id = ?');
    const taken = new Set();
    for (const { id, name } of items) {
      const key = nameKey(name);
      update.run(taken.has(key) ? `${key}\u0001${id}` : key, id);
      taken.add(key);
    }
  },
  // 9: how many trades each item has in the log, kept by triggers, so a name search counts its
  // matches from its items rather than from the log.
  `CREATE TABLE log_counts (item TEXT PRIMARY KEY, trades INTEGER NOT NULL) STRICT, WITHOUT ROWID;
   INSERT INTO log_counts (item, trades) SELECT item, count(*) FROM transactions GROUP BY item;
   CREATE TRIGGER log_counts_insert AFTER INSERT ON transactions BEGIN
     INSERT INTO log_counts (item, trades) VALUES (NEW.item, 1) ON CONFLICT (item) DO UPDATE SET trades = trades + 1;
   END;
   CREATE TRIGGER log_counts_delete AFTER DELETE ON transactions BEGIN
     UPDATE log_counts SET trades = trades - 1 WHERE item = OLD.item;
   END;
   CREATE TRIGGER log_counts_update AFTER UPDATE OF item ON transactions WHEN OLD.item <> NEW.item BEGIN
     UPDATE log_counts SET trades = trades - 1 WHERE item = OLD.item;
     INSERT INTO log_counts (item, trades) VALUES (NEW.item, 1) ON CONFLICT (item) DO UPDATE SET trades = trades + 1;
   END;`,
  // 10: crafts in the log. A craft is an entry of its output's log (side 'craft', qty: how many
  // times it was crafted, no unit price, an optional fee); what it made and the inputs it consumed
  // are kept beside it as they were then, so a recipe changed later leaves it alone. What is held
  // follows them (the inputs go out, what was made comes in); the cost each input went out at and
  // the cost of what was made are the returns' (kept with their sums, see returns/ledger.cjs).
  // The returns' sums gain what crafting moved and what sales no cost covers, and are kept per
  // day too (ledger_days per item, ledger_dates for all), for the profit over time and the log's
  // totals. Imports keep the range of ids they added, so they can be taken out again. The sums
  // are worked out again from the log.
  (db) => {
    // Widening a CHECK leaves every stored row valid, so the table's text is changed in place
    // (SQLite's own way for such a change) rather than a million rows copied.
    const version = db.prepare('PRAGMA schema_version').get().schema_version;
    db.exec('PRAGMA writable_schema = ON');
    try {
      db.prepare("UPDATE sqlite_schema SET sql = replace(sql, ?, ?) WHERE type = 'table' AND name = 'transactions'").run(
        "CHECK (side IN ('buy', 'sell'))",
        "CHECK (side IN ('buy', 'sell', 'craft'))",
      );
      // schema_version takes no bound parameter; version is read just above.
      db.exec(`PRAGMA schema_version = ${version + 1}`);
    } finally {
      db.exec('PRAGMA writable_schema = OFF');
    }
    const { sql } = db.prepare("SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = 'transactions'").get();
    if (!sql.includes("'craft'")) throw new Error('the log\'s table is not the one this engine made');
    db.exec(`
      CREATE TABLE crafts (
        id INTEGER PRIMARY KEY REFERENCES transactions (id) ON DELETE CASCADE,
        item TEXT NOT NULL REFERENCES items (id),       -- the output, as the log's row has it
        made INTEGER NOT NULL CHECK (made > 0),         -- units of the output made: times crafted x the yield then
        cost_cents INTEGER NOT NULL DEFAULT 0,          -- what they were made at: the inputs' cost and the fee
        short INTEGER NOT NULL DEFAULT 0                -- input units consumed beyond what was held, at zero cost
      ) STRICT;
      CREATE TABLE craft_inputs (
        craft INTEGER NOT NULL REFERENCES crafts (id) ON DELETE CASCADE,
        item TEXT NOT NULL REFERENCES items (id),
        date TEXT NOT NULL,                             -- the craft's: an item's inputs are read in the log's order
        qty INTEGER NOT NULL CHECK (qty > 0),           -- units consumed, all times together
        cost_cents INTEGER NOT NULL DEFAULT 0,          -- what they went out at (average cost then)
        short INTEGER NOT NULL DEFAULT 0,
        PRIMARY KEY (craft, item)
      ) STRICT, WITHOUT ROWID;
      CREATE INDEX craft_inputs_by_item ON craft_inputs (item, date, craft, qty);
      DROP TRIGGER transactions_hold_insert;
      DROP TRIGGER transactions_hold_delete;
      DROP TRIGGER transactions_hold_update;
      CREATE TRIGGER transactions_hold_insert AFTER INSERT ON transactions WHEN NEW.side <> 'craft' BEGIN
        INSERT INTO holdings (item, traded) VALUES (NEW.item, CASE NEW.side WHEN 'buy' THEN NEW.qty ELSE -NEW.qty END)
        ON CONFLICT (item) DO UPDATE SET traded = traded + excluded.traded;
      END;
      CREATE TRIGGER transactions_hold_delete AFTER DELETE ON transactions WHEN OLD.side <> 'craft' BEGIN
        UPDATE holdings SET traded = traded - CASE OLD.side WHEN 'buy' THEN OLD.qty ELSE -OLD.qty END WHERE item = OLD.item;
      END;
      CREATE TRIGGER transactions_hold_update AFTER UPDATE OF side, item, qty ON transactions BEGIN
        UPDATE holdings SET traded = traded - CASE OLD.side WHEN 'buy' THEN OLD.qty WHEN 'sell' THEN -OLD.qty ELSE 0 END WHERE item = OLD.item;
        INSERT INTO holdings (item, traded) VALUES (NEW.item, CASE NEW.side WHEN 'buy' THEN NEW.qty WHEN 'sell' THEN -NEW.qty ELSE 0 END)
        ON CONFLICT (item) DO UPDATE SET traded = traded + excluded.traded;
      END;
      CREATE TRIGGER crafts_hold_insert AFTER INSERT ON crafts BEGIN
        INSERT INTO holdings (item, traded) VALUES (NEW.item, NEW.made)
        ON CONFLICT (item) DO UPDATE SET traded = traded + excluded.traded;
      END;
      CREATE TRIGGER crafts_hold_delete AFTER DELETE ON crafts BEGIN
        UPDATE holdings SET traded = traded - OLD.made WHERE item = OLD.item;
      END;
      CREATE TRIGGER craft_inputs_hold_insert AFTER INSERT ON craft_inputs BEGIN
        INSERT INTO holdings (item, traded) VALUES (NEW.item, -NEW.qty)
        ON CONFLICT (item) DO UPDATE SET traded = traded + excluded.traded;
      END;
      CREATE TRIGGER craft_inputs_hold_delete AFTER DELETE ON craft_inputs BEGIN
        UPDATE holdings SET traded = traded + OLD.qty WHERE item = OLD.item;
      END;
      CREATE TRIGGER craft_inputs_dirty_insert AFTER INSERT ON craft_inputs
        WHEN EXISTS (SELECT 1 FROM settings WHERE key = 'ledger_current' AND value = '1') BEGIN
        INSERT OR IGNORE INTO ledger_dirty (item) VALUES (NEW.item);
      END;
      CREATE TRIGGER craft_inputs_dirty_delete AFTER DELETE ON craft_inputs
        WHEN EXISTS (SELECT 1 FROM settings WHERE key = 'ledger_current' AND value = '1') BEGIN
        INSERT OR IGNORE INTO ledger_dirty (item) VALUES (OLD.item);
      END;
      ${['uncovered_proceeds', 'buy_fees', 'buys', 'sells', 'crafts', 'made', 'craft_cost', 'craft_fees', 'made_short', 'used', 'used_cost', 'used_short']
        .map((column) => `ALTER TABLE ledger_items ADD COLUMN ${column} INTEGER NOT NULL DEFAULT 0;`)
        .join('\n')}
      CREATE TABLE ledger_days (
        item TEXT NOT NULL REFERENCES items (id) ON DELETE CASCADE,
        day TEXT NOT NULL,
        ${DAY_COLUMNS.map((column) => `${column} INTEGER NOT NULL`).join(', ')},
        PRIMARY KEY (item, day)
      ) STRICT, WITHOUT ROWID;
      CREATE TABLE ledger_dates (
        day TEXT PRIMARY KEY,
        ${DAY_COLUMNS.map((column) => `${column} INTEGER NOT NULL`).join(', ')}
      ) STRICT, WITHOUT ROWID;
      CREATE TABLE imports (
        id INTEGER PRIMARY KEY,
        at TEXT NOT NULL,                               -- UTC, when it was imported
        label TEXT NOT NULL,                            -- what it was ("12 transactions")
        first_id INTEGER NOT NULL,                      -- the ids it gave its entries
        last_id INTEGER NOT NULL
      ) STRICT;
      -- The entries the last change took out of the log, when it took many (a removal by import
      -- or filter): kept row for row, for its undo, and emptied when another change is made.
      CREATE TABLE undo_removed (
        id INTEGER PRIMARY KEY, date TEXT NOT NULL, side TEXT NOT NULL, item TEXT NOT NULL,
        qty INTEGER NOT NULL, unit_price_cents INTEGER NOT NULL, fee_cents INTEGER NOT NULL
      ) STRICT;
      CREATE TABLE undo_removed_crafts (
        id INTEGER PRIMARY KEY, item TEXT NOT NULL, made INTEGER NOT NULL, cost_cents INTEGER NOT NULL, short INTEGER NOT NULL
      ) STRICT;
      CREATE TABLE undo_removed_inputs (
        craft INTEGER NOT NULL, item TEXT NOT NULL, date TEXT NOT NULL, qty INTEGER NOT NULL,
        cost_cents INTEGER NOT NULL, short INTEGER NOT NULL, PRIMARY KEY (craft, item)
      ) STRICT, WITHOUT ROWID;
      DELETE FROM ledger_items;
      DELETE FROM ledger_dirty;
      UPDATE settings SET value = '0' WHERE key = 'ledger_current';`);
  },
  // 11: the journal keeps the last changes, each undone and done again in turn: one row a change,
  // with the way across (undo's rows while it is done, redo's once it is undone). The entries a
  // change took out or put back by the many are kept beside it, keyed by its entry.
  `CREATE TABLE undo_journal_next (
     id INTEGER PRIMARY KEY,                  -- in the order the changes were made
     at TEXT NOT NULL,                        -- UTC, when it was made
     label TEXT NOT NULL,
     refusal TEXT,                            -- why it cannot be undone, or NULL
     undone INTEGER NOT NULL DEFAULT 0 CHECK (undone IN (0, 1)),
     ops TEXT NOT NULL,                       -- JSON: the rows the other side needs (lib/store/undo.cjs)
     bytes INTEGER NOT NULL                   -- what it costs the journal's bound: ops and the rows kept beside it
   ) STRICT;
   INSERT INTO undo_journal_next (id, at, label, refusal, undone, ops, bytes)
     SELECT 1, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), label, refusal, 0, ops, length(ops) FROM undo_journal;
   DROP TABLE undo_journal;
   ALTER TABLE undo_journal_next RENAME TO undo_journal;
   CREATE TABLE undo_removed_next (
     entry INTEGER NOT NULL, id INTEGER NOT NULL, date TEXT NOT NULL, side TEXT NOT NULL, item TEXT NOT NULL,
     qty INTEGER NOT NULL, unit_price_cents INTEGER NOT NULL, fee_cents INTEGER NOT NULL, PRIMARY KEY (entry, id)
   ) STRICT, WITHOUT ROWID;
   INSERT INTO undo_removed_next SELECT 1, id, date, side, item, qty, unit_price_cents, fee_cents FROM undo_removed;
   DROP TABLE undo_removed;
   ALTER TABLE undo_removed_next RENAME TO undo_removed;
   CREATE TABLE undo_removed_crafts_next (
     entry INTEGER NOT NULL, id INTEGER NOT NULL, item TEXT NOT NULL, made INTEGER NOT NULL, cost_cents INTEGER NOT NULL,
     short INTEGER NOT NULL, PRIMARY KEY (entry, id)
   ) STRICT, WITHOUT ROWID;
   INSERT INTO undo_removed_crafts_next SELECT 1, id, item, made, cost_cents, short FROM undo_removed_crafts;
   DROP TABLE undo_removed_crafts;
   ALTER TABLE undo_removed_crafts_next RENAME TO undo_removed_crafts;
   CREATE TABLE undo_removed_inputs_next (
     entry INTEGER NOT NULL, craft INTEGER NOT NULL, item TEXT NOT NULL, date TEXT NOT NULL, qty INTEGER NOT NULL,
     cost_cents INTEGER NOT NULL, short INTEGER NOT NULL, PRIMARY KEY (entry, craft, item)
   ) STRICT, WITHOUT ROWID;
   INSERT INTO undo_removed_inputs_next SELECT 1, craft, item, date, qty, cost_cents, short FROM undo_removed_inputs;
   DROP TABLE undo_removed_inputs;
   ALTER TABLE undo_removed_inputs_next RENAME TO undo_removed_inputs;`,
  // 12: the orders by quantity, unit price, fee and cash flow lead with the side, so a page of one
  // side seeks in that side's run, and a page of every side merges the three runs in order
  // (log/logpage.cjs). They take the place of the indexes by those columns alone. The cash flow
  // is a column worked out from the row and never stored (the index holds it), which the planner
  // reads as a column: a page that starts among rows of one cash flow seeks to its row, where
  // with an indexed expression it sorted every row of that cash flow.
  `ALTER TABLE transactions ADD COLUMN flow_cents INTEGER AS ${FLOW_CENTS.replaceAll('t.', '')} VIRTUAL;
   DROP INDEX transactions_by_qty;
   DROP INDEX transactions_by_price;
   DROP INDEX transactions_by_fee;
   DROP INDEX transactions_by_flow;
   CREATE INDEX transactions_by_qty ON transactions (side, qty, id);
   CREATE INDEX transactions_by_price ON transactions (side, unit_price_cents, id);
   CREATE INDEX transactions_by_fee ON transactions (side, fee_cents, id);
   CREATE INDEX transactions_by_flow ON transactions (side, flow_cents, id);`,
  // 13: the ties of those four orders are in date order (then entry order), not entry order alone.
  // Most trades share one of few fees, quantities or unit prices, and a date range in such an
  // order was walked through every tie outside it; with the date inside each run of one value, a
  // range is sought in each value's run in turn (log/value-walk.cjs), and the date a walk tests
  // is in the index, not read from the table.
  `DROP INDEX transactions_by_qty;
   DROP INDEX transactions_by_price;
   DROP INDEX transactions_by_fee;
   DROP INDEX transactions_by_flow;
   CREATE INDEX transactions_by_qty ON transactions (side, qty, date, id);
   CREATE INDEX transactions_by_price ON transactions (side, unit_price_cents, date, id);
   CREATE INDEX transactions_by_fee ON transactions (side, fee_cents, date, id);
   CREATE INDEX transactions_by_flow ON transactions (side, flow_cents, date, id);`,
];
const SCHEMA_VERSION = MIGRATIONS.length;

// The migrations whose work grows with the catalogue at most (items, settings, the returns' sums
// per item, the schema's text): well under a second at 20,000 items, so an upgrade made only of
// them runs before the engine answers the shell. Every other one reads the whole log, builds an
// index over it or copies a table as large (an upgrade with one of them runs beside the start,
// database.cjs, migrate); a migration added later is one of those unless it is listed here.
const QUICK_MIGRATIONS = new Set([2, 5, 7, 8, 10]);

module.exports = { MIGRATIONS, SCHEMA_VERSION, QUICK_MIGRATIONS, FLOW_CENTS, DAY_COLUMNS };
