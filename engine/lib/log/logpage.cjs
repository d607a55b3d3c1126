'use strict';
// The statements that read one page of the log, filtered and in any
// column's order. A page is found by its position (LIMIT/OFFSET), or beside
// a row the page already shows: the rows after its last row, or before its
// first. The second kind seeks in the order's index, so its cost does not
// grow with how far into the log the page lies; the page's Older and Newer
// buttons ask for it. Either way the page's ids are picked first, from the
// index alone where it holds what the order and filters need, and only
// those rows are then read. Statements are built from the fixed fragments
// below; values from a request reach them only as bound parameters.

// A trade's cash flow in cents: what a purchase cost (negative) or a sale brought in.
const { FLOW_CENTS } = require('../store/schema.cjs');

// Sort keys of the log: the terms of each order, in turn. A term follows the
// asked direction unless it names its own; ties fall back to the entry order
// (or newest first), so a page boundary is stable. names: the term needs the
// items joined. values: every value the leading column takes, in order, and
// the filter that picks one (see seekArms).
const TXN_ORDER = {
  date: [{ sql: 't.date' }, { sql: 't.id' }],
  item: [{ sql: 'i.name_key', names: true }, { sql: 't.date', dir: 'DESC' }, { sql: 't.id', dir: 'DESC' }],
  side: [{ sql: 't.side', values: ['buy', 'craft', 'sell'], filter: 'side' }, { sql: 't.date', dir: 'DESC' }, { sql: 't.id', dir: 'DESC' }],
  // Ties in date order, as the indexes hold them (migration 13): a date range seeks in each run.
  qty: [{ sql: 't.qty' }, { sql: 't.date' }, { sql: 't.id' }],
  unitPrice: [{ sql: 't.unit_price_cents' }, { sql: 't.date' }, { sql: 't.id' }],
  fee: [{ sql: 't.fee_cents' }, { sql: 't.date' }, { sql: 't.id' }],
  // FLOW_CENTS, kept as a column (store/schema.cjs); picked: how a pick reads it (see pageStatement).
  flow: [{ sql: 't.flow_cents', picked: FLOW_CENTS }, { sql: 't.date' }, { sql: 't.id' }],
};

const JOINED = 'transactions t JOIN items i ON i.id = t.item';
// The items whose name holds the search text (lower case, as name_key is kept).
const NAMED_ITEMS = 'SELECT id FROM items WHERE instr(name_key, ?) > 0';

// The orders whose indexes lead with the side, (side, column, id): a page of one side seeks in
// its own run; a page of every side merges the three runs (see sideArms).
const BY_SIDE = new Set(['qty', 'unitPrice', 'fee', 'flow']);
const SIDES = ['buy', 'craft', 'sell'];
// Each side's count of trades in the returns' sums per item (ledger_items).
const SIDE_COUNTS = { buy: 'buys', craft: 'crafts', sell: 'sells' };

/** The terms of a query's order, each with its direction; flipped: read from the other end. */
function termsOf(query, flipped = false) {
  return TXN_ORDER[query.sort].map((term) => ({ ...term, desc: ((term.dir || query.dir.toUpperCase()) === 'DESC') !== flipped }));
}

const orderBy = (terms) => terms.map((term) => `${term.sql} ${term.desc ? 'DESC' : 'ASC'}`).join(', ');

// How a page is read: 'names' (the items in name order, each with its trades), 'walk' (the
// order's index, testing each row against the filters, until the page is full: the filters keep
// much of the log, query.dense) or 'pick' (the rows the filters keep, from their own index, then
// put in order: they keep few, at most what pages.cjs counts as sparse). In date order an item's,
// a side's or a date range's rows come from their index already in order, so they are walked.
// A search whose items hold few trades in all (query.fewNamed, see pages.cjs) is picked however
// many of them its other filters keep: their trades are read from the item index alone, which
// holds every column an order or a filter tests, where a walk reads from the table each row it
// tests, a page times the log's length over what matches (18,000 rows of a search keeping 0.55 %).
function readingOf(query, terms) {
  if (terms.some((term) => term.names)) return 'names';
  const f = query.filters;
  if (Object.keys(f).length === 0 || (query.dense && !(f.q && query.fewNamed))) return 'walk';
  return terms[0].sql === 't.date' && !f.q ? 'walk' : 'pick';
}

