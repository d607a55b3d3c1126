'use strict';
// The Craft plan tab: the plan, the shopping list and crafting steps it
// needs, each a page at a time, and what is held, which follows the log's
// buys and sells from a quantity set by hand (the holdings table's correction).

const { itemMap } = require('../rules/document.cjs');
const { HELD_LIST, readListQuery, pageOf, byNumber, byText, matching } = require('../rules/listing.cjs');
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

// The shopping list, by name (sortable by its figures), searchable, leaving out what needs
// nothing bought unless asked to show all of it.
const SHOPPING_LIST = { sorts: ['name', 'needed', 'toBuy', 'unitPrice', 'cost'], sort: 'name', dir: 'asc', filters: ['q', 'show'] };
// The crafting steps, in the order they must be made (desc: the last first), searchable.
const STEPS_LIST = { sorts: ['order'], sort: 'order', dir: 'asc', filters: ['q'] };

/** Figures of the whole plan, whatever a page or a search shows of it. */
function planTotals(shopping) {
  const toBuy = shopping.rows.reduce((n, r) => n + (r.toBuy > 0), 0);
  return {
    cost: shopping.totalCost,
    minutes: shopping.totalMinutes,
    toBuy,
    nothingToBuy: shopping.rows.length - toBuy,
    steps: shopping.crafts.length,
  };
}

/**
 * The Craft plan tab: the plan and the figures of the whole shopping list
 * and steps it needs. The list and the steps are pages of their own
 * (shoppingPage, stepsPage), and so is what is held (holdingsPage).
 */
function planTab(live) {
  const ws = live.ws;
  const items = itemMap(ws);
  return {
    plan: {
      entries: ws.plan.entries.map((e) => ({ ...e, name: items.get(e.recipe).name })),
      craftIntermediates: ws.plan.craftIntermediates,
    },
    totals: planTotals(shoppingOf(ws)),
  };
}

/**
 * A page of the shopping list: by name unless sorted by a figure, filtered by name, the rows
 * that need nothing bought left out unless show=all. nothingToBuy: how many rows the search
 * matches that need nothing bought (shown or not).
 */
function shoppingPage(live, params) {
  const query = readListQuery(params, SHOPPING_LIST);
  const found = matching(shoppingOf(live.ws).rows, query);
  const shown = query.filters.show === 'all' ? found : found.filter((r) => r.toBuy > 0);
  const page = pageOf(shown, query, query.sort === 'name' ? byText('name') : byNumber(query.sort));
  return { ...page, nothingToBuy: found.reduce((n, r) => n + (r.toBuy === 0), 0) };
}

/** A page of the crafting steps in the order they must be made, filtered by name; each row keeps its step number. */
function stepsPage(live, params) {
  const query = readListQuery(params, STEPS_LIST);
  return pageOf(matching(shoppingOf(live.ws).crafts, query), query, byNumber('step'));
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

module.exports = { planTab, shoppingPage, stepsPage, holdingsPage };
