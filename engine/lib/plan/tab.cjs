'use strict';
// The Craft plan tab: the plan, the shopping list and crafting steps it
// needs, and what is held, which follows the log's buys and sells from a
// quantity set by hand (the holdings table's correction).

const { itemMap } = require('../rules/document.cjs');
const { HELD_LIST, readListQuery, pageOf, byText, matching } = require('../rules/listing.cjs');
const { shoppingOf } = require('./shopping.cjs');

/**
 * Every item held, or sold beyond what was held, with its name, in catalogue
 * order: { item, name, correction, traded }. The != 0 term is what lets the
 * index of items held or oversold answer.
 */
function heldItems(db) {
  return db
    .cached(
      `SELECT h.item, i.name, h.correction, h.traded FROM holdings h CROSS JOIN items i ON i.id = h.item
       WHERE h.correction + h.traded != 0 ORDER BY i.rowid`,
    )
    .all();
}

/**
 * The Craft plan tab: the plan, and the shopping list and steps it needs,
 * each shopping row with all of its item held (heldQty). What is held is
 * a list of its own (holdingsPage).
 */
function planTab(live) {
  const ws = live.ws;
  const items = itemMap(ws);
  const held = new Map(ws.holdings.map((h) => [h.item, h.qty]));
  const shopping = shoppingOf(ws);
  return {
    plan: {
      entries: ws.plan.entries.map((e) => ({ ...e, name: items.get(e.recipe).name })),
      craftIntermediates: ws.plan.craftIntermediates,
    },
    shopping: { ...shopping, rows: shopping.rows.map((r) => ({ ...r, heldQty: held.get(r.item) || 0 })) },
  };
}

/**
 * A page of what is held, or sold beyond what was held, by name: what is
 * held, how much of it the log accounts for, the hand-set correction, and
 * how many more the log sold than was held.
 */
function holdingsPage(live, params) {
  const query = readListQuery(params, HELD_LIST);
  const rows = heldItems(live.db).map(({ item, name, correction, traded }) => ({
    item,
    name,
    qty: Math.max(0, correction + traded),
    traded,
    correction,
    oversold: Math.max(0, -(correction + traded)),
  }));
  return pageOf(matching(rows, query), query, byText('name'));
}

module.exports = { planTab, holdingsPage };
