'use strict';
// The undo journal: the last changes, newest last, each kept in the same database transaction as
// the change itself, so both are kept or neither is. Before a change writes anything, the rows it
// is about to change are read as they are stored and kept in its entry: the way back. Undo writes
// them back, and first reads the rows it is about to overwrite: the way forward again, which
// Redo writes back in turn (reading the way back anew). So each entry holds one way across
// (`ops`): undo's while the change is done, redo's once it is undone (`undone`). Undo takes the
// newest change done, Redo the oldest undone, and a new change drops every undone one. Rows are
// kept as the store holds them (cents, hundredths of a minute), so nothing is rounded on the way.
//
// ops = {
//   items:    [[id, [name, priceCents, rowid] | null]]     null: it did not exist
//   recipes:  [[output, [yield, minutesX100, [[item, qty]], rowid] | null]]
//   plan:     { entries: [[recipe, qty]], craftIntermediates } (when recipes or the plan change)
//   holdings: [[item, correction]]
//   log:      { remove: [id], removeRange: [first, last], restore: [transaction row, a craft's with made and inputs],
//               restoreRemoved: true, removeKept: true }
//             (removeRange: a run of ids added together, an import's; deleted a range at a time.
//             restoreRemoved puts back the entries kept beside the entry in the undo_removed tables,
//             removeKept takes them out again; the kept rows stay while the entry does)
//   imports:  { remove: [id], restore: [[id, at, label, first, last]] }   the imports' id ranges
//   history:  { after: id, restore: [[id, item, at, side, priceCents]] }
//   settings: [[key, value | null]]                        the profit settings
//   ledger:   { columns: [name], rows: [[item, ...values]], gone: [item] }
//             the returns' sums of the items an import of trades touches, as kept before it
//             (gone: items that had none), put back instead of working them out again; the way
//             forward leaves them out, the triggers marking what to work out again
// }
// A change may add price history rows (every id above `after` is one of
// them), and a removed item takes its history with it.

const { ValidationError } = require('../rules/validate.cjs');
const { itemMap, changedItems } = require('../rules/document.cjs');

// A change whose earlier rows take more than this is kept without its undo;
// the journal never grows past it. Every change the page sends is far below.
const MAX_UNDO_BYTES = 4 * 1024 * 1024;
// The returns' sums kept with an import of many trades (or its way back) may take up to this more:
// putting them back is far quicker than working every item out again. They count to the bound.
const MAX_SUMS_BYTES = 16 * 1024 * 1024;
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
  if (items.length) ops.items = itemRows(db, items);
  const recipes = changed(prev.recipes, next.recipes, 'output');
  if (recipes.length) ops.recipes = recipeRows(db, recipes);
  // Removing or rewriting a recipe rewrites the plan (its lines cascade).
  if (recipes.length || prev.plan !== next.plan) ops.plan = planRow(db);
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

// The journal's bound: the last KEEP_CHANGES changes, and of those as many as fit in KEEP_BYTES
// (each entry's ops and the rows kept beside it, SIDE_ROW_BYTES each); the oldest leave first.
const KEEP_CHANGES = 250;
const KEEP_BYTES = 64 * 1024 * 1024;
const SIDE_ROW_BYTES = 64;
const DROPPED = 'undo_dropped';
const SIDE_TABLES = ['undo_removed_inputs', 'undo_removed_crafts', 'undo_removed'];

/** The id the change being made will have in the journal (rows kept beside it are keyed by it). */
function nextEntry(db) {
  return db.cached('SELECT coalesce(max(id), 0) + 1 AS id FROM undo_journal').get().id;
}

// Drops the entries the condition (a fixed fragment over undo_journal, values bound) names, with
// the rows kept beside them; returns how many went. Read first: most changes drop nothing.
function dropEntries(db, condition, ...params) {
  const ids = db.cached(`SELECT id FROM undo_journal WHERE ${condition}`).all(...params).map((row) => row.id);
  if (!ids.length) return 0;
  const list = JSON.stringify(ids);
  for (const table of SIDE_TABLES) {
    db.cached(`DELETE FROM ${table} WHERE entry IN (SELECT value FROM json_each(?))`).run(list); // names from the fixed list
  }
  db.cached('DELETE FROM undo_journal WHERE id IN (SELECT value FROM json_each(?))').run(list);
  return ids.length;
}

