'use strict';
// The workspace's rows: the catalogue, recipes, plan and holdings the
// engine holds in memory (loaded whole, written as the few rows a change
// replaced), the transaction log's rows and the price history's points.
// What these rows mean to each tab is worked out by the domain that owns
// the tab; this file only reads and writes them.

const { Database, UnusableDatabase, WorkspaceUnavailable, unavailableFrom } = require('./database.cjs');
const { DEFAULT_PRICING, itemMap, changedItems } = require('../rules/document.cjs');
const { toCents, fromCents } = require('../rules/amounts.cjs');
const { nameKey } = require('../rules/validate.cjs');
const { removeUndone, forget, nextEntry } = require('./undo.cjs');

const CHUNK_ROWS = 5000;

// Between a name's key and an item's id in the name_key of the second of two
// items whose names read the same (kept from before names were compared this
// way, see migration 8): no name can hold it, and it sorts right after the key.
const TWIN_MARK = '\u0001';

/** A time as the history stores it: UTC to the second. */
function historyStamp(date = new Date()) {
  return `${date.toISOString().slice(0, 19)}Z`;
}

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

// A whole log written into an empty table at once (crafts' own rows keep their triggers, which
// follow a craft's made and consumed units) (a restore, a workspace read from a file) is
// written without the log's indexes, which are then built once (a sort), and without the triggers
// that keep what is held and each item's count as trades are added, which are then worked out in
// one pass each. Row by row, the indexes make each insert several times as slow. The trigger that
// marks the returns' sums stale goes too: it asks the settings at every row, and the sums are not
// kept while the whole log is replaced (replaceAll), so it would mark nothing.
const BULK_ROWS = 10_000;
// How many trades of the log replaceAll deletes between two calls of its progress.
const DELETE_STRETCH = 100_000;
const INSERT_TRIGGERS = ['transactions_hold_insert', 'log_counts_insert', 'ledger_dirty_insert'];
const AFTER_BULK = [
  `INSERT INTO holdings (item, traded) SELECT item, SUM(CASE side WHEN 'buy' THEN qty WHEN 'sell' THEN -qty ELSE 0 END) FROM transactions
   WHERE true GROUP BY item ON CONFLICT (item) DO UPDATE SET traded = traded + excluded.traded`,
  `INSERT INTO log_counts (item, trades) SELECT item, count(*) FROM transactions
   WHERE true GROUP BY item ON CONFLICT (item) DO UPDATE SET trades = trades + excluded.trades`,
];

class WorkspaceDb extends Database {
  /**
   * Opens (creating if needed) and migrates; throws UnusableDatabase for a file it cannot use.
   * fullCheck: check every page of the file; otherwise the log's table is left out.
   */
  constructor(file, options) {
    super(file, options);
    try {
      this.prepareStatements();
      // Every table and column read at start is there, and its values can be read. What was read
      // is kept for the start, which needs it next (firstLoad; stale once anything is written).
      // options.loaded: what loadWorkspace and transactionCount gave for this very file just
      // before it was closed and handed over (a database a restore built in a worker).
      // Trades an undo set aside (undo.cjs) are deleted before anything reads the log.
      this.undone = null;
      if (options && options.joined) {
        this.firstLoad = null;
      } else {
        removeUndone(this);
        this.firstLoad = (options && options.loaded) || { ws: this.loadWorkspace(), transactions: this.transactionCount() };
      }
    } catch (err) {
      this.close();
      throw unavailableFrom(err, file) || new UnusableDatabase(`it is not a workspace database Tessarine can read (${err.message})`);
    }
  }