// The rows the filters keep, for reading in the terms' order (none: counting):
// { from, where: [clauses], params, reading }; named: a picked name search's items are the
// statement's table `named` (see pageStatement), not found again by each arm. The items are joined only where a filter or the
// order needs their names; every trade has its item, so leaving them out changes no result and
// lets an index alone answer. A unary plus keeps a clause from picking the index read: while
// walking, a filter is tested on the order's index (but in date order, whose item, side and date
// indexes are in that order themselves); a side beside an item or a search is tested on their
// trades, never walked over half the log for each one.
// valued: a walk value by value (log/value-walk.cjs), whose arms each seek a date range in one run.
function filtered(query, terms, { counting = false, named = false, valued = false } = {}) {
  const where = [];
  const params = [];
  const add = (clause, value) => where.push(clause) && params.push(value);
  const f = query.filters;
  const reading = counting ? 'pick' : readingOf(query, terms);
  const tested = reading === 'walk' && terms[0].sql !== 't.date' ? '+' : '';
  if (f.item) add(`${tested}t.item = ?`, f.item);
  const itemLeads = reading === 'names' || (reading === 'pick' && (f.item || f.q)) || (reading === 'walk' && !tested && f.item);
  if (f.side) add(`${itemLeads ? '+' : ''}t.side = ?`, f.side);
  // In side order each side's run of the side index is in date order, so a range seeks in it.
  const dated = (query.sort === 'side' && reading === 'walk') || valued ? '' : tested;
  if (f.from) add(`${dated}t.date >= ?`, f.from);
  if (f.to) add(`${dated}t.date <= ?`, f.to);
  // In name order with a side, only the items with trades of that side (the returns' kept counts,
  // query.counted) are walked: the others' trades would all be read to find none.
  if (f.side && reading === 'names' && query.counted) where.push(`+i.id IN (SELECT item FROM ledger_items WHERE ${SIDE_COUNTS[f.side]} > 0)`);
  // A name search finds its items in the catalogue first, then their trades through the item
  // index; in name order the items walked are those whose name matches. A walk tests each row by
  // its item's name, the item found by its key: a list of the matching items is built again for
  // every arm that tests it (2 ms each for half the catalogue; a walk merges up to nine arms).
  if (f.q && reading === 'names') add('instr(i.name_key, ?) > 0', f.q);
  else if (f.q && reading === 'walk') add('instr(n.name_key, ?) > 0', f.q);
  else if (f.q && named) where.push('t.item IN named');
  else if (f.q) add(`t.item IN (${NAMED_ITEMS})`, f.q);
  // Trades an undo set aside until they are deleted (store/undo.cjs) are not in the log. Unary
  // plus: the range must not make the planner walk the table by id instead of the order's index.
  if (query.undone) {
    where.push('+t.id NOT BETWEEN ? AND ?');
    params.push(...query.undone);
  }
  // In name order the items lead, each with its trades from the item index; without CROSS
  // JOIN the planner may sort the whole log instead.
  // A walk's rows lead, each joined to its item only to test a search.
  const from =
    reading === 'names' ? 'items i CROSS JOIN transactions t ON i.id = t.item' : reading === 'walk' && f.q ? 'transactions t CROSS JOIN items n ON n.id = t.item' : 'transactions t';
  return { from, where, params, reading };
}

const whereOf = (clauses) => (clauses.length ? ` WHERE ${clauses.join(' AND ')}` : '');

// A term as an arm compares it. Rows picked by their filters' index are put in order after;
// a bare column here could lead the planner to walk that column's index over the whole log
// instead, testing the filters row by row. The side, in side order, is the side index's own
// lead, which picks a date range's rows too; only an item's trades or a search's are read
// from the item index instead.
function compared(term, reading, query) {
  if (reading !== 'pick') return term.sql;
  if (term.filter === 'side' && !query.filters.item && !query.filters.q) return term.sql;
  return `+${term.sql}`;
}

