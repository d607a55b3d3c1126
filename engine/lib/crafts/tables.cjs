'use strict';
// The Crafts tab: every recipe's figures, worked out once per version of
// the items, recipes and profit settings they depend on (workspace/views.cjs),
// and the one line about them that every tab shows, which is worked out on
// its own, without building or sorting the rows, until the rows exist.

const { DEFAULT_PRICING } = require('../rules/document.cjs');
const { nameKey } = require('../rules/validate.cjs');
const { viewOf, keptView } = require('../workspace/views.cjs');
const { readListQuery, pageOf, byNumber, byText } = require('../rules/listing.cjs');
const { profitability, profitabilityBasis, craftsSummary, amountProblems } = require('./profit.cjs');
const { shoppingOf } = require('../plan/shopping.cjs');
const { itemLinks } = require('../catalogue/hosts.cjs');

const CRAFTS_LIST = {
  sorts: ['name', 'yield', 'minutes', 'ingredientCost', 'saleValue', 'marketFee', 'margin', 'marginPercent', 'profitPerHour'],
  sort: 'profitPerHour',
  dir: 'desc',
  filters: ['q', 'item', 'only'],
};

// What the crafts' figures depend on.
const partsOf = (ws) => [ws.items, ws.recipes, ws.pricing || DEFAULT_PRICING];

/**
 * Every recipe's row, best profit per hour first. basis: an earlier
 * workspace's (basisOf), whose rows are reused for recipes no price of
 * theirs moved.
 */
function craftRows(ws, basis = null) {
  return viewOf(partsOf(ws), 'crafts', () => profitability(ws, basis));
}

/** What craftRows needs of this workspace to work out a later one's rows. */
function basisOf(ws) {
  return viewOf(partsOf(ws), 'basis', () => profitabilityBasis(ws, craftRows(ws)));
}

// The one line about the crafts, from their rows.
function summaryOfRows(crafts) {
  const best = crafts[0];
  return {
    total: crafts.length,
    profitable: crafts.reduce((n, r) => n + (r.margin > 0), 0),
    losing: crafts.reduce((n, r) => n + (r.margin < 0), 0),
    best: best ? { recipe: best.recipe, name: best.name, profitPerHour: best.profitPerHour } : null,
  };
}

/** The one line about the crafts: { total, profitable, losing, best }. */
function craftsLine(ws) {
  const parts = partsOf(ws);
  return viewOf(parts, 'summary', () => {
    const rows = keptView(parts, 'crafts');
    return rows ? summaryOfRows(rows) : craftsSummary(ws);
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
 * plan amount stays below MAX_AMOUNT); its rows are worked out from the
 * live workspace's.
 */
function figureProblems(live, ws) {
  return amountProblems(ws, craftRows(ws, basisOf(live.ws)), shoppingOf(ws));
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

module.exports = { craftRows, basisOf, craftsLine, tablesOf, figureProblems, craftsPage };
