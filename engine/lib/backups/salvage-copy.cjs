'use strict';
// The large tables of a damaged workspace (the log, what its crafts made and
// consumed, the price history), copied into the database a salvage builds by
// SQLite itself: a stretch of rows at a time, `INSERT … SELECT` from the
// damaged file attached as `kept`, each row checked in SQL as a restore
// checks it (copied-log.cjs). Only a stretch SQLite cannot read is read again
// a row at a time, stepping over the rows that no longer read. The kept
// tables are read by rowid alone (NOT INDEXED): their indexes may be what is
// damaged, and the new file builds its own.

const { MAX_AMOUNT } = require('../rules/validate.cjs');
const { MAX_TRANSACTION_ID } = require('../rules/document.cjs');
const { toCents } = require('../rules/amounts.cjs');
const { SOUND_TRADE, SOUND_POINT } = require('./copied-log.cjs');

const STRETCH_ROWS = 50_000;
// What reads() answers for what does not read (a statement's answer is a row, or undefined for none).
const UNREAD = Symbol('unread');
const reads = (fn) => {
  try {
    return fn();
  } catch {
    return UNREAD;
  }
};
const LOWEST = Number.MIN_SAFE_INTEGER;
const HIGHEST = Number.MAX_SAFE_INTEGER;

/**
 * Copies the rows of kept.<table> (a rowid table) in rowid order: range(after, upTo) copies those
 * with rowids in (after, upTo] that pass its checks and answers how many it copied, one(rowid) that
 * row alone (found by its rowid: a walk to it may pass a damaged page). Every
 * stretch is first read through `conn`, a connection of its own to the damaged file, reading
 * `columns` of each row (the values the copy reads): an error met while the new file's transaction
 * is open leaves that connection unable to go on, so the copy only reads what reads. A stretch that
 * does not read whole is read a row at a time; every stretch of rows passed over is noted in gaps
 * ({ table, after, before }). Answers { read, copied }: rows read and rows copied.
 * progress(done, total) is told the rowid reached, of the highest (when that can be read).
 * leftOut: [first, last], rowids left out on purpose, neither read nor lost.
 */
function copyRows(db, conn, table, columns, { range: copyRange, one: copyOne }, gaps, progress = () => {}, { leftOut = null } = {}) {
  const [first, last] = leftOut || [0, -1];
  const q = (sql) => conn.prepare(sql);
  const skip = `rowid NOT BETWEEN ${first} AND ${last}`;
  let s;
  try {
    s = {
      endOf: q(`SELECT rowid AS r FROM ${table} NOT INDEXED WHERE rowid > ? ORDER BY rowid LIMIT 1 OFFSET ${STRETCH_ROWS - 1}`),
      // The stretch read whole: each value the copy reads, summed so that every one is read.
      read: q(`SELECT count(*) AS n, total(${columns.map((c) => `length(${c})`).join(' + ')}) AS v FROM ${table} NOT INDEXED
               WHERE rowid > ? AND rowid <= ? AND ${skip}`),
      // The rows a walk from `after` passes, whatever their rowids: a damaged page can read as cells
      // whose rowids are out of order, which ends a walk by range early without an error.
      walked: q(`SELECT count(*) AS n FROM (SELECT rowid AS r FROM ${table} NOT INDEXED WHERE rowid > ? LIMIT ${STRETCH_ROWS})
                 WHERE r NOT BETWEEN ${first} AND ${last}`),
      next: q(`SELECT rowid AS r FROM ${table} NOT INDEXED WHERE rowid > ? ORDER BY rowid LIMIT 1`),
      row: q(`SELECT ${columns.join(', ')} FROM ${table} NOT INDEXED WHERE rowid = ?`),
    };
  } catch {
    gaps.push({ table, whole: true });
    return { read: 0, copied: 0 };
  }
  let highest = null;
  try {
    highest = q(`SELECT max(rowid) AS r FROM ${table} NOT INDEXED`).get().r;
  } catch {
    // Progress is then told of rows rather than rowids.
  }
  const total = highest ?? 0;
  const tell = (after, read) => progress(highest === null ? read : Math.max(0, Math.min(after, total)), highest === null ? read : total);
  // The next rowid that reads after `after`, stepping over those that do not; null at the end. A
  // rowid beyond the highest is a damaged cell's.
  const sane = (row) => row !== UNREAD && (row === undefined || highest === null || row.r <= highest);
  const readableAfter = (after) => {
    const row = reads(() => s.next.get(after));
    if (sane(row)) return row ? row.r : null;
    // Our rowids are positive: the walk over a damage at the start starts at 0.
    const base = Math.max(after, 0);
    for (let step = 1; step <= 2 ** 52 && base + step < HIGHEST; step *= 2) {
      const further = reads(() => s.next.get(base + step - 1));
      if (!sane(further)) continue;
      gaps.push({ table, after, before: further ? further.r : null });
      return further ? further.r : null;
    }
    gaps.push({ table, after, before: null });
    return null;
  };
  let read = 0;
  let copied = 0;
  let after = LOWEST;
  for (;;) {
    tell(after, read);
    const end = reads(() => s.endOf.get(after));
    const upTo = end ? end.r : HIGHEST;
    const whole = end === UNREAD ? UNREAD : reads(() => s.read.get(after, upTo));
    if (whole !== UNREAD && whole.n === reads(() => s.walked.get(after).n)) {
      copied += copyRange(after, upTo);
      read += whole.n;
      if (!end) return { read, copied };
      after = upTo;
      continue;
    }
    // Somewhere in the next stretch a page no longer reads: a row at a time through it.
    for (let i = 0; i < STRETCH_ROWS; i += 1) {
      const rowid = readableAfter(after);
      if (rowid === null) return { read, copied };
      if (reads(() => s.row.get(rowid)) !== UNREAD) {
        copied += copyOne(rowid);
        if (rowid < first || rowid > last) read += 1;
      } else {
        gaps.push({ table, after: rowid - 1, before: rowid + 1 });
      }
      after = rowid;
      if (i % 1000 === 0) tell(after, read);
    }
  }
}