// The values of a lead term with `values` that the filters leave, in the term's order.
// In side order, only the sides the filtered items have (query.sides, see sideArms), and the
// side of the row a page is beside (also).
function valuesOf(lead, query, also = null) {
  const sides = lead.filter === 'side' && query.sides;
  const wanted = lead.values.filter(
    (v) => (!query.filters[lead.filter] || query.filters[lead.filter] === v) && (!sides || sides.includes(v) || v === also),
  );
  return lead.desc ? wanted.reverse() : wanted;
}

// The rows strictly after `key` (the values of the terms for one row) in the
// terms' order, as arms: [{ where: [clauses], params }], each a range an index
// reads in one walk. A row value such as (qty, id) > (?, ?) would walk every
// tie of its first column, as SQLite seeks only to that column when the last
// one is the rowid (or the first an expression); so the ties after the row
// are an arm of their own: (qty = ? AND id > ?), then (qty > ?). A lead term
// with known values takes one arm per value after the row's, which keeps
// every arm in one direction when the terms' directions are mixed.
function seekArms(terms, query, key, reading) {
  const [lead, ...rest] = terms;
  const sql = compared(lead, reading, query);
  const arms = [];
  if (rest.length > 0) {
    for (const arm of seekArms(rest, query, key.slice(1), reading)) {
      arms.push({ where: [`${sql} = ?`, ...arm.where], params: [key[0], ...arm.params] });
    }
  }
  if (lead.values) {
    const values = valuesOf(lead, query, key[0]);
    for (const value of values.slice(values.indexOf(key[0]) + 1)) arms.push({ where: [`${sql} = ?`], params: [value] });
  } else {
    arms.push({ where: [`${sql} ${lead.desc ? '<' : '>'} ?`], params: [key[0]] });
  }
  return arms;
}

// Every row, as arms: one per value of a lead term with known values (see
// seekArms), else a single arm with no condition.
function wholeArms(terms, query, reading) {
  const [lead] = terms;
  if (!lead.values) return [{ where: [], params: [] }];
  return valuesOf(lead, query).map((value) => ({ where: [`${compared(lead, reading, query)} = ?`], params: [value] }));
}

// An order whose index leads with the side, walked with no side asked: each arm once per side
// (those the filtered items have, query.sides, when known: a side none of them has would be
// walked to its end), merged in order like any arms.
function sideArms(arms, query, reading) {
  if (!BY_SIDE.has(query.sort) || query.filters.side || reading !== 'walk') return arms;
  return (query.sides || SIDES).flatMap((side) => arms.map((arm) => ({ where: ['t.side = ?', ...arm.where], params: [side, ...arm.params] })));
}

// A date range that keeps many trades, in an order whose index leads with the side (whose runs of
// one value are in date order): read value by value, a range sought in each run, by the engine
// (log/value-walk.cjs), not walked through the ties outside it. The statement is then the walk's
// description: { walk: { query, terms, shown, key, limit, skip } }.
function walksValues(query, terms) {
  const f = query.filters;
  return BY_SIDE.has(query.sort) && Boolean(f.from || f.to) && readingOf(query, terms) === 'walk';
}

// An item's or a search's trades picked: every arm would read them all again from the item index
// (testing its own terms), so the arms are one, their terms tested together in a single pass.
function oneArm(arms, query, reading) {
  if (reading !== 'pick' || !(query.filters.item || query.filters.q) || arms.length < 2) return arms;
  const tested = arms.map((arm) => (arm.where.length > 0 ? `(${arm.where.join(' AND ')})` : 'true'));
  return [{ where: [`(${tested.join(' OR ')})`], params: arms.flatMap((arm) => arm.params) }];
}

