'use strict';
// The Returns tab's running sums as the database keeps them: one row of
// ledger_items per item traded, and ledger_dirty, the items whose trades
// changed since (marked by triggers on the log while the sums are current).

const { conditions, DIRECTIONS } = require('../store/database.cjs');
const { CHUNK_ROWS } = require('../store/rows.cjs');
const { MAX_AMOUNT } = require('../rules/validate.cjs');
const { fromCents } = require('../rules/amounts.cjs');
const { DAY_COLUMNS } = require('../store/schema.cjs');

// Every column is an integer: counts, or money in cents (sums.cjs says how the average cost stays exact).
const LEDGER_COLUMNS = [
  'bought', 'spent', 'sold', 'proceeds', 'cogs', 'stock', 'stock_cost', 'uncovered', 'sale_fees',
  'uncovered_proceeds', 'buy_fees', 'buys', 'sells', 'crafts', 'made', 'craft_cost', 'craft_fees', 'made_short', 'used', 'used_cost', 'used_short',
];
const LEDGER_FIELDS = LEDGER_COLUMNS.map((column) => column.replace(/_(.)/g, (_, c) => c.toUpperCase()));
const DAY_FIELDS = DAY_COLUMNS.map((column) => column.replace(/_(.)/g, (_, c) => c.toUpperCase()));
const LEDGER_SELECT = LEDGER_COLUMNS.map((c, i) => (c === LEDGER_FIELDS[i] ? `l.${c}` : `l.${c} AS ${LEDGER_FIELDS[i]}`)).join(', ');

// Sort keys of the Returns tab and the ORDER BY each stands for. Ties go by
// name; a column that can be empty (no cost to compare with, nothing held)
// lists its empty rows last in either direction. Ratios are ordered as
// doubles (an order needs no exact cent); the figures shown are exact.
const REALISED = '(l.proceeds - l.uncovered_proceeds - l.cogs)';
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
 * Keeps every item's sums (Map item -> sums, as ledgerOf in sums.cjs gives) and their days (Map
 * item -> Map(day -> day sums), or the name of a table of them: builtDays) in place of all kept
 * before, with each craft's costs (Map id -> { cost, short, inputs: [[item, cost, short]] }), and
 * marks them current. Call inside a transaction.
 */
function keepLedger(db, { sums: acc, days = new Map(), crafted = new Map() }, builtDays = null) {
  for (const table of ['ledger_items', 'ledger_dirty', 'ledger_days', 'ledger_dates']) db.db.prepare(`DELETE FROM ${table}`).run(); // fixed names
  for (const [item, sums] of acc) writeSums(db, item, sums);
  const insertDay = dayInsert(db);
  for (const [item, byDay] of days) for (const [day, sums] of byDay) insertDay.run(item, day, ...DAY_FIELDS.map((f) => sums[f]));
  // Days written aside as they were worked out (returns/background.cjs), in the table's order.
  if (builtDays) db.db.exec(`INSERT INTO ledger_days SELECT * FROM ${builtDays} ORDER BY item, day`);
  db.db.exec(`INSERT INTO ledger_dates (day, ${DAY_COLUMNS.join(', ')})
    SELECT day, ${DAY_COLUMNS.map((c) => `sum(${c})`).join(', ')} FROM ledger_days GROUP BY day`);
  for (const [id, craft] of crafted) keepCraftCost(db, id, craft.cost, craft.short, craft.inputs);
  db.setSetting('ledger_current', '1');
}

function writeSums(db, item, sums) {
  db.cached(
    `INSERT INTO ledger_items (item, ${LEDGER_COLUMNS.join(', ')}) VALUES (?, ${LEDGER_COLUMNS.map(() => '?').join(', ')})
     ON CONFLICT (item) DO UPDATE SET ${LEDGER_COLUMNS.map((c) => `${c} = excluded.${c}`).join(', ')}`,
  ).run(item, ...LEDGER_FIELDS.map((field) => sums[field]));
}

const dayInsert = (db) =>
  db.cached(`INSERT INTO ledger_days (item, day, ${DAY_COLUMNS.join(', ')}) VALUES (?, ?, ${DAY_COLUMNS.map(() => '?').join(', ')})`);

/**
 * Keeps one item's sums (null: it has no entries left) and, when given, its days in place of those
 * kept (the totals of every day follow). Call inside a transaction.
 */
function keepLedgerItem(db, item, sums, days = null) {
  if (sums === null) db.cached('DELETE FROM ledger_items WHERE item = ?').run(item);
  else writeSums(db, item, sums);
  if (days) {
    // What the item's old days added to each day's totals goes, then its new days are added.
    const emptied = db.cached('SELECT day FROM ledger_days WHERE item = ?').all(item).map((row) => row.day);
    db.cached(`UPDATE ledger_dates SET ${DAY_COLUMNS.map((c) => `${c} = ledger_dates.${c} - d.${c}`).join(', ')}
      FROM ledger_days d WHERE d.item = ? AND ledger_dates.day = d.day`).run(item);
    db.cached('DELETE FROM ledger_days WHERE item = ?').run(item);
    const insertDay = dayInsert(db);
    for (const [day, d] of days) insertDay.run(item, day, ...DAY_FIELDS.map((f) => d[f]));
    db.cached(`INSERT INTO ledger_dates (day, ${DAY_COLUMNS.join(', ')}) SELECT day, ${DAY_COLUMNS.join(', ')} FROM ledger_days WHERE item = ?
      ON CONFLICT (day) DO UPDATE SET ${DAY_COLUMNS.map((c) => `${c} = ledger_dates.${c} + excluded.${c}`).join(', ')}`).run(item);
    const drop = db.cached('DELETE FROM ledger_dates WHERE day = ? AND buys + sells + crafts = 0');
    for (const day of emptied) drop.run(day);
  }
  db.cached('DELETE FROM ledger_dirty WHERE item = ?').run(item);
}

