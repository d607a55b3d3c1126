'use strict';
// Realised profit over time: per day, week or month, for every item or one,
// added up from the sums kept per day (ledger_days for an item, ledger_dates
// for all), never from the log itself: a few thousand days at most, however
// long the log.

const { ValidationError, shown, readDate, Problems } = require('../rules/validate.cjs');
const { fromCents } = require('../rules/amounts.cjs');
const { ensureLedger } = require('./ledger.cjs');

const PERIODS = ['day', 'week', 'month'];
const DAY_MS = 24 * 60 * 60 * 1000;

// The period a day (YYYY-MM-DD) falls in, with its first and last day: weeks run Monday to
// Sunday and are named by the year and number ISO 8601 gives them (2025-W01 may begin in 2024).
function periodOf(day, by) {
  if (by === 'day') return { period: day, start: day, end: day };
  if (by === 'month') {
    const [y, m] = day.split('-').map(Number);
    const last = new Date(Date.UTC(y, m, 0)).getUTCDate();
    return { period: day.slice(0, 7), start: `${day.slice(0, 7)}-01`, end: `${day.slice(0, 7)}-${String(last).padStart(2, '0')}` };
  }
  const at = Date.parse(`${day}T00:00:00Z`);
  const weekday = (new Date(at).getUTCDay() + 6) % 7; // Monday 0
  const monday = at - weekday * DAY_MS;
  const thursday = new Date(monday + 3 * DAY_MS); // the week belongs to the year of its Thursday
  const year = thursday.getUTCFullYear();
  const week = Math.floor((thursday - Date.UTC(year, 0, 1)) / (7 * DAY_MS)) + 1;
  const iso = (ms) => new Date(ms).toISOString().slice(0, 10);
  return { period: `${year}-W${String(week).padStart(2, '0')}`, start: iso(monday), end: iso(monday + 6 * DAY_MS) };
}

function readPeriodQuery(params, items) {
  const by = params.get('by') ?? 'month';
  if (!PERIODS.includes(by)) throw new ValidationError(`Show profit per day, week or month, not "${shown(by)}".`);
  const item = params.get('item') || null;
  if (item !== null && !items.has(item)) throw new ValidationError(`Unknown item "${shown(item)}".`);
  const problems = new Problems();
  const date = (name, label) => (params.get(name) ? readDate(problems, params.get(name), label) : null);
  const from = date('from', 'From');
  const to = date('to', 'To');
  problems.throwIfAny();
  return { by, item, from, to };
}

/**
 * Realised profit per period: { by, item, periods: [{ period, start, end, sold, proceeds,
 * costOfSold, realised, uncoveredSold }], totals } in date order, only periods with sales or
 * crafts. Proceeds are those a cost covers (sums.cjs): sales with no purchase or craft before them
 * are counted in uncoveredSold and left out, as in every total of the Returns tab.
 */
function profitOverTime(live, params) {
  const items = new Map(live.ws.items.map((i) => [i.id, i]));
  const query = readPeriodQuery(params, items);
  ensureLedger(live);
  const where = ['day BETWEEN ? AND ?'];
  const values = [query.from || '', query.to || '9999-12-31'];
  if (query.item) {
    where.unshift('item = ?');
    values.unshift(query.item);
  }
  const table = query.item ? 'ledger_days' : 'ledger_dates';
  const days = live.db
    .cached(`SELECT day, sells, crafts, sold, counted, cogs, uncovered FROM ${table} WHERE ${where.join(' AND ')} ORDER BY day`)
    .all(...values);
  const periods = [];
  const sum = { sold: 0, counted: 0, cogs: 0, uncovered: 0 };
  let current = null;
  for (const d of days) {
    if (d.sells === 0) continue; // a day of buys or crafts alone realises nothing
    const { period, start, end } = periodOf(d.day, query.by);
    if (!current || current.period !== period) periods.push((current = { period, start, end, sold: 0, counted: 0, cogs: 0, uncovered: 0 }));
    for (const key of Object.keys(sum)) {
      current[key] += d[key];
      sum[key] += d[key];
    }
  }
  const shownSums = (p) => ({
    sold: p.sold,
    proceeds: fromCents(p.counted),
    costOfSold: fromCents(p.cogs),
    realised: fromCents(p.counted - p.cogs),
    uncoveredSold: p.uncovered,
  });
  return {
    by: query.by,
    item: query.item,
    name: query.item ? items.get(query.item).name : null,
    periods: periods.map((p) => ({ period: p.period, start: p.start, end: p.end, ...shownSums(p) })),
    totals: shownSums(sum),
  };
}

module.exports = { profitOverTime, periodOf, PERIODS };
