'use strict';
// The undo journal. Before a change writes anything, the rows it is about to
// change are read as they are stored and kept in the journal's one row, in
// the same database transaction as the change: both are kept or neither is.
// Undo writes those rows back and empties the journal, so a change is undone
// once and only the last one can be. Rows are kept as the store holds them
// (cents, hundredths of a minute), so nothing is rounded on the way back.
//
// ops = {
//   items:    [[id, [name, priceCents, rowid] | null]]     null: it did not exist
//   recipes:  [[output, [yield, minutesX100, [[item, qty]], rowid] | null]]
//   plan:     { entries: [[recipe, qty]], craftIntermediates } (when recipes or the plan change)
//   holdings: [[item, correction]]
//   log:      { remove: [id], removeRange: [first, last], restore: [transaction row, a craft's with made and inputs] }
//             (removeRange: a run of ids added together, an import's; deleted a range at a time)
//   history:  { after: id, restore: [[id, item, at, side, priceCents]] }
//   settings: [[key, value | null]]                        the profit settings
//   ledger:   { columns: [name], rows: [[item, ...values]], gone: [item] }
//             the returns' sums of the items an import of trades touches, as kept before it
//             (gone: items that had none), put back instead of working them out again
// }
// A change may add price history rows (every id above `after` is one of
// them), and a removed item takes its history with it.

const { ValidationError } = require('../rules/validate.cjs');
const { itemMap, changedItems } = require('../rules/document.cjs');

// A change whose earlier rows take more than this is kept without its undo;
// the journal never grows past it. Every change the page sends is far below.
const MAX_UNDO_BYTES = 4 * 1024 * 1024;
const PRICING_KEYS = ['market_fee_percent', 'ingredient_valuation'];

/** The stored rows a change from workspace prev to next will write, as they are now. */
function rowsBefore(db, prev, next) {
  const s = db.sql;
  // Keys whose row is not the same object before and after. A change that
  // keeps the list's order (most do) is compared row by row.
  const changed = (before, after, key) => {
    if (before === after) return [];
    if (before.length === after.length && before.every((row, i) => row[key] === after[i][key])) {
      return before.flatMap((row, i) => (row === after[i] ? [] : [row[key]]));
    }
    const a = new Map(before.map((row) => [row[key], row]));
    const b = new Map(after.map((row) => [row[key], row]));
    return [...new Set([...a.keys(), ...b.keys()])].filter((k) => a.get(k) !== b.get(k));
  };
  // A new price or name replaces a few items in their places: only those are compared.
  const items = changedItems(prev.items, next.items);
  const before = itemMap(prev);
  const after = itemMap(next);
  const gone = items.filter((id) => !after.has(id));
  const ops = {
    history: {
      after: s.lastHistoryId.get().id,
      restore: gone.flatMap((id) => s.historyRowsOf.all(id).map((h) => [h.id, h.item, h.at, h.side, h.price_cents])),
    },
  };
  if (items.length) {
    ops.items = items.map((id) => {
      const row = s.item.get(id);
      return [id, row ? [row.name, row.price_cents, row.rowid] : null];
    });
  }
  const recipes = changed(prev.recipes, next.recipes, 'output');
  if (recipes.length) {
    ops.recipes = recipes.map((output) => {
      const row = s.recipe.get(output);
      if (!row) return [output, null];
      const ingredients = s.recipeIngredients.all(output).map((ing) => [ing.item, ing.qty]);
      return [output, [row.yield, row.minutes_x100, ingredients, row.rowid]];
    });
  }
  // Removing or rewriting a recipe rewrites the plan (its lines cascade).
  if (recipes.length || prev.plan !== next.plan) {
    ops.plan = {
      entries: s.planRows.all().map((row) => [row.recipe, row.qty]),
      craftIntermediates: db.setting('craft_intermediates') === '1',
    };
  }
  const held = (ws) => new Map(ws.holdings.map((h) => [h.item, h.qty]));
  const same = prev.holdings === next.holdings;
  const [heldBefore, heldAfter] = same ? [new Map(), new Map()] : [held(prev), held(next)];
  const removed = new Set(gone);
  const holdings = [...new Set([...heldBefore.keys(), ...heldAfter.keys(), ...removed])].filter(
    (item) => removed.has(item) || heldBefore.get(item) !== heldAfter.get(item),
  );
  const corrections = holdings.flatMap((item) => {
    const row = s.holding.get(item);
    return row ? [[item, row.correction]] : before.has(item) ? [[item, 0]] : [];
  });
  if (corrections.length) ops.holdings = corrections;
  if (prev.pricing !== next.pricing) ops.settings = PRICING_KEYS.map((key) => [key, db.setting(key)]);
  return ops;
}

