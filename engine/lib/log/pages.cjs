'use strict';
// Pages of the log, filtered and sorted in the database (the statements
// are built in logpage.cjs), and the whole log read in chunks from one
// snapshot for the export.

const { DatabaseSync } = require('../store/sqlite.cjs');
const { txnRow, CHUNK_ROWS } = require('../store/rows.cjs');
const { fromCents } = require('../rules/amounts.cjs');
const { rangeFrom, UNDONE } = require('../store/undo.cjs');
const { PAGE_SIZE, readListQuery, pageLength, pageFromStore } = require('../rules/listing.cjs');
const { logTotals } = require('./totals.cjs');
const { walkedIds, rowsStatement } = require('./value-walk.cjs');
const { TXN_ORDER, SIDES, NAMED_ITEMS, countStatement, offsetStatement, keyStatement, besideStatement } = require('./logpage.cjs');

const LOG_LIST = { sorts: Object.keys(TXN_ORDER), sort: 'date', dir: 'desc', filters: ['q', 'item', 'side', 'from', 'to'], cursor: true };

// Filters that keep more than this many trades read their pages by walking the order's index,
// testing each row, which ends after about a page times total / matching rows; rarer ones read
// what they keep from their own index and put it in order. The two costs meet at
// sqrt(PAGE_SIZE * total), which is never more than what a count reads (COUNT_AT_MOST).
const denseFrom = (total) => Math.min(COUNT_AT_MOST, Math.sqrt(PAGE_SIZE * total));

// Counting the trades a filter keeps (but a name search alone, counted from log_counts) reads
// them all: it stops past this many, or a page past the rows asked for, whichever is more, and
// the page says there are more. Older reads on from there, a page at a time.
const COUNT_AT_MOST = 10_000;

// How many trades the filters keep, as { matching, more }: the whole log when there is no filter;
// more: there are more than matching, which is then at least `reach` (the rows a page needs) and
// a page beyond it. Notes on the query whether the filters keep many (see denseFrom), unless the
// caller said, for the statements that read its pages.
function matchingTransactions(db, query, total, reach) {
  if (Object.keys(query.filters).length === 0) return { matching: total, more: false };
  const atMost = Math.max(COUNT_AT_MOST, reach + PAGE_SIZE);
  const { sql, params, whole } = countStatement(query, atMost);
  const counted = db.cached(sql).get(...params).n;
  const more = !whole && counted > atMost;
  const matching = more ? atMost : counted;
  query.dense ??= more || matching > denseFrom(total);
  // The returns' kept counts per item say which items have trades of each side (logpage.cjs).
  query.counted ??= db.ledgerCurrent() && db.cached('SELECT 1 FROM ledger_dirty LIMIT 1').get() === undefined;
  const f = query.filters;
  const named = f.q && (query.dense || (query.counted && !f.item && !f.side)) ? namedCounts(db, query) : null;
  // A search alone was counted from its items' kept counts: the trades they hold.
  query.fewNamed ??= Boolean(named) && query.dense && (whole ? counted : named.trades) <= FEW_NAMED;
  query.sides ??= sidesOf(db, query, named);
  return { matching, more };
}

const SIDE_SUMS = 'coalesce(sum(buys), 0) AS buy, coalesce(sum(crafts), 0) AS craft, coalesce(sum(sells), 0) AS sell';

// A search's items' trades: how many in all, and of each side when the returns' kept counts are
// current (else null); from their kept counts, in one pass over the catalogue's names.
function namedCounts(db, { filters, counted }) {
  if (!counted) return { trades: db.cached(`SELECT coalesce(sum(trades), 0) AS n FROM log_counts WHERE item IN (${NAMED_ITEMS})`).get(filters.q).n, sides: null };
  const row = db
    .cached(`SELECT ${SIDE_SUMS}, coalesce(sum(buys + crafts + sells), 0) AS trades FROM ledger_items WHERE item IN (${NAMED_ITEMS})`)
    .get(filters.q);
  return { trades: row.trades, sides: row };
}

// A search whose items hold at most this many trades in all is read from the item index and put in
// order (logpage.cjs, readingOf), however many its other filters keep. At ten million trades a
// search of 56,000 is read so in 4 to 17 ms a page, in any order; walked, its page tested 18,000
// rows read from the table, up to 280 ms where the order's first rows hold none of its items.
const FEW_NAMED = 100_000;

// The sides an item's or a search's trades take, from the returns' kept counts per item (null:
// every side, when no such filter is asked or the counts are being worked out).
// named: a search's counts (namedCounts), read already.
function sidesOf(db, { filters, counted }, named) {
  if (filters.side || !(filters.item || filters.q) || !counted) return null;
  const row = filters.item
    ? db.cached(`SELECT ${SIDE_SUMS} FROM ledger_items WHERE item = ?${filters.q ? ` AND item IN (${NAMED_ITEMS})` : ''}`).get(filters.item, ...(filters.q ? [filters.q] : []))
    : named.sides;
  return SIDES.filter((side) => row[side] > 0);
}


function logRows(db, found) {
  if (found === null) return [];
  // A walk value by value is read by the engine, then its rows by their ids.
  const statement = found.walk ? rowsStatement(walkedIds(db, found.walk), found.walk.shown) : found;
  const rows = db
    .cached(statement.sql)
    .all(...statement.params)
    .map((row) => ({ ...txnRow(row), name: row.name }));
  return withCrafts(db, rows);
}