// How many rows are kept beside an entry (the undo_removed tables).
function sideRows(db, entry) {
  return db.cached('SELECT count(*) AS n FROM undo_removed WHERE entry = ?').get(entry).n;
}

// Keeps the journal within its bound: the oldest changes leave first, the newest always stays.
// How many left, ever, is kept in the settings, so the journal's list can say so.
function keepBound(db) {
  const oldest = db
    .cached(
      `SELECT id FROM (SELECT id, count(*) OVER w AS n, sum(bytes) OVER w AS b FROM undo_journal
         WINDOW w AS (ORDER BY id DESC ROWS UNBOUNDED PRECEDING))
       WHERE n > 1 AND (n > ? OR b > ?) ORDER BY id DESC LIMIT 1`,
    )
    .get(KEEP_CHANGES, KEEP_BYTES);
  if (!oldest) return 0;
  const dropped = dropEntries(db, 'id <= ?', oldest.id);
  db.setSetting(DROPPED, String(Number(db.setting(DROPPED) || 0) + dropped));
  return dropped;
}

// Adds the change being made to the journal: what could be redone is dropped first. A change that
// cannot be undone is kept with its refusal, and nothing older can be reached past it.
function addEntry(db, label, refusal, text) {
  const id = nextEntry(db);
  dropEntries(db, 'undone = 1');
  if (refusal) dropEntries(db, 'id < ?', id);
  const bytes = Buffer.byteLength(text) + SIDE_ROW_BYTES * sideRows(db, id);
  db.cached('INSERT INTO undo_journal (id, at, label, refusal, undone, ops, bytes) VALUES (?, ?, ?, ?, 0, ?, ?)').run(
    id,
    new Date().toISOString().slice(0, 19) + 'Z',
    label,
    refusal,
    text,
    bytes,
  );
  keepBound(db);
}

// Puts back the entries kept beside entry (removeEntries in rows.cjs, or an import's undo); they
// stay kept. A thousand at a time, in id order, telling progress(done, total) between (long work
// stops there when it is cancelled). Returns how many came back.
const RESTORE_ROWS = 1000;
function restoreRemoved(db, entry, progress) {
  const total = sideRows(db, entry);
  const bound = db.cached('SELECT id FROM undo_removed WHERE entry = ? AND id > ? ORDER BY id LIMIT 1 OFFSET ?');
  const trades = db.cached(`INSERT INTO transactions (id, date, side, item, qty, unit_price_cents, fee_cents)
      SELECT id, date, side, item, qty, unit_price_cents, fee_cents FROM undo_removed WHERE entry = ? AND id > ? AND id <= ? ORDER BY id`);
  const crafts = db.cached(`INSERT INTO crafts (id, item, made, cost_cents, short)
      SELECT id, item, made, cost_cents, short FROM undo_removed_crafts WHERE entry = ? AND id > ? AND id <= ? ORDER BY id`);
  const inputs = db.cached(`INSERT INTO craft_inputs (craft, item, date, qty, cost_cents, short)
      SELECT craft, item, date, qty, cost_cents, short FROM undo_removed_inputs WHERE entry = ? AND craft > ? AND craft <= ? ORDER BY craft, item`);
  let done = 0;
  for (let after = 0, last = null; total && (after === 0 || last); after = last && last.id) {
    last = bound.get(entry, after, RESTORE_ROWS - 1);
    const upto = last ? last.id : Number.MAX_SAFE_INTEGER; // the last thousand: to the end
    progress(done, total);
    done += trades.run(entry, after, upto).changes;
    crafts.run(entry, after, upto);
    inputs.run(entry, after, upto);
  }
  if (total) progress(total, total);
  return total;
}

// Takes the entries kept beside entry out of the log again (a removal of many done again).
function removeKept(db, entry) {
  return db.cached('DELETE FROM transactions WHERE id IN (SELECT id FROM undo_removed WHERE entry = ?)').run(entry).changes;
}

// Keeps the trades of [first, last] beside entry, row for row, before an undo takes them out.
function keepRange(db, entry, [first, last]) {
  for (const table of SIDE_TABLES) db.cached(`DELETE FROM ${table} WHERE entry = ?`).run(entry); // names from the fixed list
  db.cached(`INSERT INTO undo_removed SELECT ?, id, date, side, item, qty, unit_price_cents, fee_cents
      FROM transactions WHERE id BETWEEN ? AND ?`).run(entry, first, last);
  db.cached(`INSERT INTO undo_removed_crafts SELECT ?, id, item, made, cost_cents, short FROM crafts WHERE id BETWEEN ? AND ?`).run(entry, first, last);
  db.cached(`INSERT INTO undo_removed_inputs SELECT ?, craft, item, date, qty, cost_cents, short
      FROM craft_inputs WHERE craft BETWEEN ? AND ?`).run(entry, first, last);
}