// The copy of a stretch (range) and of one row (one) by an INSERT … SELECT whose {rows} names them by `key`.
// Its other terms on the key are written +key: the walk then starts at `after`, never before it
// (a walk from further back can meet a damaged page whose cells end it early).
function copier(db, sql, key) {
  const range = db.db.prepare(sql.replace('{rows}', `${key} > ? AND ${key} <= ?`));
  const one = db.db.prepare(sql.replace('{rows}', `${key} = ?`));
  return { range: (after, upTo) => range.run(after, upTo).changes, one: (rowid) => one.run(rowid).changes };
}

const TRADE_COLUMNS = 'id, date, side, item, qty, unit_price_cents, fee_cents';
const SOUND_COST = (t) => `typeof(${t}.cost_cents) = 'integer' AND abs(${t}.cost_cents) <= ${toCents(MAX_AMOUNT)}
  AND typeof(${t}.short) = 'integer' AND ${t}.short BETWEEN 0 AND ${MAX_AMOUNT}`;

/**
 * The log of the attached damaged file (kept), with what its crafts made and consumed, copied into
 * db (inside its transaction). undone: the range of ids an undo took out that the file still
 * holds ([first, last]) or null; they are left out. Answers { read, copied, highest, crafts } where
 * crafts counts the crafts left out for want of what they made or consumed.
 */
function copyLog(db, conn, undone, gaps, progress) {
  const [first, last] = undone || [0, -1];
  const copy = copier(
    db,
    `INSERT INTO main.transactions (${TRADE_COLUMNS})
     SELECT t.id, t.date, t.side, t.item, t.qty, t.unit_price_cents, t.fee_cents
       FROM kept.transactions t NOT INDEXED CROSS JOIN main.items i ON i.id = t.item
      WHERE {rows} AND +t.id BETWEEN 1 AND ${MAX_TRANSACTION_ID} AND +t.id NOT BETWEEN ${first} AND ${last}
        AND t.side IN ('buy', 'sell', 'craft') AND t.qty >= 1 AND ${SOUND_TRADE}`,
    't.id',
  );
  const log = copyRows(db, conn, 'transactions', ['id', 'date', 'side', 'item', 'qty', 'unit_price_cents', 'fee_cents'], copy, gaps, (done, total) => progress('copying', done, total), {
    leftOut: undone,
  });
  // What each craft made, as its row of the log has it.
  const made = copier(
    db,
    `INSERT INTO main.crafts (id, item, made, cost_cents, short) SELECT c.id, c.item, c.made, c.cost_cents, c.short
       FROM kept.crafts c NOT INDEXED CROSS JOIN main.transactions t ON t.id = c.id AND t.side = 'craft' AND t.item = c.item
      WHERE {rows} AND typeof(c.made) = 'integer' AND c.made BETWEEN 1 AND ${MAX_AMOUNT} AND ${SOUND_COST('c')}`,
    'c.id',
  );
  copyRows(db, conn, 'crafts', ['id', 'item', 'made', 'cost_cents', 'short'], made, gaps, (done, total) => progress('crafts', done, total));
  const crafts = copyInputs(db, conn, gaps, progress);
  progress('crafts', 1, 1);
  const highest = db.db.prepare('SELECT coalesce(max(id), 0) AS n FROM main.transactions').get().n;
  return { read: log.read, copied: log.copied, highest, crafts };
}