// A craft's row says what it made and consumed, and at what cost (the returns' average costs).
function withCrafts(db, rows) {
  const ids = rows.filter((row) => row.side === 'craft').map((row) => row.id);
  if (ids.length === 0) return rows;
  const crafts = db.craftsOf(ids);
  const name = db.cached('SELECT name FROM items WHERE id = ?');
  // The costs are the returns' sums': until those are worked out (after a restore, say) none is shown.
  const costed = db.ledgerCurrent() && db.cached('SELECT 1 FROM ledger_dirty LIMIT 1').get() === undefined;
  const money = (cents) => (costed ? fromCents(cents) : null);
  for (const row of rows) {
    const craft = crafts.get(row.id);
    if (!craft) continue;
    row.unitPrice = null;
    row.made = craft.made;
    row.cost = money(craft.cost);
    row.short = costed ? craft.short : null;
    row.inputs = craft.inputs.map((i) => ({ item: i.item, name: name.get(i.item).name, qty: i.qty, cost: money(i.cost), short: costed ? i.short : null }));
  }
  return rows;
}

/**
 * A page of the log: query is { sort (a TXN_ORDER key), dir, filters: { item, side, from, to, q } }.
 * Returns { total, rows } for rows [offset, offset + limit) of what matches; total: the whole
 * log's length, known to the caller.
 */
function transactionList(db, query, limit, offset, total) {
  query.undone = db.undone; // trades an undo set aside, left out (logpage.cjs)
  const { matching, more } = matchingTransactions(db, query, total, offset + limit);
  // With more than were counted the far end is not known: every page is read from the near one.
  const rows = logRows(db, offsetStatement(query, limit, offset, more ? Infinity : matching));
  return { total: matching, more, rows };
}

/**
 * Up to `limit` rows of the log next to one row, in the query's order: those after it, or
 * those before it. Returns { total, rows }, or null when that row is not in the list (deleted,
 * or changed so the filters leave it out).
 */
function transactionsBeside(db, query, id, before, limit, total) {
  query.undone = db.undone; // as in transactionList
  const { sql, params } = keyStatement(query, id);
  const lookup = db.cached(sql);
  lookup.setReturnArrays(true);
  const key = lookup.get(...params);
  if (key === undefined) return null;
  const { matching, more } = matchingTransactions(db, query, total, (query.page || 1) * limit);
  return { total: matching, more, rows: logRows(db, besideStatement(query, key, before, limit)) };
}

/**
 * Up to `limit` rows of the log from one row on (that row first), in the query's order: the
 * page shown again after a change, read from the row it started with rather than by its number.
 * Returns { total, more, rows }, or null when that row is not in the list.
 */
function transactionsFrom(db, query, id, limit, total) {
  const rest = transactionsBeside(db, query, id, false, limit - 1, total);
  if (rest === null) return null;
  const first = logRows(db, { sql: `SELECT t.*, i.name FROM transactions t JOIN items i ON i.id = t.item WHERE t.id = ?`, params: [id] });
  return { ...rest, rows: [...first, ...rest.rows] };
}

/**
 * The log oldest first, in arrays of up to CHUNK_ROWS trades with their
 * item names, all from one snapshot: a connection of its own in a read
 * transaction, so changes made while it is read (between chunks) are not
 * in it. The connection closes when the iteration ends or is abandoned.
 */
function* transactionChunks(db) {
  const reader = new DatabaseSync(db.file, { readOnly: true });
  try {
    reader.exec('PRAGMA busy_timeout = 5000');
    reader.exec('BEGIN');
    // Read in the snapshot itself: trades an undo set aside are left out until they are deleted.
    const undone = rangeFrom(reader.prepare('SELECT value FROM settings WHERE key = ?').get(UNDONE)?.value);
    const chunk = reader.prepare(
      `SELECT t.id, t.date, t.side, t.qty, t.unit_price_cents, t.fee_cents, i.name FROM transactions t
       JOIN items i ON i.id = t.item WHERE (t.date, t.id) > (?, ?)${undone ? ' AND +t.id NOT BETWEEN ? AND ?' : ''}
       ORDER BY t.date, t.id LIMIT ${CHUNK_ROWS}`,
    );
    chunk.setReturnArrays(true);
    let after = ['', 0];
    for (;;) {
      const rows = chunk.all(...after, ...(undone || []));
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

/**
 * A page of the log, filtered and sorted in the database (newest first unless asked otherwise).
 * The totals of what the filters keep come with it (totals.cjs). A page asked for beside a row it shows (Older, Newer) is read from that row on; it stands for
 * the page number asked only when it is as full as that page would be; so does a page shown again
 * from the row it started with (at). Otherwise (the row is gone, the log changed) the page is
 * read by its position, as when no row is named.
 */
function transactionsPage(live, params) {
  const query = readListQuery(params, LOG_LIST);
  const totals = logTotals(live.db, query.filters);
  if (query.cursor) {
    const { after, before, at } = query.cursor;
    const near =
      at === undefined
        ? transactionsBeside(live.db, query, after ?? before, before !== undefined, PAGE_SIZE, live.txnTotal)
        : transactionsFrom(live.db, query, at, PAGE_SIZE, live.txnTotal);
    const length = near && pageLength(query.page, near.total);
    if (near && length > 0 && near.rows.length === length) return { page: query.page, pageSize: PAGE_SIZE, ...near, totals };
  }
  return { ...pageFromStore(query, (offset) => transactionList(live.db, query, PAGE_SIZE, offset, live.txnTotal)), totals };
}

module.exports = { TXN_ORDER, transactionList, transactionsBeside, transactionChunks, transactionsPage };