/**
 * The returns' sums kept for the items a change of the log touches (ops.ledger), read before it:
 * items maps each to the earliest date the change gives it. Each item's days from that date on are
 * kept too (its earlier days do not change). null when the sums are not kept now. An item a craft
 * consumed on or after that date is listed in `stale` instead: what it cost passed on to what the
 * craft made, so its sums (and the craft's output's) are worked out again when the change is undone.
 */
function ledgerRowsOf(db, items) {
  if (!db.ledgerCurrent()) return null;
  const used = db.cached('SELECT 1 FROM craft_inputs WHERE item = ? AND date >= ? LIMIT 1');
  const stale = [];
  const keep = [];
  for (const [item, from] of items) (used.get(item, from) ? stale : keep).push([item, from]);
  items = keep;
  const read = db.cached('SELECT * FROM ledger_items WHERE item = ?');
  read.setReturnArrays(true);
  const columns = read.columns().map((column) => column.name);
  const readDays = db.cached('SELECT * FROM ledger_days WHERE item = ? AND day >= ?');
  readDays.setReturnArrays(true);
  const rows = [];
  const gone = [];
  const days = [];
  for (const [item, from] of items) {
    const row = read.get(item);
    if (row) rows.push(row);
    else gone.push(item);
    days.push(...readDays.all(item, from));
  }
  const dayColumns = readDays.columns().map((column) => column.name);
  return { columns, rows, gone, dayColumns, days, from: [...items], stale: stale.map(([item]) => item) };
}

/**
 * Empties the entries kept for the undo of a removal of many (the undo_removed tables): the journal
 * no longer leads back to them. Read first: most changes find them empty.
 */
function clearRemoved(db) {
  if (db.cached('SELECT 1 FROM undo_removed LIMIT 1').get() === undefined) return;
  db.db.exec('DELETE FROM undo_removed_inputs; DELETE FROM undo_removed_crafts; DELETE FROM undo_removed;');
}

// Puts back what a removal of many took out (removeEntries in rows.cjs), and empties what kept it.
function restoreRemoved(db) {
  db.db.exec(`INSERT INTO transactions (id, date, side, item, qty, unit_price_cents, fee_cents)
      SELECT id, date, side, item, qty, unit_price_cents, fee_cents FROM undo_removed ORDER BY id;
    INSERT INTO crafts (id, item, made, cost_cents, short) SELECT id, item, made, cost_cents, short FROM undo_removed_crafts ORDER BY id;
    INSERT INTO craft_inputs (craft, item, date, qty, cost_cents, short)
      SELECT craft, item, date, qty, cost_cents, short FROM undo_removed_inputs ORDER BY craft, item;`);
  const restored = db.cached('SELECT count(*) AS n FROM undo_removed').get().n;
  clearRemoved(db);
  return restored;
}

/** Keeps ops as the way back from the change being made (inside its transaction). */
function record(db, label, ops) {
  if (!(ops.log && ops.log.restoreRemoved)) clearRemoved(db);
  let text = JSON.stringify(ops);
  // Kept sums are only a shortcut: without them undo works the sums out again.
  if (ops.ledger && Buffer.byteLength(text) > MAX_UNDO_BYTES) text = JSON.stringify({ ...ops, ledger: undefined });
  if (Buffer.byteLength(text) > MAX_UNDO_BYTES) {
    db.sql.setUndo.run(label, 'This change was too large to undo.', '{}');
  } else {
    db.sql.setUndo.run(label, null, text);
  }
}

/** Keeps a change that cannot be undone here, with the reason the page shows. */
function refuse(db, label, reason) {
  clearRemoved(db);
  db.sql.setUndo.run(label, reason, '{}');
}

/** Drops the way back: after a change that keeps none, nothing older may be written back. */
function forget(db) {
  clearRemoved(db);
  db.sql.clearUndo.run();
}

/** { label, refusal } of the change that can be undone next, or null. */
function pending(db) {
  const row = db.sql.undoLabel.get();
  return row ? { label: row.label, refusal: row.refusal } : null;
}

