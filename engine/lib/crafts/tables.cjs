'use strict';
// The Crafts tab: every recipe's figures, worked out once per version of
// the items, recipes and profit settings they depend on (workspace/views.cjs),
// and the one line about them that every tab shows, which is worked out on
// its own, without building or sorting the rows, until the rows exist.

const { DEFAULT_PRICING } = require('../rules/document.cjs');
const { nameKey } = require('../rules/validate.cjs');
const { viewOf, keptView } = require('../workspace/views.cjs');
const { readListQuery, pageOf, byNumber, byText } = require('../rules/listing.cjs');
const { craftTable, craftsSummary, amountProblems } = require('./profit.cjs');
const { shoppingOf } = require('../plan/shopping.cjs');
const { itemLinks } = require('../catalogue/hosts.cjs');
const { usersOf } = require('./reach.cjs');

const CRAFTS_LIST = {
  sorts: ['name', 'yield', 'minutes', 'ingredientCost', 'saleValue', 'marketFee', 'margin', 'marginPercent', 'profitPerHour'],
  sort: 'profitPerHour',
  dir: 'desc',
  filters: ['q', 'item', 'only'],
};

// What the crafts' figures depend on.
const partsOf = (ws) => [ws.items, ws.recipes, ws.pricing || DEFAULT_PRICING];

/**
 * The Crafts table of a workspace (profit.cjs, craftTable): { rows, fresh,
 * profitable, losing }. basis: an earlier workspace whose table is kept,
 * from which only the rows a change reached are worked out again.
 */
function tableOf(ws, basis = null) {
  return viewOf(partsOf(ws), 'crafts', () => {
    const table = basis && keptView(partsOf(basis), 'crafts');
    if (!table) {
      // What a change's rows are found by (which recipes use each item) is indexed once the
      // table is answered, while the page draws it, rather than in the first change after it.
      setImmediate(() => usersOf(ws.recipes));
    }
    return craftTable(ws, table ? { ws: basis, table } : null);
  });
}

/** Every recipe's row, best profit per hour first. */
function craftRows(ws) {
  return tableOf(ws).rows;
}

// The one line about the crafts, from their table.
function summaryOfTable({ rows, profitable, losing }) {
  const best = rows[0];
  return {
    total: rows.length,
    profitable,
    losing,
    best: best ? { recipe: best.recipe, name: best.name, profitPerHour: best.profitPerHour } : null,
  };
}

/** The one line about the crafts: { total, profitable, losing, best }. */
function craftsLine(ws) {
  const parts = partsOf(ws);
  return viewOf(parts, 'summary', () => {
    const table = keptView(parts, 'crafts');
    return table ? summaryOfTable(table) : craftsSummary(ws);
  });
}

/** The crafts rows and the shopping list of a workspace, each worked out when first asked for. */
function tablesOf(live, ws) {
  return {
    ws,
    get crafts() {
      return craftRows(ws);
    },
    get shopping() {
      return shoppingOf(ws);
    },
    summary: () => craftsLine(ws),
  };
}

/**
 * What a changed workspace's figures would break (every Crafts and Craft
 * plan amount stays below MAX_AMOUNT). Its rows are worked out from the live
 * workspace's table, and only those the change reached are checked: the
 * others are the live workspace's, checked when they were made (none, for a
 * change that leaves items, recipes and profit settings alone). The live
 * table is worked out first if nothing has asked for it yet; the shopping
 * list, after new prices only, is the live one priced again.
 */
function figureProblems(live, ws) {
  const before = tableOf(live.ws);
  const table = tableOf(ws, live.ws);
  return amountProblems(ws, table === before ? [] : table.fresh, shoppingOf(ws, live.ws));
}

/** A page of the Crafts table: computed rows of the live workspace, filtered and sorted. */
function craftsPage(live, params) {
  const query = readListQuery(params, CRAFTS_LIST);
  const { q, item, only } = query.filters;
  const rows = craftRows(live.ws).filter(
    (r) =>
      (!q || nameKey(r.name).includes(q)) &&
      (!item || r.recipe === item || r.ingredients.some((ing) => ing.item === item)) &&
      (!only || (only === 'profitable' ? r.margin > 0 : r.margin < 0)),
  );
  const page = pageOf(rows, query, query.sort === 'name' ? byText('name') : byNumber(query.sort));
  page.rows = page.rows.map((r) => ({ ...r, links: itemLinks(live.hosts, { id: r.recipe, name: r.name }) }));
  return page;
}

module.exports = { craftRows, craftsLine, tablesOf, figureProblems, craftsPage };