// Each item of the entries kept beside entry, with the earliest date they give it (see ledgerRowsOf).
function keptFirstDates(db, entry) {
  return db.cached('SELECT item, min(date) AS day FROM undo_removed WHERE entry = ? GROUP BY item').all(entry).map((row) => [row.item, row.day]);
}

// The JSON of ops as kept, within MAX_UNDO_BYTES, or within MAX_SUMS_BYTES when that is the
// returns' sums kept with them, when leaving out those sums (only a shortcut) does it; else null.
function keptText(ops) {
  let text = JSON.stringify(ops);
  if (ops.ledger && Buffer.byteLength(text) > MAX_SUMS_BYTES) text = JSON.stringify({ ...ops, ledger: undefined });
  const rest = ops.ledger && text.includes('"ledger"') ? JSON.stringify({ ...ops, ledger: undefined }) : text;
  return Buffer.byteLength(rest) > MAX_UNDO_BYTES ? null : text;
}

/** Keeps ops as the way back from the change being made (inside its transaction). */
function record(db, label, ops) {
  // Kept sums are only a shortcut: without them undo works the sums out again.
  const text = keptText(ops);
  if (text === null) addEntry(db, label, 'This change was too large to undo.', '{}');
  else addEntry(db, label, null, text);
}

/** Keeps a change that cannot be undone here, with the reason the page shows. */
function refuse(db, label, reason) {
  addEntry(db, label, reason, '{}');
}

/** Drops the whole journal: after a change that keeps no way back, nothing older may be written back. */
function forget(db) {
  dropEntries(db, '1');
}

// The newest change done (the one Undo takes) and the oldest undone (the one Redo takes).
function undoEntry(db) {
  return db.cached('SELECT id, label, refusal, ops FROM undo_journal WHERE undone = 0 ORDER BY id DESC LIMIT 1').get();
}
function redoEntry(db) {
  return db.cached('SELECT id, label, ops FROM undo_journal WHERE undone = 1 ORDER BY id LIMIT 1').get();
}

/** { label, refusal, redo: { label } | null } of the change that can be undone next, or null. */
function pending(db) {
  const entry = db.cached('SELECT label, refusal FROM undo_journal WHERE undone = 0 ORDER BY id DESC LIMIT 1').get();
  return entry ? { label: entry.label, refusal: entry.refusal, redo: redoPending(db) } : null;
}

/** { label } of the change Redo would do again, or null. */
function redoPending(db) {
  const entry = db.cached('SELECT label FROM undo_journal WHERE undone = 1 ORDER BY id LIMIT 1').get();
  return entry ? { label: entry.label } : null;
}

/**
 * The journal, newest first: { changes: [{ id, at, label, undone, refusal }], reach, dropped }.
 * reach: how far back Undo goes now (the oldest change it can take back, and how many there are
 * up to it), and the journal's bound; dropped: how many changes have left it as newer ones came.
 */