// An import's trades, deleted a range at a time: a row at a time costs more than twice as much,
// and between ranges progress() says how far it is (and may stop it). A large range is deleted
// without the triggers that keep what is held, each item's count and the items whose returns'
// sums are stale: what they would do is done once for the whole range, before it goes, from one
// pass over its trades. Marking stale sums is left out when the change kept the sums it found
// (keptSums), which restoreLedger puts back afterwards.
//
// Deleting 100,000 trades out of a million through the log's seven indexes takes a second, most
// of an undo's time, so with `later` a large range whose sums were kept is only set aside: what is
// held, the counts and the sums follow at once, the range is kept in the settings (UNDONE) and
// every read of the log leaves it out (db.undone), and removeUndone deletes it in a transaction of
// its own after the undo has been answered. A workspace opened with a range still set aside (the
// engine stopped first) deletes it before anything is read (rows.cjs).
const RANGE_ROWS = 5000;
const UNDONE = 'log_undone';
const DELETE_TRIGGERS = ['transactions_hold_delete', 'log_counts_delete', 'ledger_dirty_delete'];
const BEFORE_RANGE_DELETE = [
  `UPDATE holdings SET traded = traded - d.qty FROM temp.range_items AS d WHERE holdings.item = d.item`,
  `UPDATE log_counts SET trades = trades - d.n FROM temp.range_items AS d WHERE log_counts.item = d.item`,
];
const MARK_STALE = `INSERT OR IGNORE INTO ledger_dirty (item) SELECT item FROM temp.range_items
   WHERE EXISTS (SELECT 1 FROM settings WHERE key = 'ledger_current' AND value = '1')`;

// The delete triggers, as stored, when all of them are there (else null).
function deleteTriggers(db) {
  const triggers = db.db.prepare(`SELECT name, sql FROM sqlite_schema WHERE type = 'trigger' AND name IN (?, ?, ?)`).all(...DELETE_TRIGGERS);
  return triggers.length === DELETE_TRIGGERS.length ? triggers : null;
}

// Takes the trades of [first, last] out of what is held and each item's count (and marks their
// sums stale unless keptSums), as the delete triggers would; returns how many there are.
function takeOutOfCounts(db, first, last, keptSums) {
  db.db.exec('CREATE TEMP TABLE range_items (item TEXT PRIMARY KEY, qty INTEGER NOT NULL, n INTEGER NOT NULL)');
  try {
    db.db
      .prepare(
        `INSERT INTO temp.range_items (item, qty, n) SELECT item, SUM(CASE side WHEN 'buy' THEN qty WHEN 'sell' THEN -qty ELSE 0 END), count(*)
         FROM transactions WHERE id BETWEEN ? AND ? GROUP BY item`,
      )
      .run(first, last);
    for (const sql of keptSums ? BEFORE_RANGE_DELETE : [...BEFORE_RANGE_DELETE, MARK_STALE]) db.db.exec(sql);
    return db.db.prepare('SELECT coalesce(sum(n), 0) AS n FROM temp.range_items').get().n;
  } finally {
    db.db.exec('DROP TABLE temp.range_items');
  }
}

// Deletes [first, last] a range at a time; with triggers (see deleteTriggers) they are left out
// meanwhile and put back as they were. Returns how many trades went.
// The range is stepped through by the ids the log holds (the RANGE_ROWS-th next one each time),
// never by every id it spans: a range read from a file, however wide, costs what its trades do.
function deleteRange(db, [first, last], progress, triggers = null) {
  const remove = db.cached('DELETE FROM transactions WHERE id BETWEEN ? AND ?');
  const stepEnd = db.cached(`SELECT id FROM transactions WHERE id BETWEEN ? AND ? ORDER BY id LIMIT 1 OFFSET ${RANGE_ROWS - 1}`);
  const total = db.cached('SELECT count(*) AS n FROM transactions WHERE id BETWEEN ? AND ?').get(first, last).n;
  if (triggers) for (const { name } of triggers) db.db.exec(`DROP TRIGGER ${name}`); // one of the names above
  let removed = 0;
  for (let from = first; ; ) {
    progress(removed, total);
    const end = stepEnd.get(from, last);
    removed += remove.run(from, end ? end.id : last).changes;
    if (!end || end.id >= last) break;
    from = end.id + 1;
  }
  if (triggers) for (const { sql } of triggers) db.db.exec(sql);
  progress(total, total);
  return removed;
}

function removeRange(db, [first, last], progress, keptSums, later) {
  const triggers = last - first + 1 > RANGE_ROWS ? deleteTriggers(db) : null;
  if (!triggers) return deleteRange(db, [first, last], progress);
  const count = takeOutOfCounts(db, first, last, keptSums);
  if (!(later && keptSums) || undoneRange(db)) return deleteRange(db, [first, last], progress, triggers);
  db.setSetting(UNDONE, JSON.stringify([first, last]));
  db.undone = [first, last];
  progress(count, count);
  return count;
}

