'use strict';
// The Returns tab: realised returns per item at average cost, sorted,
// filtered and paged in the database over the kept sums, with totals over
// every item; and what is held, valued at today's prices against that cost.

const { PAGE_SIZE, HELD_LIST, readListQuery, pageOf, pageFromStore, byText, matching } = require('../rules/listing.cjs');
const { returnsRow, returnsTotals, heldStock: valueHeld, heldCostTotals } = require('./sums.cjs');
const rows = require('./ledger-rows.cjs');
const { ensureLedger, ledgerTotals } = require('./ledger.cjs');

const RETURNS_LIST = { sorts: Object.keys(rows.RETURNS_ORDER), sort: 'name', dir: 'asc', filters: ['q', 'item', 'only'] };

/** Every item's Returns row, by name, read a chunk at a time. */
function* returnsRows(live) {
  ensureLedger(live);
  for (const chunk of rows.ledgerChunks(live.db)) yield* chunk.map((row) => returnsRow(row.item, row.name, row));
}

/** What is held, valued at today's prices against the returns' average cost. */
function heldStock(live) {
  ensureLedger(live);
  return valueHeld(rows.heldWithCost(live.db));
}

// The totals over every item, with the one cost of what is held (sums.cjs, heldCostTotals).
function totalsOf(live) {
  const sums = ledgerTotals(live);
  return { ...returnsTotals(sums), ...heldCostTotals(rows.heldWithCost(live.db), sums.stockCost) };
}

/** The Returns tab whole: every item's row by name, the totals and what is held. */
function returns(live) {
  return { method: 'average cost', rows: [...returnsRows(live)], totals: totalsOf(live), holdings: heldStock(live) };
}

/** A page of the Returns table, sorted and filtered in the database, with the totals over every item. */
function returnsPage(live, params) {
  const query = readListQuery(params, RETURNS_LIST);
  ensureLedger(live);
  const page = pageFromStore(query, (offset) => rows.returnsList(live.db, query, PAGE_SIZE, offset));
  return {
    ...page,
    rows: page.rows.map((row) => returnsRow(row.item, row.name, row)),
    method: 'average cost',
    totals: totalsOf(live),
  };
}

/** A page of what is held valued at today's prices, with the totals over all of it. */
function heldStockPage(live, params) {
  const query = readListQuery(params, HELD_LIST);
  const all = heldStock(live);
  return { ...pageOf(matching(all.rows, query), query, byText('name')), method: all.method, totals: all.totals };
}

module.exports = { returnsRows, heldStock, returns, returnsPage, heldStockPage };