  prepareStatements() {
    const p = (sql) => this.db.prepare(sql);
    this.sql = {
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
      keyTaken: p('SELECT 1 FROM items WHERE name_key = ? AND id <> ?'),
      twins: p("SELECT id, name, name_key FROM items WHERE instr(name_key, char(1)) > 0 ORDER BY rowid"),
      itemByKey: p('SELECT name FROM items WHERE name_key = ?'),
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
      // The log's length and an item's trades, from the counts the triggers keep (log_counts):
      // counting the rows themselves takes longer the longer the log.
      countTxns: p('SELECT coalesce(sum(trades), 0) AS n FROM log_counts'),
      countTxnsOf: p('SELECT coalesce(sum(trades), 0) AS n FROM log_counts WHERE item = ?'),
      // The log is read in chunks, so no reader holds all of it at once.
      txnsAfter: p(
        `SELECT id, date, side, item, qty, unit_price_cents, fee_cents FROM transactions
         WHERE (date, id) > (?, ?) ORDER BY date, id LIMIT ${CHUNK_ROWS}`,
      ),
      // The same order without the dates: making a string of every date costs more than the rest of the row.
      insertHistory: p('INSERT INTO price_history (item, at, side, price_cents) VALUES (?, ?, ?, ?)'),
      txnPage: p(
        `SELECT t.*, i.name FROM transactions t JOIN items i ON i.id = t.item
         ORDER BY t.date DESC, t.id DESC LIMIT ? OFFSET ?`,
      ),
    };
    // Rows as arrays: node:sqlite builds objects several times more slowly.
    for (const name of ['items', 'recipes', 'ingredients', 'plan', 'holdings', 'holdingRows', 'txnsAfter', 'twins', 'itemByKey']) {
      this.sql[name].setReturnArrays(true);
    }
  }