/** The range of trade ids set aside by an undo and not yet deleted ([first, last]), or null. */
function undoneRange(db) {
  return rangeFrom(db.setting(UNDONE), db.setting('next_transaction_id'));
}

// The setting's text as a range, or null when it is not there (null or undefined). An undo sets
// aside ids it gave out, so a range outside [1, next id) was not written by one and is refused:
// a file that claims one would otherwise have every trade it holds deleted.
function rangeFrom(text, nextId) {
  if (text === null || text === undefined) return null;
  let range = null;
  try {
    range = JSON.parse(text);
  } catch {
    // refused below
  }
  const next = nextId === null || nextId === undefined ? Number.MAX_SAFE_INTEGER : Number(nextId);
  if (!(Array.isArray(range) && range.length === 2 && range.every(Number.isSafeInteger) && range[0] >= 1 && range[0] <= range[1] && range[1] < next)) {
    throw new Error(`the trades set aside by an undo are kept as ${String(text).slice(0, 40)}, not as a range of ids it gave out`);
  }
  return range;
}

/**
 * Deletes the trades an undo set aside (removeRange, later), in a transaction of its own, and
 * forgets the range; progress(done, total) is told how far it is. Returns how many went.
 */
function removeUndone(db, progress = () => {}) {
  if (!undoneRange(db)) return 0; // read first: most opens write nothing here
  return db.transaction(() => {
    const range = undoneRange(db);
    if (!range) return 0;
    // Their share of what is held and of the counts went with the undo; the triggers must not take it again.
    const triggers = deleteTriggers(db);
    if (!triggers) throw new Error('the log\'s delete triggers are missing');
    const removed = deleteRange(db, range, progress, triggers);
    db.sql.deleteSetting.run(UNDONE);
    db.undone = null;
    return removed;
  });
}

// Puts back the returns' sums kept with the change (ops.ledger), once its trades are gone: they
// are the sums of the log as it was before it. Read from the journal's own text by SQLite, a row
// at a time from JavaScript being most of an undo's time at 20,000 items; each row is written in
// place. The item is the table's first column (ledgerRowsOf reads them all, in order).
function restoreLedger(db, { columns }) {
  if (!db.ledgerCurrent()) return;
  const quoted = columns.map((name) => `"${name.replaceAll('"', '""')}"`); // the table's own columns
  const values = columns.map((_, i) => `r.value ->> ${i}`).join(', ');
  const updates = quoted.slice(1).map((name) => `${name} = excluded.${name}`).join(', ');
  const journal = "FROM undo_journal u, json_each(u.ops, '$.ledger.rows') r WHERE u.refusal IS NULL";
  const gone = "SELECT g.value FROM undo_journal u, json_each(u.ops, '$.ledger.gone') g WHERE u.refusal IS NULL";
  db.db.exec(`INSERT INTO ledger_items (${quoted.join(', ')}) SELECT ${values} ${journal} ON CONFLICT (item) DO UPDATE SET ${updates}`);
  db.db.exec(`DELETE FROM ledger_items WHERE item IN (${gone})`);
  db.db.exec(`DELETE FROM ledger_dirty WHERE item IN (SELECT r.value ->> 0 ${journal} UNION ALL ${gone})`);
  // Items whose cost passed on to a craft since are worked out again, once the trades are gone.
  db.db.exec(`INSERT OR IGNORE INTO ledger_dirty (item) SELECT s.value FROM undo_journal u, json_each(u.ops, '$.ledger.stale') s WHERE u.refusal IS NULL`);
}

// Puts back the days kept with the change (ops.ledger: each item's days from the date given on),
// and each day's totals with them.
function restoreDays(db, { dayColumns, days, from }) {
  if (!db.ledgerCurrent() || !dayColumns) return;
  const sums = dayColumns.slice(2); // item, day, then the sums: the table's own columns
  const quoted = sums.map((name) => `"${name.replaceAll('"', '""')}"`);
  const take = db.cached(`UPDATE ledger_dates SET ${quoted.map((c) => `${c} = ledger_dates.${c} - d.${c}`).join(', ')}
    FROM ledger_days d WHERE d.item = ? AND d.day >= ? AND ledger_dates.day = d.day`);
  const drop = db.cached('DELETE FROM ledger_days WHERE item = ? AND day >= ?');
  for (const [item, day] of from) {
    take.run(item, day);
    drop.run(item, day);
  }
  const put = db.cached(`INSERT INTO ledger_days (item, day, ${quoted.join(', ')}) VALUES (?, ?, ${quoted.map(() => '?').join(', ')})`);
  const add = db.cached(`INSERT INTO ledger_dates (day, ${quoted.join(', ')}) VALUES (?, ${quoted.map(() => '?').join(', ')})
    ON CONFLICT (day) DO UPDATE SET ${quoted.map((c) => `${c} = ledger_dates.${c} + excluded.${c}`).join(', ')}`);
  for (const row of days) {
    put.run(...row);
    add.run(...row.slice(1));
  }
  db.db.exec('DELETE FROM ledger_dates WHERE buys + sells + crafts = 0');
}

