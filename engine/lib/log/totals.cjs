'use strict';
// The totals of the log as a filter shows it: how many entries, the units
// bought and sold, the fees and the cash flow. Added up from the returns'
// sums kept per item (ledger_items) and per day (ledger_days, ledger_dates),
// never from the log's own rows: an item or a side reads one row per item, a
// date range one row per day, whatever the log's length.

const { fromCents } = require('../rules/amounts.cjs');

// A name search with dates reads a row per matching item and day; past this many it is not summed
// and the page says so (the log itself is still paged).
const MOST_ITEM_DAYS = 200_000;

// Per side: the kept columns that make each total (the same names in ledger_items and the day tables).
const SIDE_SUMS = {
  buy: { count: 'buys', bought: 'bought', sold: '0', fees: 'buy_fees', flow: '-spent' },
  sell: { count: 'sells', bought: '0', sold: 'sold', fees: 'sale_fees', flow: 'proceeds' },
  craft: { count: 'crafts', bought: '0', sold: '0', fees: 'craft_fees', flow: '-craft_fees' },
};
const ALL_SIDES = {
  count: 'buys + sells + crafts',
  bought: 'bought',
  sold: 'sold',
  fees: 'buy_fees + sale_fees + craft_fees',
  flow: 'proceeds - spent - craft_fees',
};

/**
 * The totals of the entries a log query's filters keep ({ item, side, from, to, q }):
 * { count, bought, sold, fees, flow } (money in currency units), or { unknown: reason } when they
 * are not kept now (the sums are being worked out) or would take too long to add up.
 */
function logTotals(db, filters) {
  if (!db.ledgerCurrent() || db.cached('SELECT 1 FROM ledger_dirty LIMIT 1').get() !== undefined) {
    return { unknown: 'The totals are being worked out; they show once the returns are.' };
  }
  const parts = filters.side ? SIDE_SUMS[filters.side] : ALL_SIDES;
  const select = Object.entries(parts).map(([name, sql]) => `coalesce(sum(${sql}), 0) AS ${name}`).join(', ');
  const dated = Boolean(filters.from || filters.to);
  const range = [filters.from || '', filters.to || '9999-12-31'];
  let row;
  if (!dated) {
    const where = [];
    const params = [];
    if (filters.item) where.push('l.item = ?') && params.push(filters.item);
    if (filters.q) where.push('l.item IN (SELECT id FROM items WHERE instr(name_key, ?) > 0)') && params.push(filters.q);
    row = db.cached(`SELECT ${select} FROM ledger_items l${where.length ? ` WHERE ${where.join(' AND ')}` : ''}`).get(...params);
  } else if (filters.item) {
    row = db.cached(`SELECT ${select} FROM ledger_days WHERE item = ? AND day BETWEEN ? AND ?`).get(filters.item, ...range);
  } else if (filters.q) {
    const named = 'items i CROSS JOIN ledger_days d ON d.item = i.id WHERE instr(i.name_key, ?) > 0 AND d.day BETWEEN ? AND ?';
    const rows = db.cached(`SELECT count(*) AS n FROM (SELECT 1 FROM ${named} LIMIT ${MOST_ITEM_DAYS + 1})`).get(filters.q, ...range).n;
    if (rows > MOST_ITEM_DAYS) {
      return { unknown: `More than ${MOST_ITEM_DAYS.toLocaleString('en-US')} days of trades of matching items: narrow the search or the dates to see totals.` };
    }
    row = db.cached(`SELECT ${select} FROM ${named}`).get(filters.q, ...range);
  } else {
    row = db.cached(`SELECT ${select} FROM ledger_dates WHERE day BETWEEN ? AND ?`).get(...range);
  }
  return { count: row.count, bought: row.bought, sold: row.sold, fees: fromCents(row.fees), flow: fromCents(row.flow) };
}

module.exports = { logTotals };