  /** Everything but the transactions, in the shape rules/document.cjs describes. */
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
      ...this.loadParts({ plan: true, pricing: true }),
      holdings: this.heldList(),
      nextTransactionId: Number(this.setting('next_transaction_id') || 1),
    };
  }

  /**
   * The workspace ws after an undo or redo wrote the parts touched names ({ items: [id],
   * recipes: [output], plan, pricing }), read from the store: rows it did not write stay the same
   * objects, so what was worked out of them stays too. What is held is read again.
   */
  followWorkspace(ws, touched) {
    const fresh = this.loadParts(touched);
    const same = (list, key, ids, read) => {
      if (!ids.length) return list;
      // In place when every row was there and still is: most undos change a few rows in place.
      const byKey = new Map(ids.map((id) => [id, read(id)]));
      const before = new Set(list.map((row) => row[key]));
      if (![...byKey].every(([id, row]) => row && before.has(id))) return null; // rows came or went: read whole
      return list.map((row) => (byKey.has(row[key]) ? byKey.get(row[key]) : row));
    };
    let whole = null;
    const items = same(ws.items, 'id', touched.items, (id) => {
      const row = this.sql.item.get(id);
      return row && { id, name: row.name, price: fromCents(row.price_cents) };
    });
    const recipes = same(ws.recipes, 'output', touched.recipes, (output) => {
      const row = this.sql.recipe.get(output);
      return row && {
        output,
        yield: row.yield,
        minutes: row.minutes_x100 / 100,
        ingredients: this.sql.recipeIngredients.all(output).map((ing) => ({ item: ing.item, qty: ing.qty })),
      };
    });
    if (!items || !recipes) whole = this.loadWorkspace();
    return {
      ...ws,
      items: items || keepSame(ws.items, whole.items, 'id'),
      recipes: recipes || keepSame(ws.recipes, whole.recipes, 'output'),
      plan: touched.plan ? fresh.plan : ws.plan,
      pricing: touched.pricing ? fresh.pricing : ws.pricing,
      holdings: this.heldList(),
    };
  }

  // The plan and the profit settings as loadWorkspace reads them, when touched names them.
  loadParts(touched) {
    return {
      plan: touched.plan && {
        entries: this.sql.plan.all().map(([recipe, qty]) => ({ recipe, qty })),
        craftIntermediates: this.setting('craft_intermediates') === '1',
      },
      pricing: touched.pricing && {
        marketFeePercent: Number(this.setting('market_fee_percent') ?? DEFAULT_PRICING.marketFeePercent),
        ingredientValuation: this.setting('ingredient_valuation') ?? DEFAULT_PRICING.ingredientValuation,
      },
    };
  }

  /**
   * Writes what differs between two workspaces (as the changes build
   * them: rows that did not change are the same objects). Call inside a
   * transaction. Removals run first, children before parents. A new item or
   * a changed price adds a buy row to the price history at `pricedAt`;
   * pass null when the caller records the history itself (an import
   * carries its own times).
   */
  writeChanges(prev, next, pricedAt = historyStamp()) {
    const s = this.sql;
    const keyed = (rows, key) => new Map(rows.map((row) => [row[key], row]));
    // New prices and names replace items without adding or removing any: write those
    // (a list made by replaceItems names them; rules/document.cjs).
    if (prev.items !== next.items && prev.items.length === next.items.length) {
      const ids = changedItems(prev.items, next.items);
      const [before, after] = [itemMap(prev), itemMap(next)];
      if (ids.every((id) => before.has(id) && after.has(id))) {
        for (const id of ids) this.writeItem(before.get(id), after.get(id), pricedAt);
        prev = { ...prev, items: next.items };
      }
    }
    // A list the change left alone is the same list: nothing of it to compare.
    const none = new Map();
    const sameItems = prev.items === next.items;
    const sameRecipes = prev.recipes === next.recipes;
    const prevItems = sameItems ? none : keyed(prev.items, 'id');
    const nextItems = sameItems ? none : keyed(next.items, 'id');
    const prevRecipes = sameRecipes ? none : keyed(prev.recipes, 'output');
    const nextRecipes = sameRecipes ? none : keyed(next.recipes, 'output');
    const sameHeld = prev.holdings === next.holdings;
    const prevHeld = sameHeld ? none : new Map(prev.holdings.map((h) => [h.item, h.qty]));
    const nextHeld = sameHeld ? none : new Map(next.holdings.map((h) => [h.item, h.qty]));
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

  /**
   * The name_key an item is stored with: its name's key (rules/names.cjs), or,
   * while another item holds that key (two names kept from before, which read
   * the same), that key with TWIN_MARK and the id, so both are kept.
   */
  itemKey(id, name) {
    const key = nameKey(name);
    return this.sql.keyTaken.get(key, id) ? `${key}${TWIN_MARK}${id}` : key;
  }

  /** Items whose names read the same as another's: [[name of the first, name of the other]], in catalogue order. */
  lookalikeNames() {
    const pairs = [];
    for (const [, name, key] of this.sql.twins.all()) {
      const first = this.sql.itemByKey.get(key.slice(0, key.indexOf(TWIN_MARK)));
      if (first) pairs.push([first[0], name]); // else the other was renamed or removed since
    }
    return pairs;
  }

  // A new or changed item; a new price is also a point of its history.
  writeItem(before, item, pricedAt) {
    this.sql.upsertItem.run(item.id, item.name, this.itemKey(item.id, item.name), toCents(item.price));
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

  /**
   * Replaces the whole workspace (import, first start, setup, restore). Call inside a transaction.
   * Each item's price is a point of its history at pricedAt (null: the caller writes the history).
   */
  // transactions: the trades (a generator is read as it is written), or a function that writes
  // them itself (a copy in SQL). progress(done, total) is told how many trades are written, every
  // few thousand; total: how many there are.
  replaceAll(ws, transactions, pricedAt = historyStamp(), progress = () => {}, total = transactions.length || 0) {
    // The returns' sums are worked out again when next needed; until then no trigger marks items.
    this.setSetting('ledger_current', '0');
    // The log's indexes go first when the log replaced or the one written is large, to be built
    // once after it: deleting a million trades from them takes 10 s, from the table alone 1.2 s.
    // The returns' sums are not kept meanwhile (the triggers that mark them do nothing).
    const rebuilt = total >= BULK_ROWS || this.transactionCount() >= BULK_ROWS ? this.dropLogIndexes() : [];
    // The old log a stretch at a time, progress (which may throw to stop) asked after each.
    const stretch = this.cached(`DELETE FROM transactions WHERE id <= (SELECT id FROM transactions ORDER BY id LIMIT 1 OFFSET ${DELETE_STRETCH - 1})`);
    while (stretch.run().changes > 0) progress(0, total);
    for (const table of ['holdings', 'plan_entries', 'ingredients', 'recipes', 'transactions', 'price_history', 'items']) {
      this.db.prepare(`DELETE FROM ${table}`).run(); // table names from the fixed list above
    }
    progress(0, total);
    forget(this);
    const empty = { items: [], recipes: [], plan: { entries: [] }, holdings: [], nextTransactionId: null };
    this.writeChanges(empty, { ...ws, holdings: [] }, pricedAt);
    if (typeof transactions === 'function') {
      transactions();
    } else {
      let done = 0;
      for (const t of transactions) {
        if (done % 5000 === 0) progress(done, total);
        this.insertTransaction(t);
        done += 1;
      }
      progress(done, total);
    }
    // Each index is a sort of the whole log: progress (which may throw to stop) is asked before each.
    if (rebuilt.length) this.restoreLogIndexes(rebuilt, () => progress(total, total));
    // The quantities given are what is held now, after the trades: an item
    // traded but not listed is held at zero.
    const held = new Map(ws.holdings.map((h) => [h.item, h.qty]));
    for (const [item] of this.sql.holdingRows.all()) if (!held.has(item)) this.sql.setHeld.run(item, 0);
    for (const [item, qty] of held) this.sql.setHeld.run(item, qty);
    if (this.setting('created') === null) this.setSetting('created', new Date().toISOString());
  }

  // Drops the log's indexes and the insert triggers AFTER_BULK stands in for; returns what puts them
  // back ({ sql } as the schema holds it). Call inside the transaction that puts them back.
  dropLogIndexes() {
    const found = this.db
      .prepare(
        `SELECT type, name, sql FROM sqlite_schema WHERE tbl_name = 'transactions' AND sql IS NOT NULL
         AND (type = 'index' OR (type = 'trigger' AND name IN (?, ?, ?)))`,
      )
      .all(...INSERT_TRIGGERS);
    // Names from the file's own schema, quoted as identifiers.
    for (const { type, name } of found) this.db.exec(`DROP ${type === 'index' ? 'INDEX' : 'TRIGGER'} "${name.replaceAll('"', '""')}"`);
    return found;
  }

  /**
   * Puts back what dropLogIndexes took (progress(done, total) is told before each index is built,
   * and may throw to stop), then does for all the log's rows at once what the insert triggers
   * would have done for each.
   */
  restoreLogIndexes(rebuilt, progress = () => {}) {
    rebuilt.forEach(({ sql }, i) => {
      progress(i, rebuilt.length);
      this.db.exec(sql);
    });
    for (const sql of AFTER_BULK) this.db.exec(sql);
  }

  insertTransaction(t) {
    this.sql.insertTxn.run(t.id, t.date, t.side, t.item, t.qty, toCents(t.unitPrice), toCents(t.fee));
    if (t.side === 'craft') this.insertCraft(t.id, t.item, t.date, t.made, t.inputs, toCents(t.fee));
  }

  // What a craft made and consumed, beside its row of the log (inputs: [{ item, qty }]). What its
  // inputs cost is worked out with the returns' sums, which add it to the fee it starts at.
  insertCraft(id, item, date, made, inputs, feeCents) {
    this.cached('INSERT INTO crafts (id, item, made, cost_cents) VALUES (?, ?, ?, ?)').run(id, item, made, feeCents);
    const input = this.cached('INSERT INTO craft_inputs (craft, item, date, qty) VALUES (?, ?, ?, ?)');
    for (const i of inputs) input.run(id, i.item, date, i.qty);
  }

  /** What crafts made and consumed, with their costs: Map id -> { made, cost, short, inputs: [{ item, qty, cost, short }] }. */
  craftsOf(ids) {
    const found = new Map();
    const craft = this.cached('SELECT made, cost_cents, short FROM crafts WHERE id = ?');
    const inputs = this.cached('SELECT item, qty, cost_cents, short FROM craft_inputs WHERE craft = ? ORDER BY item');
    for (const id of ids) {
      const row = craft.get(id);
      if (!row) continue;
      found.set(id, {
        made: row.made,
        cost: row.cost_cents,
        short: row.short,
        inputs: inputs.all(id).map((i) => ({ item: i.item, qty: i.qty, cost: i.cost_cents, short: i.short })),
      });
    }
    return found;
  }

  /** Returns whether a transaction with that id was there. Call inside a transaction. */
  deleteTransaction(id) {
    return this.sql.deleteTxn.run(id).changes > 0;
  }

  /** One stored entry as the store keeps it (cents; a craft with made and inputs: [{ item, qty }]), or null. */
  transactionRow(id) {
    const row = this.sql.txn.get(id);
    if (!row) return null;
    if (row.side !== 'craft') return { ...row };
    const craft = this.craftsOf([id]).get(id);
    return { ...row, made: craft.made, inputs: craft.inputs.map(({ item, qty }) => ({ item, qty })) };
  }

  /** Replaces an entry's fields; returns whether it was there. Call inside a transaction. */
  updateTransaction(id, t) {
    // What a craft made and consumed is written again (the triggers take the old out of what is held).
    this.cached('DELETE FROM crafts WHERE id = ?').run(id);
    const found = this.sql.updateTxn.run(t.date, t.side, t.item, t.qty, toCents(t.unitPrice), toCents(t.fee), id).changes > 0;
    if (found && t.side === 'craft') this.insertCraft(id, t.item, t.date, t.made, t.inputs, toCents(t.fee));
    return found;
  }

  /** Puts back an entry as transactionRow read it (cents). Call inside a transaction. */
  restoreTransaction(t) {
    this.sql.insertTxn.run(t.id, t.date, t.side, t.item, t.qty, t.unit_price_cents, t.fee_cents);
    if (t.side === 'craft') this.insertCraft(t.id, t.item, t.date, t.made, t.inputs, t.fee_cents);
  }

  /** What is held now, as loadWorkspace gives it. */
  heldList() {
    return this.sql.holdings.all().map(([item, qty]) => ({ item, qty }));
  }

  transactionCount(item) {
    return item === undefined ? this.sql.countTxns.get().n : this.sql.countTxnsOf.get(item).n;
  }

  /** Every entry of the log, oldest first (by date, then entry order; a craft with made and inputs), read as it is used. */
  *transactionsByDate() {
    let after = ['', 0];
    for (;;) {
      const rows = this.sql.txnsAfter.all(...after);
      const crafts = this.craftsOf(rows.filter((row) => row[2] === 'craft').map((row) => row[0]));
      for (const [id, date, side, item, qty, unitPrice, fee] of rows) {
        const t = { id, date, side, item, qty, unitPrice: fromCents(unitPrice), fee: fromCents(fee) };
        const craft = crafts.get(id);
        if (craft) Object.assign(t, { made: craft.made, inputs: craft.inputs.map((i) => ({ item: i.item, qty: i.qty })) });
        yield t;
      }
      if (rows.length < CHUNK_ROWS) return;
      const last = rows[rows.length - 1];
      after = [last[1], last[0]];
    }
  }

  /**
   * Takes out of the log every entry of `transactions t` that the conditions (SQL of the caller's
   * fixed fragments, values bound) keep, keeping them row for row for the undo (the undo_removed
   * tables, under the journal entry the change is about to be). Returns how many went. Call inside a transaction.
   */
  removeEntries(where, params) {
    const entry = nextEntry(this);
    for (const table of ['undo_removed', 'undo_removed_crafts', 'undo_removed_inputs']) {
      this.db.prepare(`DELETE FROM ${table} WHERE entry >= ?`).run(entry); // names from the fixed list above
    }
    const taken = this.db
      .prepare(`INSERT INTO undo_removed SELECT ?, t.id, t.date, t.side, t.item, t.qty, t.unit_price_cents, t.fee_cents FROM transactions t WHERE ${where}`)
      .run(entry, ...params).changes;
    this.cached(`INSERT INTO undo_removed_crafts SELECT r.entry, c.id, c.item, c.made, c.cost_cents, c.short FROM undo_removed r JOIN crafts c ON c.id = r.id WHERE r.entry = ?`).run(entry);
    this.cached(`INSERT INTO undo_removed_inputs SELECT c.entry, i.craft, i.item, i.date, i.qty, i.cost_cents, i.short
      FROM undo_removed_crafts c JOIN craft_inputs i ON i.craft = c.id WHERE c.entry = ?`).run(entry);
    this.cached('DELETE FROM transactions WHERE id IN (SELECT id FROM undo_removed WHERE entry = ?)').run(entry);
    return taken;
  }

  /** Keeps the range of ids an import gave its entries, so they can be taken out again. Call inside a transaction. */
  recordImport(at, label, first, last) {
    this.cached('INSERT INTO imports (at, label, first_id, last_id) VALUES (?, ?, ?, ?)').run(at, label, first, last);
  }

  /** Adds one point to an item's price history. Call inside a transaction. */
  recordPrice(item, at, side, price) {
    this.sql.insertHistory.run(item, at, side, toCents(price));
  }

  /** One page of the log, newest first, with item names. */
  transactionPage(limit, offset) {
    return this.sql.txnPage.all(limit, offset).map((row) => ({ ...txnRow(row), name: row.name }));
  }

  /** Whether the Returns tab's sums are kept and up to date (see migration 6). */
  ledgerCurrent() {
    return this.setting('ledger_current') === '1';
  }
}

// The rows of a list read whole, with those equal to a row of the list before kept as that object.
function keepSame(before, after, key) {
  const old = new Map(before.map((row) => [row[key], row]));
  return after.map((row) => {
    const was = old.get(row[key]);
    return was && JSON.stringify(was) === JSON.stringify(row) ? was : row;
  });
}

module.exports = { WorkspaceDb, UnusableDatabase, WorkspaceUnavailable, historyStamp, txnRow, CHUNK_ROWS };