// What the crafts copied consumed: all of it in one statement when the table reads whole (through
// conn first, as copyRows does), else a craft at a time. A craft whose inputs cannot all be read or
// do not all pass their checks loses them all, and then its record of what it made: carried without
// them it would move what is held wrongly, so dropHalfCrafts takes it out of the log. Answers how
// many crafts lost theirs.
// The inputs' table itself (it has no rowid: its primary key is its b-tree), read by that alone. A
// term on one of its key's columns is written +column, which keeps the planner from walking the key
// by every pair of values the two lists could give.
const INPUTS_KEY = 'sqlite_autoindex_craft_inputs_1';

function copyInputs(db, conn, gaps, progress) {
  const columns = 'craft, item, date, qty, cost_cents, short';
  const select = `SELECT i.craft, i.item, c.date, i.qty, i.cost_cents, i.short
    FROM kept.craft_inputs i INDEXED BY ${INPUTS_KEY} CROSS JOIN main.transactions c ON c.id = i.craft AND c.side = 'craft'
   WHERE typeof(i.item) = 'text' AND typeof(i.qty) = 'integer' AND i.qty BETWEEN 1 AND ${MAX_AMOUNT} AND ${SOUND_COST('i')}
     AND +i.item IN (SELECT id FROM main.items)`;
  const values = 'count(*) AS n, total(length(craft) + length(item) + length(qty) + length(cost_cents) + length(short)) AS v';
  const all = reads(() => conn.prepare(`SELECT ${values} FROM craft_inputs INDEXED BY ${INPUTS_KEY}`).get());
  if (all !== UNREAD) {
    const { changes } = db.db.prepare(`INSERT INTO main.craft_inputs (${columns}) ${select} AND +i.craft IN (SELECT id FROM main.crafts)`).run();
    // Every input kept was copied: each craft has all of its own.
    if (changes === all.n) return 0;
  }
  // A craft at a time: its inputs read (through conn), copied when the whole table could not be,
  // and counted against those the kept file holds for it.
  const readOne = conn.prepare(`SELECT ${values} FROM craft_inputs INDEXED BY ${INPUTS_KEY} WHERE craft = ?`);
  const one = db.db.prepare(`INSERT INTO main.craft_inputs (${columns}) ${select} AND i.craft = ?`);
  const copiedOf = db.db.prepare('SELECT count(*) AS n FROM main.craft_inputs WHERE craft = ?');
  const drop = db.db.prepare('DELETE FROM main.craft_inputs WHERE craft = ?');
  const dropCraft = db.db.prepare('DELETE FROM main.crafts WHERE id = ?');
  const ids = db.db.prepare('SELECT id FROM main.crafts ORDER BY id').all().map((row) => row.id);
  let lost = 0;
  ids.forEach((id, n) => {
    if (n % 1000 === 0) progress('crafts', n, ids.length);
    const kept = reads(() => readOne.get(id));
    if (kept !== UNREAD && all === UNREAD) one.run(id);
    if (kept !== UNREAD && kept.n === copiedOf.get(id).n) return;
    if (kept === UNREAD) gaps.push({ table: 'craft_inputs', after: id - 1, before: id + 1 });
    drop.run(id);
    dropCraft.run(id);
    lost += 1;
  });
  return lost;
}

/**
 * Takes out of the log (once it is whole: its triggers are back) the crafts without what they made:
 * answers how many. The records of what crafts made and consumed that name no craft kept are not
 * copied in the first place.
 */
function dropHalfCrafts(db) {
  return db.db.prepare("DELETE FROM transactions WHERE side = 'craft' AND id NOT IN (SELECT id FROM crafts)").run().changes;
}

/** The price history of the attached damaged file, its points checked, in their order: { read, copied }. */
function copyHistory(db, conn, gaps, progress) {
  const copy = copier(
    db,
    `INSERT INTO main.price_history (item, at, side, price_cents) SELECT p.item, p.at, p.side, p.price_cents
       FROM kept.price_history p NOT INDEXED CROSS JOIN main.items i ON i.id = p.item
      WHERE {rows} AND p.side IN ('buy', 'sell') AND p.price_cents >= 0 AND ${SOUND_POINT} ORDER BY p.id`,
    'p.id',
  );
  return copyRows(db, conn, 'price_history', ['id', 'item', 'at', 'side', 'price_cents'], copy, gaps, (done, total) => progress('history', done, total));
}

module.exports = { copyRows, copyLog, copyHistory, dropHalfCrafts, STRETCH_ROWS };
