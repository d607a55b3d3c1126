'use strict';
// A date range that keeps many trades, in the order of a column with many ties (quantity, unit
// price, fee, cash flow), read a value at a time. Each of those orders' indexes holds, per side,
// a run of rows for every value of its column, in date order within the run (store/schema.cjs,
// migration 13). Walked from one end testing each row's date, the page would pass every tie of a
// value outside the range (most trades have a fee of 0: millions of rows before a quarter of one
// year). Read here, the values are listed from the index, one seek each, and each value's run is
// sought at the range: a page costs about its rows and the values it passes, wherever the range
// lies. Each side's runs are read in turn and the sides merged here, so the page is in the
// order's terms (ties by date, then id) and Older, Newer and a page from a row stay exact.

const { SIDES, filtered, seekArms, whereOf, orderBy, JOINED } = require('./logpage.cjs');

// Values read per statement: few at first (the first value's run often fills the page), more while
// a page still needs rows; a statement's list is padded with NULL (which no row equals) to its
// batch's length, so the statements prepared stay few. A batch is one arm a value and SQLite takes
// at most 500 in a compound SELECT.
const FIRST_BATCH = 8;
const MOST_BATCH = 256;

// Each order's index (store/schema.cjs): side, the column, date, id.
const ORDER_INDEX = { qty: 'transactions_by_qty', unitPrice: 'transactions_by_price', fee: 'transactions_by_fee', flow: 'transactions_by_flow' };

/**
 * The statement listing up to `?` values of the lead term's column after `?` (or from the start:
 * first) in one side's run, in the term's order: each found by a seek on the order's index from
 * the one before, never by walking its ties.
 */
function valuesStatement(lead, first) {
  const [cmp, dir] = lead.desc ? ['<', 'DESC'] : ['>', 'ASC'];
  const next = (after) => `(SELECT ${lead.sql} FROM transactions t WHERE t.side = ?1${after ? ` AND ${lead.sql} ${cmp} ${after}` : ''} ORDER BY ${lead.sql} ${dir} LIMIT 1)`;
  const sql =
    `WITH RECURSIVE v(x) AS (SELECT ${next(first ? null : '?2')} UNION ALL SELECT ${next('v.x')} FROM v WHERE v.x IS NOT NULL LIMIT ?3) ` +
    'SELECT x FROM v WHERE x IS NOT NULL';
  return { sql, params: (side, after, count) => [side, first ? null : after, count] };
}

/**
 * The statement reading the first `?` rows of one side, in the terms' order, among those of the
 * given values (null: none, as padding) and, with a key, those tied with the key's value after it:
 * one arm per value, each a date range in that value's run, merged in order. Returns [lead, date,
 * id] arrays.
 */
function batchStatement(query, terms, side, values, key) {
  const base = filtered(query, terms, { valued: true });
  const lead = terms[0].sql;
  const arms = [];
  if (key) {
    for (const arm of seekArms(terms.slice(1), query, key.slice(1), 'walk')) arms.push({ where: [`${lead} = ?`, ...arm.where], params: [key[0], ...arm.params] });
  }
  for (const value of values) arms.push({ where: [`${lead} = ?`], params: [value] });
  // An asked side is in the filters' clauses already.
  const sided = query.filters.side ? arms : arms.map((arm) => ({ where: ['t.side = ?', ...arm.where], params: [side, ...arm.params] }));
  // Named: for the key's ties on its date, the planner would take the side index's run of that date.
  const from = base.from.replace('transactions t', `transactions t INDEXED BY ${ORDER_INDEX[query.sort]}`);
  const columns = terms.map((term) => term.sql).join(', ');
  const pick = sided.map((arm) => `SELECT ${columns} FROM ${from}${whereOf([...base.where, ...arm.where])}`).join(' UNION ALL ');
  return { sql: `${pick} ORDER BY ${orderBy(terms)} LIMIT ?`, params: sided.flatMap((arm) => [...base.params, ...arm.params]) };
}

// Up to `want` rows of one side in the terms' order, after the key's row (or from the start).
function sideRows(db, query, terms, side, key, want) {
  const found = [];
  const read = (statement, values) => {
    const rows = db.cached(statement.sql);
    rows.setReturnArrays(true);
    found.push(...rows.all(...statement.params, want - found.length));
    return values;
  };
  let after = key ? key[0] : null;
  for (let batch = FIRST_BATCH, first = true; found.length < want; batch = Math.min(batch * 4, MOST_BATCH), first = false) {
    const list = valuesStatement(terms[0], after === null);
    const values = db.cached(list.sql).all(...list.params(side, after, batch)).map((row) => row.x);
    // The key's own value's ties after it come first, in the first batch's statement.
    const tied = first && key ? key : null;
    if (values.length === 0 && !tied) break;
    read(batchStatement(query, terms, side, [...values, ...Array(batch - values.length).fill(null)], tied), values);
    if (values.length < batch) break;
    after = values.at(-1);
  }
  return found;
}

// Compares two rows ([lead, date, id]) in the terms' order.
const compareIn = (terms) => (a, b) => {
  for (let i = 0; i < terms.length; i += 1) {
    if (a[i] !== b[i]) return (a[i] < b[i]) !== terms[i].desc ? -1 : 1;
  }
  return 0;
};

/**
 * The ids of rows [skip, skip + limit) after the key's row (or of all), in the terms' order, of a
 * walk logpage.cjs described ({ query, terms, key, limit, skip }).
 */
function walkedIds(db, { query, terms, key, limit, skip }) {
  const want = skip + limit;
  const sides = query.filters.side ? [query.filters.side] : query.sides || SIDES;
  const rows = sides.flatMap((side) => sideRows(db, query, terms, side, key, want));
  return rows.sort(compareIn(terms)).slice(skip, want).map((row) => row[2]);
}

/** The statement reading the rows of the given ids, in the `shown` terms' order. */
function rowsStatement(ids, shown) {
  return { sql: `SELECT t.*, i.name FROM ${JOINED} WHERE t.id IN (SELECT value FROM json_each(?)) ORDER BY ${orderBy(shown)}`, params: [JSON.stringify(ids)] };
}

module.exports = { walkedIds, rowsStatement, valuesStatement, batchStatement, FIRST_BATCH, MOST_BATCH };