/** Adds one entry's day sums to an item's day and to that day's totals. Call inside a transaction. */
function addToDay(db, item, day, d) {
  const values = DAY_FIELDS.map((f) => d[f]);
  const upsert = (table, key) =>
    `INSERT INTO ${table} (${key}day, ${DAY_COLUMNS.join(', ')}) VALUES (${key ? '?, ' : ''}?, ${DAY_COLUMNS.map(() => '?').join(', ')})
     ON CONFLICT (${key}day) DO UPDATE SET ${DAY_COLUMNS.map((c) => `${c} = ${table}.${c} + excluded.${c}`).join(', ')}`;
  db.cached(upsert('ledger_days', 'item, ')).run(item, day, ...values);
  db.cached(upsert('ledger_dates', '')).run(day, ...values);
}

/**
 * Keeps what a craft's inputs went out at and so what it made its output at; marks the output's
 * sums stale when that changed. Call inside a transaction.
 */
function keepCraftCost(db, id, cost, short, inputs) {
  const setInput = db.cached('UPDATE craft_inputs SET cost_cents = ?, short = ? WHERE craft = ? AND item = ?');
  for (const [item, inputCost, inputShort] of inputs) setInput.run(inputCost, inputShort, id, item);
  db.cached('UPDATE crafts SET cost_cents = ?, short = ? WHERE id = ?').run(cost, short, id);
}

/**
 * One input of a craft went out at another cost than kept (its item's earlier entries changed):
 * keeps it, and the craft's cost with it, and marks the output's sums to be worked out again.
 */
function inputCostChanged(db, craft, item, cost, short, was) {
  db.cached('UPDATE craft_inputs SET cost_cents = ?, short = ? WHERE craft = ? AND item = ?').run(cost, short, craft, item);
  db.cached('UPDATE crafts SET cost_cents = cost_cents + ?, short = short + ? WHERE id = ?').run(cost - was.cost, short - was.short, craft);
  db.cached('INSERT OR IGNORE INTO ledger_dirty (item) SELECT item FROM crafts WHERE id = ?').run(craft);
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

/**
 * Calls fn(entry) for each entry of an item's log, by date and then entry: its trades and crafts
 * ([date, id, side, qty, unitPriceCents, feeCents, made, cost, short]) and what crafts consumed
 * of it (side 'use', with the cost and short kept for that input).
 */
function eachEntryOf(db, item, fn) {
  // Entries an undo set aside (and the file still holds until they are deleted) are not in the log.
  const aside = db.undone ? ' AND +{id} NOT BETWEEN ?2 AND ?3' : '';
  const entries = db.cached(
    `SELECT date, id, side, qty, unit_price_cents, fee_cents, NULL, NULL, NULL FROM transactions WHERE item = ?1 AND side <> 'craft'${aside.replace('{id}', 'id')}
     UNION ALL
     SELECT t.date, t.id, 'craft', t.qty, 0, t.fee_cents, c.made, c.cost_cents, c.short FROM transactions t JOIN crafts c ON c.id = t.id
      WHERE t.item = ?1 AND t.side = 'craft'${aside.replace('{id}', 't.id')}
     UNION ALL
     SELECT date, craft, 'use', qty, 0, 0, NULL, cost_cents, short FROM craft_inputs WHERE item = ?1${aside.replace('{id}', 'craft')}
     ORDER BY 1, 2`,
  );
  entries.setReturnArrays(true);
  // all() over iterate(): a row at a time costs more than the rows of one item take to hold.
  for (const entry of entries.all(item, ...(db.undone || []))) fn(entry);
}

/** The date of an item's latest entry, a craft's use of it included ('' for none). */
function lastTradeDate(db, item) {
  const row = db.cached(
    `SELECT max(coalesce((SELECT date FROM transactions WHERE item = ?1 ORDER BY date DESC, id DESC LIMIT 1), ''),
                coalesce((SELECT date FROM craft_inputs WHERE item = ?1 ORDER BY date DESC LIMIT 1), '')) AS date`,
  ).get(item);
  return row.date;
}

/**
 * Sums over every item's kept sums, in cents, added up as integers: every field of the sums
 * (sums.cjs, newSums) but the stock, which is per item.
 */
function ledgerTotals(db) {
  const fields = LEDGER_COLUMNS.map((c, i) => `coalesce(sum(${c}), 0) AS ${LEDGER_FIELDS[i]}`);
  return { ...db.cached(`SELECT ${fields.join(', ')} FROM ledger_items`).get() };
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
  eachEntryOf,
  lastTradeDate,
  addToDay,
  keepCraftCost,
  inputCostChanged,
  LEDGER_FIELDS,
  DAY_FIELDS,
  ledgerTotals,
  returnsList,
  ledgerChunks,
  heldWithCost,
};