/** How many trades undoing the last change would take out of the log or put back. */
function pendingTrades(db) {
  const row = db.cached(`SELECT json_extract(ops, '$.log.removeRange[1]') - json_extract(ops, '$.log.removeRange[0]') + 1 AS range,
      json_array_length(ops, '$.log.remove') AS removed, json_array_length(ops, '$.log.restore') AS restored
    FROM undo_journal WHERE refusal IS NULL`).get();
  return row ? (row.range || 0) + (row.removed || 0) + (row.restored || 0) : 0;
}

/**
 * Writes back the rows the last change replaced and empties the journal.
 * Call inside a transaction. Returns { label, removed, restored, logOnly }:
 * how many trades it took out of the log and put back, and whether it
 * changed nothing but the log (and so what is held). later: a large
 * import's trades may be set aside for removeUndone (see removeRange).
 */
function undoLast(db, progress = () => {}, { later = false } = {}) {
  const s = db.sql;
  const entry = s.undoEntry.get();
  if (!entry) throw new ValidationError('There is nothing to undo.');
  if (entry.refusal) throw new ValidationError(`Undo ${entry.label}: ${entry.refusal}`);
  const ops = JSON.parse(entry.ops);
  const log = ops.log || { remove: [], restore: [] };
  for (const id of log.remove) s.deleteTxn.run(id);
  const removed = log.removeRange ? removeRange(db, log.removeRange, progress, Boolean(ops.ledger) && db.ledgerCurrent(), later) : 0;
  // The import those trades came from is no longer one that can be taken out.
  if (log.removeRange) db.cached('DELETE FROM imports WHERE first_id = ? AND last_id = ?').run(...log.removeRange);
  if (ops.history) s.deleteHistoryAfter.run(ops.history.after);
  if (ops.plan) s.clearPlan.run();
  // A row that is there is changed in place; one that is gone is put back
  // with its old rowid, so every list keeps its order.
  for (const [output, row] of ops.recipes || []) {
    if (!row) s.deleteRecipe.run(output);
    else s.clearIngredients.run(output);
  }
  for (const [id, row] of ops.items || []) {
    if (!row) s.deleteItem.run(id);
    else if (s.item.get(id)) s.upsertItem.run(id, row[0], db.itemKey(id, row[0]), row[1]);
    else s.restoreItem.run(row[2], id, row[0], db.itemKey(id, row[0]), row[1]);
  }
  for (const [output, row] of ops.recipes || []) {
    if (!row) continue;
    if (s.recipe.get(output)) s.updateRecipe.run(row[0], row[1], output);
    else s.restoreRecipe.run(row[3], output, row[0], row[1]);
    row[2].forEach(([item, qty], i) => s.insertIngredient.run(output, i, item, qty));
  }
  if (ops.plan) {
    ops.plan.entries.forEach(([recipe, qty], i) => s.insertPlan.run(recipe, i, qty));
    db.setSetting('craft_intermediates', ops.plan.craftIntermediates ? '1' : '0');
  }
  for (const [item, correction] of ops.holdings || []) s.setCorrection.run(item, correction);
  for (const row of ops.history ? ops.history.restore : []) s.insertHistoryRow.run(...row);
  for (const [key, value] of ops.settings || []) {
    if (value === null) s.deleteSetting.run(key);
    else db.setSetting(key, value);
  }
  for (const t of log.restore) db.restoreTransaction(t);
  const putBack = log.restoreRemoved ? restoreRemoved(db) : 0;
  if (ops.ledger) {
    restoreLedger(db, ops.ledger);
    restoreDays(db, ops.ledger);
  }
  s.clearUndo.run();
  // A change of the log alone leaves the catalogue, recipes, plan and settings as they are.
  const logOnly = Object.keys(ops).every((part) => part === 'log' || part === 'ledger');
  return { label: entry.label, removed: log.remove.length + removed, restored: log.restore.length + putBack, logOnly };
}

module.exports = { rowsBefore, ledgerRowsOf, clearRemoved, record, refuse, forget, pending, pendingTrades, undoLast, undoneRange, rangeFrom, removeUndone, UNDONE, MAX_UNDO_BYTES };
