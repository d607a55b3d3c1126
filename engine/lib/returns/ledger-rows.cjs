'use strict';
// The Returns tab's running sums as the database keeps them: one row of
// ledger_items per item traded, and ledger_dirty, the items whose trades
// changed since (marked by triggers on the log while the sums are current).

const { conditions, DIRECTIONS } = require('../store/database.cjs');
const { CHUNK_ROWS } = require('../store/rows.cjs');
const { MAX_AMOUNT } = require('../rules/validate.cjs');
const { fromCents } = require('../rules/amounts.cjs');

// Every column is an integer: counts, or money in cents (sums.cjs says how the average cost stays exact).
const LEDGER_COLUMNS = ['bought', 'spent', 'sold', 'proceeds', 'cogs', 'stock', 'stock_cost', 'uncovered', 'sale_fees'];
const LEDGER_FIELDS = ['bought', 'spent', 'sold', 'proceeds', 'cogs', 'stock', 'stockCost', 'uncovered', 'saleFees'];
const LEDGER_SELECT = LEDGER_COLUMNS.map((c, i) => (c === LEDGER_FIELDS[i] ? `l.${c}` : `l.${c} AS ${LEDGER_FIELDS[i]}`)).join(', ');

// Sort keys of the Returns tab and the ORDER BY each stands for. Ties go by
// name; a column that can be empty (no cost to compare with, nothing held)
// lists its empty rows last in either direction. Ratios are ordered as
// doubles (an order needs no exact cent); the figures shown are exact.
const REALISED = '(l.proceeds - l.cogs)';
const RETURNS_ORDER = {
  name: 'i.name_key {d}',
  bought: 'l.bought {d}, i.name_key',
  spent: 'l.spent {d}, i.name_key',
  sold: 'l.sold {d}, i.name_key',
  proceeds: 'l.proceeds {d}, i.name_key',
  costOfSold: 'l.cogs {d}, i.name_key',
  realised: `${REALISED} {d}, i.name_key`,
  // Empty as percentOf (rules/amounts.cjs) leaves it: no cost, or a ratio beyond any meaning.
  roiPercent: `NOT (l.cogs > 0 AND abs(CAST(${REALISED} AS REAL) / l.cogs * 100) <= ${MAX_AMOUNT}), CAST(${REALISED} AS REAL) / l.cogs {d}, i.name_key`,
  held: 'l.stock {d}, i.name_key',
  averageCost: 'l.stock <= 0, CAST(l.stock_cost AS REAL) / l.stock {d}, i.name_key',
};

/**
 * Keeps every item's sums (Map item -> sums, as ledgerOf in sums.cjs gives) in
 * place of all kept before, and marks them current. Call inside a transaction.
 */
function keepLedger(db, acc) {
  db.db.prepare('DELETE FROM ledger_items').run();
  db.db.prepare('DELETE FROM ledger_dirty').run();
  for (const [item, sums] of acc) keepLedgerItem(db, item, sums);
  db.setSetting('ledger_current', '1');
}

/** Keeps one item's sums (null: it has no trades left). Call inside a transaction. */
function keepLedgerItem(db, item, sums) {
  if (sums === null) {
    db.cached('DELETE FROM ledger_items WHERE item = ?').run(item);
  } else {
    db.cached(
      `INSERT INTO ledger_items (item, ${LEDGER_COLUMNS.join(', ')}) VALUES (?, ${LEDGER_COLUMNS.map(() => '?').join(', ')})
       ON CONFLICT (item) DO UPDATE SET ${LEDGER_COLUMNS.map((c) => `${c} = excluded.${c}`).join(', ')}`,
    ).run(item, ...LEDGER_FIELDS.map((field) => sums[field]));
  }
  db.cached('DELETE FROM ledger_dirty WHERE item = ?').run(item);
}

/** One item's kept sums, or null. */
function ledgerItem(db, item) {
  return db.cached(`SELECT ${LEDGER_SELECT} FROM ledger_items l WHERE l.item = ?`).get(item) ?? null;
}

function hasDirtyLedgerItems(db) {
  return db.cached('SELECT 1 FROM ledger_dirty LIMIT 1').get() !== undefined;
}

/** The items whose trades changed since their sums were kept. */
function dirtyLedgerItems(db) {
  return db.cached('SELECT item FROM ledger_dirty').all().map((row) => row.item);
}

/** Calls fn(side, qty, unitPriceCents, feeCents) for each of an item's trades, by date and then entry. */
function eachTradeOf(db, item, fn) {
  const trades = db.cached('SELECT side, qty, unit_price_cents, fee_cents FROM transactions WHERE item = ? ORDER BY date, id');
  trades.setReturnArrays(true);
  // all() over iterate(): a row at a time costs more than the rows of one item take to hold.
  for (const [side, qty, unitPrice, fee] of trades.all(item)) fn(side, qty, unitPrice, fee);
}

/** The date of an item's latest trade ('' for none). */
function lastTradeDate(db, item) {
  const row = db.cached('SELECT date FROM transactions WHERE item = ? ORDER BY date DESC, id DESC LIMIT 1').get(item);
  return row ? row.date : '';
}

/** Sums over every item's kept sums, in cents, added up as integers: { spent, proceeds, cogs, stockCost, saleFees }. */
function ledgerTotals(db) {
  return db.cached(
    `SELECT coalesce(sum(spent), 0) AS spent, coalesce(sum(proceeds), 0) AS proceeds, coalesce(sum(cogs), 0) AS cogs,
            coalesce(sum(stock_cost), 0) AS stockCost, coalesce(sum(sale_fees), 0) AS saleFees FROM ledger_items`,
  ).get();
}

/**
 * A page of the Returns tab from the kept sums: query is { sort (a RETURNS_ORDER key), dir,
 * filters: { q, item, only } }. Returns { total, rows: [{ item, name, ...sums }] }.
 */
function returnsList(db, query, limit, offset) {
  const { where, params, add } = conditions();
  const f = query.filters;
  if (f.q) add('instr(i.name_key, ?) > 0', f.q);
  if (f.item) add('l.item = ?', f.item);
  // In whole cents: a realised profit of 0.00 is neither.
  if (f.only) add(f.only === 'profitable' ? `${REALISED} > ?` : `${REALISED} < -?`, 0);
  const from = `FROM ledger_items l JOIN items i ON i.id = l.item${where.length ? ` WHERE ${where.join(' AND ')}` : ''}`;
  const total = db.cached(`SELECT count(*) AS n ${from}`).get(...params).n;
  const order = RETURNS_ORDER[query.sort].replaceAll('{d}', DIRECTIONS[query.dir]);
  const rows = db.cached(`SELECT l.item, i.name, ${LEDGER_SELECT} ${from} ORDER BY ${order} LIMIT ? OFFSET ?`).all(...params, limit, offset);
  return { total, rows };
}

/** Every item's kept sums with its name, in name order, in arrays of up to CHUNK_ROWS. */
function* ledgerChunks(db) {
  let after = '';
  for (;;) {
    const rows = db.cached(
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
 * the stock its kept sums account for (stockCost in cents): rows for heldStock in sums.cjs.
 */
function heldWithCost(db) {
  return db.cached(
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

module.exports = {
  RETURNS_ORDER,
  keepLedger,
  keepLedgerItem,
  ledgerItem,
  hasDirtyLedgerItems,
  dirtyLedgerItems,
  eachTradeOf,
  lastTradeDate,
  ledgerTotals,
  returnsList,
  ledgerChunks,
  heldWithCost,
};