function journal(db) {
  const changes = db
    .cached('SELECT id, at, label, undone, refusal FROM undo_journal ORDER BY id DESC')
    .all()
    .map((row) => ({ id: row.id, at: row.at, label: row.label, undone: row.undone === 1, refusal: row.refusal }));
  // Undo goes back from the newest change done to the first that cannot be undone.
  const done = changes.filter((change) => !change.undone);
  const blocked = done.findIndex((change) => change.refusal);
  const reachable = blocked === -1 ? done : done.slice(0, blocked);
  return {
    changes,
    reach: {
      undo: reachable.length,
      redo: changes.length - done.length,
      oldest: reachable.length ? { id: reachable[reachable.length - 1].id, label: reachable[reachable.length - 1].label } : null,
      limit: { changes: KEEP_CHANGES, bytes: KEEP_BYTES },
    },
    dropped: Number(db.setting(DROPPED) || 0),
  };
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
function restoreLedger(db, entry, { columns }) {
  if (!db.ledgerCurrent()) return;
  const quoted = columns.map((name) => `"${name.replaceAll('"', '""')}"`); // the table's own columns
  const values = columns.map((_, i) => `r.value ->> ${i}`).join(', ');
  const updates = quoted.slice(1).map((name) => `${name} = excluded.${name}`).join(', ');
  const journal = "FROM undo_journal u, json_each(u.ops, '$.ledger.rows') r WHERE u.id = ?";
  const gone = "SELECT g.value FROM undo_journal u, json_each(u.ops, '$.ledger.gone') g WHERE u.id = ?";
  db.db.prepare(`INSERT INTO ledger_items (${quoted.join(', ')}) SELECT ${values} ${journal} ON CONFLICT (item) DO UPDATE SET ${updates}`).run(entry);
  db.cached(`DELETE FROM ledger_items WHERE item IN (${gone})`).run(entry);
  db.cached(`DELETE FROM ledger_dirty WHERE item IN (SELECT r.value ->> 0 ${journal} UNION ALL ${gone})`).run(entry, entry);
  // Items whose cost passed on to a craft since are worked out again, once the trades are gone.
  db.cached(`INSERT OR IGNORE INTO ledger_dirty (item) SELECT s.value FROM undo_journal u, json_each(u.ops, '$.ledger.stale') s WHERE u.id = ?`).run(entry);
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

// How many trades an entry's ops take out of the log or put back.
function tradesOf(db, entry) {
  if (!entry) return 0;
  const row = db.cached(`SELECT json_extract(ops, '$.log.removeRange[1]') - json_extract(ops, '$.log.removeRange[0]') + 1 AS range,
      json_array_length(ops, '$.log.remove') AS removed, json_array_length(ops, '$.log.restore') AS restored,
      coalesce(json_extract(ops, '$.log.restoreRemoved'), json_extract(ops, '$.log.removeKept'), 0) AS kept
    FROM undo_journal WHERE id = ? AND refusal IS NULL`).get(entry.id);
  if (!row) return 0;
  return (row.range || 0) + (row.removed || 0) + (row.restored || 0) + (row.kept ? sideRows(db, entry.id) : 0);
}

/**
 * How many trades undoing the newest change (or with `redo`, doing the undone one again; with
 * `to`, undoing every change done after that one) would take out of the log or put back.
 */
function pendingTrades(db, redo = false, to = undefined) {
  if (to === undefined) return tradesOf(db, redo ? redoEntry(db) : undoEntry(db));
  const entries = db.cached('SELECT id FROM undo_journal WHERE undone = 0 AND id > ?').all(to);
  return entries.reduce((sum, entry) => sum + tradesOf(db, entry), 0);
}

// Rows of items as ops keep them ([id, [name, priceCents, rowid] | null]).
function itemRows(db, ids) {
  return ids.map((id) => {
    const row = db.sql.item.get(id);
    return [id, row ? [row.name, row.price_cents, row.rowid] : null];
  });
}

// Rows of recipes as ops keep them.
function recipeRows(db, outputs) {
  const s = db.sql;
  return outputs.map((output) => {
    const row = s.recipe.get(output);
    if (!row) return [output, null];
    const ingredients = s.recipeIngredients.all(output).map((ing) => [ing.item, ing.qty]);
    return [output, [row.yield, row.minutes_x100, ingredients, row.rowid]];
  });
}

// The plan as ops keep it.
function planRow(db) {
  return { entries: db.sql.planRows.all().map((row) => [row.recipe, row.qty]), craftIntermediates: db.setting('craft_intermediates') === '1' };
}

/**
 * The way across from now for ops, read before ops are written (inside the same transaction): the
 * rows ops are about to overwrite, as ops that write them back. entry: the journal entry, which
 * rows taken out by the many are kept beside.
 */
function wayAcross(db, entry, ops) {
  const s = db.sql;
  const back = {};
  const itemIds = (ops.items || []).map(([id]) => id);
  if (ops.items) back.items = itemRows(db, itemIds);
  if (ops.recipes) back.recipes = recipeRows(db, ops.recipes.map(([output]) => output));
  if (ops.plan) back.plan = planRow(db);
  // An item that is there now takes its correction with it, should the way across remove it.
  const heldItems = [...new Set([...(ops.holdings || []).map(([item]) => item), ...itemIds])];
  const holdings = heldItems.flatMap((item) => {
    if (!s.item.get(item)) return [];
    const row = s.holding.get(item);
    return [[item, row ? row.correction : 0]];
  });
  if (holdings.length) back.holdings = holdings;
  if (ops.settings) back.settings = ops.settings.map(([key]) => [key, db.setting(key)]);
  if (ops.history) {
    // The points added after `after` and those of the items ops remove go, and come back the other way.
    const removedItems = (ops.items || []).filter(([, row]) => !row).map(([id]) => id);
    const rows = new Map();
    for (const h of db.cached('SELECT id, item, at, side, price_cents FROM price_history WHERE id > ? ORDER BY id').all(ops.history.after)) rows.set(h.id, h);
    for (const id of removedItems) for (const h of s.historyRowsOf.all(id)) rows.set(h.id, h);
    back.history = { after: ops.history.after, restore: [...rows.values()].sort((a, b) => a.id - b.id).map((h) => [h.id, h.item, h.at, h.side, h.price_cents]) };
  }
  const imports = { remove: [], restore: [] };
  if (ops.log) {
    const log = ops.log;
    back.log = {
      remove: (log.restore || []).map((t) => t.id),
      restore: (log.remove || []).map((id) => db.transactionRow(id)).filter(Boolean),
    };
    if (log.removeRange) {
      keepRange(db, entry, log.removeRange);
      back.log.restoreRemoved = true;
      // The returns' sums as they are with these trades, put back with them instead of worked out again.
      const ledger = ledgerRowsOf(db, keptFirstDates(db, entry));
      if (ledger) back.ledger = ledger;
      const row = db.cached('SELECT id, at, label, first_id, last_id FROM imports WHERE first_id = ? AND last_id = ?').get(...log.removeRange);
      if (row) imports.restore.push([row.id, row.at, row.label, row.first_id, row.last_id]);
    }
    if (log.restoreRemoved) {
      // An import's entries put back are one run of ids again: taken out a range at a time, with
      // the returns' sums kept as they are now, as the import's own undo does.
      const run = ops.imports && ops.imports.restore.length === 1 ? ops.imports.restore[0].slice(3, 5) : null;
      if (run) {
        back.log.removeRange = run;
        const ledger = ledgerRowsOf(db, keptFirstDates(db, entry));
        if (ledger) back.ledger = ledger;
      } else {
        back.log.removeKept = true;
      }
    }
    if (log.removeKept) back.log.restoreRemoved = true;
  }
  if (ops.imports) {
    imports.remove.push(...ops.imports.restore.map(([id]) => id));
    for (const id of ops.imports.remove) {
      const row = db.cached('SELECT id, at, label, first_id, last_id FROM imports WHERE id = ?').get(id);
      // An import's range taken out names its import already (above).
      if (row && !imports.restore.some(([kept]) => kept === row.id)) imports.restore.push([row.id, row.at, row.label, row.first_id, row.last_id]);
    }
  }
  if (imports.remove.length || imports.restore.length) back.imports = imports;
  return back;
}

// Writes ops (see the top of this file) for the journal's entry. Returns { removed, restored, logOnly }.
function writeOps(db, entry, ops, progress, later) {
  const s = db.sql;
  const log = { remove: [], restore: [], ...ops.log };
  for (const id of log.remove) s.deleteTxn.run(id);
  const removed = log.removeRange ? removeRange(db, log.removeRange, progress, Boolean(ops.ledger) && db.ledgerCurrent(), later) : 0;
  // The import those trades came from is no longer one that can be taken out.
  if (log.removeRange) db.cached('DELETE FROM imports WHERE first_id = ? AND last_id = ?').run(...log.removeRange);
  const takenAgain = log.removeKept ? removeKept(db, entry) : 0;
  for (const id of ops.imports ? ops.imports.remove : []) db.cached('DELETE FROM imports WHERE id = ?').run(id);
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
  for (const [item, correction] of ops.holdings || []) if (s.item.get(item)) s.setCorrection.run(item, correction);
  for (const row of ops.history ? ops.history.restore : []) s.insertHistoryRow.run(...row);
  for (const [key, value] of ops.settings || []) {
    if (value === null) s.deleteSetting.run(key);
    else db.setSetting(key, value);
  }
  for (const t of log.restore) db.restoreTransaction(t);
  const putBack = log.restoreRemoved ? restoreRemoved(db, entry, progress) : 0;
  for (const row of ops.imports ? ops.imports.restore : []) {
    db.cached('INSERT INTO imports (id, at, label, first_id, last_id) VALUES (?, ?, ?, ?, ?)').run(...row);
  }
  if (ops.ledger) {
    restoreLedger(db, entry, ops.ledger);
    restoreDays(db, ops.ledger);
  }
  // A change of the log alone leaves the catalogue, recipes, plan and settings as they are.
  const logOnly = Object.keys(ops).every((part) => part === 'log' || part === 'ledger' || part === 'imports');
  // What of the workspace held in memory it wrote (rows.cjs, followWorkspace).
  const touched = {
    items: (ops.items || []).map(([id]) => id),
    recipes: (ops.recipes || []).map(([output]) => output),
    plan: Boolean(ops.plan),
    pricing: Boolean(ops.settings),
  };
  return { removed: log.remove.length + removed + takenAgain, restored: log.restore.length + putBack, logOnly, touched };
}

// Crosses one entry: reads the way back across first, writes the entry's ops, keeps the way back.
function cross(db, entry, undone, progress, later) {
  const ops = JSON.parse(entry.ops);
  const back = wayAcross(db, entry.id, ops);
  const done = writeOps(db, entry.id, ops, progress, later);
  // The way back holds what the change itself held, so it fits as the change's did; its kept sums
  // are left out first, as with the change.
  const text = keptText(back) ?? JSON.stringify({ ...back, ledger: undefined });
  db.cached('UPDATE undo_journal SET undone = ?, ops = ?, bytes = ? WHERE id = ?').run(
    undone ? 1 : 0,
    text,
    Buffer.byteLength(text) + SIDE_ROW_BYTES * sideRows(db, entry.id),
    entry.id,
  );
  return { label: entry.label, ...done };
}

/**
 * Writes back the rows the newest change done replaced; it is then the first Redo does again.
 * Call inside a transaction. Returns { label, removed, restored, logOnly }: how many trades it
 * took out of the log and put back, and whether it changed nothing but the log (and so what is
 * held). later: a large import's trades may be set aside for removeUndone (see removeRange).
 */
function undoLast(db, progress = () => {}, { later = false } = {}) {
  const entry = undoEntry(db);
  if (!entry) throw new ValidationError('There is nothing to undo.');
  if (entry.refusal) throw new ValidationError(`Undo ${entry.label}: ${entry.refusal}`);
  return cross(db, entry, true, progress, later);
}

/** Does again the change undone last (the oldest undone); as undoLast. */
function redoNext(db, progress = () => {}) {
  const entry = redoEntry(db);
  if (!entry) throw new ValidationError('There is nothing to redo.');
  return cross(db, entry, false, progress, false);
}

// What several crossings touched together.
function mergeTouched(a, b) {
  if (!a) return b;
  return {
    items: [...new Set([...a.items, ...b.items])],
    recipes: [...new Set([...a.recipes, ...b.recipes])],
    plan: a.plan || b.plan,
    pricing: a.pricing || b.pricing,
  };
}

/**
 * Undoes every change done after the journal's entry `to`, newest first, in one step (inside one
 * transaction): { label, removed, restored, logOnly, undone } where undone is how many.
 */
function undoTo(db, to, progress = () => {}) {
  const target = db.cached('SELECT id, undone FROM undo_journal WHERE id = ?').get(to);
  if (!target) throw new ValidationError(`There is no change ${to} in the journal; it may have left it (GET /api/changes lists what Undo reaches).`);
  if (target.undone) throw new ValidationError(`Change ${to} is undone already; Redo does it again.`);
  const total = { removed: 0, restored: 0, logOnly: true, undone: 0 };
  let last = null;
  for (let entry = undoEntry(db); entry && entry.id > to; entry = undoEntry(db)) {
    if (entry.refusal) throw new ValidationError(`Undo ${entry.label}: ${entry.refusal}`);
    last = cross(db, entry, true, progress, false);
    total.removed += last.removed;
    total.restored += last.restored;
    total.logOnly = total.logOnly && last.logOnly;
    total.touched = mergeTouched(total.touched, last.touched);
    total.undone += 1;
  }
  if (!last) throw new ValidationError('There is nothing to undo after that change.');
  const label = total.undone === 1 ? last.label : `${total.undone} changes, back to before ${last.label}`;
  return { ...total, label };
}

module.exports = {
  rowsBefore,
  ledgerRowsOf,
  nextEntry,
  record,
  refuse,
  forget,
  pending,
  redoPending,
  journal,
  pendingTrades,
  undoLast,
  redoNext,
  undoTo,
  undoneRange,
  rangeFrom,
  removeUndone,
  UNDONE,
  MAX_UNDO_BYTES,
  KEEP_CHANGES,
};