// The statement that picks the ids of a page (rows [skip, skip + limit) of
// those after `key`, or of all, in the terms' order) and reads their rows,
// returned in the order of `shown`. Several arms are merged in order: a
// compound ORDER BY, which SQLite merges without sorting when each arm
// reads its rows in order. Null when no arm is left.
function pageStatement(query, terms, shown, key, limit, skip) {
  if (walksValues(query, terms)) return { walk: { query, terms, shown, key, limit, skip } };
  // A name search's items are found once for every arm: each would scan the catalogue again.
  const named = Boolean(query.filters.q) && readingOf(query, terms) === 'pick';
  const base = filtered(query, terms, { named });
  // An item's or a search's trades picked are read from the item index alone, which holds what the
  // cash flow is worked out from; its own column would be worked out again from the table's row.
  const picked = base.reading === 'pick' && (query.filters.item || query.filters.q);
  const read = picked ? terms.map((term) => (term.picked ? { ...term, sql: term.picked } : term)) : terms;
  const parts = oneArm(sideArms(key === null ? wholeArms(read, query, base.reading) : seekArms(read, query, key, base.reading), query, base.reading), query, base.reading);
  if (parts.length === 0) return null;
  const columns = read.map((term) => term.sql).join(', ');
  const pick = parts.map((arm) => `SELECT ${columns} FROM ${base.from}${whereOf([...base.where, ...arm.where])}`).join(' UNION ALL ');
  const params = parts.flatMap((arm) => [...base.params, ...arm.params]);
  const sql =
    `${named ? `WITH named AS MATERIALIZED (${NAMED_ITEMS}) ` : ''}` +
    `SELECT t.*, i.name FROM ${JOINED} WHERE t.id IN (SELECT id FROM (${pick} ORDER BY ${orderBy(read)} LIMIT ? OFFSET ?)) ` +
    `ORDER BY ${orderBy(shown)}`;
  return { sql, params: [...(named ? [query.filters.q] : []), ...params, limit, skip] };
}

/**
 * The statement counting the trades a query's filters keep. A name search alone adds up its
 * items' kept counts (log_counts) instead of reading their trades, and counts them all (whole);
 * any other count stops past atMost.
 */
function countStatement(query, atMost) {
  const names = Object.keys(query.filters);
  if (names.length === 1 && names[0] === 'q') {
    return { sql: `SELECT coalesce(sum(trades), 0) AS n FROM log_counts WHERE item IN (${NAMED_ITEMS})`, params: [query.filters.q], whole: true };
  }
  // Any other filter is counted by reading what it keeps, so the count stops past atMost.
  const base = filtered(query, [], { counting: true });
  return { sql: `SELECT count(*) AS n FROM (SELECT 1 FROM ${base.from}${whereOf(base.where)} LIMIT ?)`, params: [...base.params, atMost + 1] };
}

/**
 * The statement reading rows [offset, offset + limit) of `matching` rows, from
 * whichever end is nearer, so no page walks more than half of what matches;
 * null when the page holds no row.
 */
function offsetStatement(query, limit, offset, matching) {
  const shown = termsOf(query);
  if (offset <= matching / 2) return limit > 0 ? pageStatement(query, shown, shown, null, limit, offset) : null;
  const count = Math.min(limit, matching - offset);
  if (count <= 0) return null;
  return pageStatement(query, termsOf(query, true), shown, null, count, Math.max(0, matching - offset - limit));
}

/** The statement reading the sort key of one row, if the query's filters keep it (an array of values). */
function keyStatement(query, id) {
  const terms = termsOf(query);
  const base = filtered(query, terms);
  const from = base.reading === 'names' ? JOINED : base.from;
  const sql = `SELECT ${terms.map((term) => term.sql).join(', ')} FROM ${from}${whereOf(['t.id = ?', ...base.where])}`;
  return { sql, params: [id, ...base.params] };
}

/** The statement reading up to `limit` rows after (or before) the row whose sort key is `key`; null for none. */
function besideStatement(query, key, before, limit) {
  return pageStatement(query, termsOf(query, before), termsOf(query), key, limit, 0);
}

module.exports = {
  FLOW_CENTS,
  TXN_ORDER,
  SIDES,
  NAMED_ITEMS,
  countStatement,
  offsetStatement,
  keyStatement,
  besideStatement,
  // for log/value-walk.cjs
  filtered,
  seekArms,
  whereOf,
  orderBy,
  JOINED,
};
