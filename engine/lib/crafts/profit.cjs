'use strict';
// Recipe profitability: what each recipe's ingredients cost at current
// prices (or crafted, when that is cheaper and the settings say so), what
// its output sells for less the market fee, the margin and the profit per
// hour of crafting. Pure functions of the workspace.

const { itemMap, recipeMap, DEFAULT_PRICING } = require('../rules/document.cjs');
const { MAX_AMOUNT, plainNumber } = require('../rules/validate.cjs');
const { roundRatio, mulDiv, percentOf, byName, within, toCents, fromCents } = require('../rules/amounts.cjs');
const { shoppingList } = require('../plan/shopping.cjs');
const { recipesToRedo } = require('./reach.cjs');

/** "raw" items have no recipe, "intermediate" ones are crafted and used in
 *  other recipes, "product" ones are crafted and used in none. */
function itemKinds(ws) {
  const crafted = new Set(ws.recipes.map((r) => r.output));
  const used = new Set(ws.recipes.flatMap((r) => r.ingredients.map((ing) => ing.item)));
  const kinds = new Map();
  for (const item of ws.items) {
    if (!crafted.has(item.id)) kinds.set(item.id, 'raw');
    else kinds.set(item.id, used.has(item.id) ? 'intermediate' : 'product');
  }
  return kinds;
}

/**
 * What one unit of each item costs a crafter, in whole cents. With valuation
 * "buy" that is its market price; with "craft" it is the cheaper of the
 * market price and crafting it from its own ingredients (each valued the
 * same way, so a chain is followed to its cheapest source; crafting time is
 * not priced), a batch's cost shared over its yield and rounded to the cent
 * half away from zero, the unit price its rows show.
 * Returns id -> { cost (cents), source: 'buy' | 'craft' }.
 */
function unitCosts(ws, valuation, items = itemMap(ws)) {
  if (valuation !== 'craft') return (id) => ({ cost: toCents(items.get(id).price), source: 'buy' });
  const byOutput = recipeMap(ws);
  const costs = new Map();
  const costOf = (id) => {
    let known = costs.get(id);
    if (known) return known;
    known = { cost: toCents(items.get(id).price), source: 'buy' };
    const recipe = byOutput.get(id);
    if (recipe) {
      // Recipes are checked to be free of cycles, so this recursion ends.
      const crafted = roundRatio(recipe.ingredients.reduce((sum, ing) => sum + ing.qty * costOf(ing.item).cost, 0), recipe.yield);
      if (crafted < known.cost) known = { cost: crafted, source: 'craft' };
    }
    costs.set(id, known);
    return known;
  };
  return costOf;
}

/**
 * The order of the Crafts table: best profit per hour first, then by name,
 * then by recipe (two names the collator reads alike still have one order).
 */
function compareRows(a, b) {
  return b.profitPerHour - a.profitPerHour || byName(a, b) || (a.recipe < b.recipe ? -1 : a.recipe > b.recipe ? 1 : 0);
}

/**
 * One recipe's row. Ingredients are valued at their market price, or
 * (valuation "craft") at what crafting them costs when that is cheaper; the
 * output at its market price times the recipe's yield, less the market fee
 * (a percentage of the sale). Every money figure is worked out in whole
 * cents (figuresOf), so a row adds up as shown: each ingredient's cost is
 * its quantity times the unit price shown, the ingredient cost their sum,
 * and sale - fee - cost the margin.
 */
function rowOf(recipe, items, costOf, pricing) {
  const output = items.get(recipe.output);
  const ingredients = recipe.ingredients.map((ing) => {
    const item = items.get(ing.item);
    const unit = costOf(ing.item);
    return { item: item.id, name: item.name, qty: ing.qty, unitPrice: fromCents(unit.cost), source: unit.source, cost: fromCents(ing.qty * unit.cost) };
  });
  const { cost, sale, fee, margin, perHour } = figuresOf(recipe, output, costOf, pricing);
  return {
    recipe: recipe.output,
    name: output.name,
    yield: recipe.yield,
    minutes: recipe.minutes,
    ingredients,
    ingredientCost: fromCents(cost),
    saleValue: fromCents(sale),
    marketFee: fromCents(fee),
    margin: fromCents(margin),
    marginPercent: percentOf(margin, sale),
    profitPerHour: fromCents(perHour),
  };
}

/**
 * The Crafts table of a workspace: { rows, fresh, profitable, losing }, one
 * row per recipe in compareRows order; fresh: the rows worked out here,
 * profitable and losing: how many rows have a margin above or below zero.
 * basis: { ws, table } of an earlier workspace. Its rows are kept for the
 * recipes a change cannot have reached (recipeChanges, below), so a new
 * price works out again only the rows that depend on it; the result is the
 * same as working out every row.
 */
function craftTable(ws, basis = null) {
  const items = itemMap(ws);
  const pricing = ws.pricing || DEFAULT_PRICING;
  const costOf = unitCosts(ws, pricing.ingredientValuation, items);
  const redo = basis && samePricing(basis.ws.pricing || DEFAULT_PRICING, pricing) ? recipesToRedo(basis.ws, ws, pricing.ingredientValuation) : null;
  if (!redo) {
    const rows = ws.recipes.map((recipe) => rowOf(recipe, items, costOf, pricing)).sort(compareRows);
    return { rows, fresh: rows, ...marginCounts(rows) };
  }
  const byOutput = recipeMap(ws);
  const fresh = [];
  for (const output of redo) {
    const recipe = byOutput.get(output);
    if (recipe) fresh.push(rowOf(recipe, items, costOf, pricing));
  }
  fresh.sort(compareRows);
  const before = basis.table;
  if (redo.size <= FEW_ROWS) {
    const placed = placeFew(before, redo, fresh, oldRows(basis.ws, pricing));
    if (placed) return placed;
  }
  let { profitable, losing } = before;
  const kept = before.rows.filter((row) => {
    if (!redo.has(row.recipe)) return true;
    profitable -= row.margin > 0;
    losing -= row.margin < 0;
    return false;
  });
  const counts = marginCounts(fresh);
  return { rows: mergeRows(kept, fresh), fresh, profitable: profitable + counts.profitable, losing: losing + counts.losing };
}

// Up to this many rows worked out again are each taken out and put in by a binary search, which
// leaves the rest of the table as it is (copied, not walked); more are merged in one pass.
const FEW_ROWS = 64;

// The rows a workspace had for its recipes, worked out again one by one: out(output) is the row of
// that recipe in ws's table, or undefined for a recipe ws does not have.
function oldRows(ws, pricing) {
  const items = itemMap(ws);
  const costOf = unitCosts(ws, pricing.ingredientValuation, items);
  const byOutput = recipeMap(ws);
  return (output) => {
    const recipe = byOutput.get(output);
    return recipe && rowOf(recipe, items, costOf, pricing);
  };
}

// Where `row` is, or would go, in rows in compareRows order: the first place not before it.
function placeOf(rows, row) {
  let lo = 0;
  let hi = rows.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (compareRows(rows[mid], row) < 0) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The table before without the rows of `redo` and with `fresh` in their places; null when a row to
// take out is not where its figures say (which would mean the table was not that workspace's).
function placeFew(before, redo, fresh, oldRowOf) {
  const rows = before.rows.slice();
  let { profitable, losing } = before;
  for (const output of redo) {
    const old = oldRowOf(output);
    if (!old) continue; // a recipe added by the change: no row of it before
    const at = placeOf(rows, old);
    if (at >= rows.length || rows[at].recipe !== output) return null;
    const [gone] = rows.splice(at, 1);
    profitable -= gone.margin > 0;
    losing -= gone.margin < 0;
  }
  for (const row of fresh) {
    rows.splice(placeOf(rows, row), 0, row);
    profitable += row.margin > 0;
    losing += row.margin < 0;
  }
  return { rows, fresh, profitable, losing };
}

const samePricing = (a, b) => a === b || (a.marketFeePercent === b.marketFeePercent && a.ingredientValuation === b.ingredientValuation);

function marginCounts(rows) {
  let profitable = 0;
  let losing = 0;
  for (const row of rows) {
    profitable += row.margin > 0;
    losing += row.margin < 0;
  }
  return { profitable, losing };
}

// Two lists each in compareRows order, as one.
function mergeRows(a, b) {
  if (b.length === 0) return a;
  const out = new Array(a.length + b.length);
  let i = 0;
  let j = 0;
  for (let k = 0; k < out.length; k += 1) out[k] = j >= b.length || (i < a.length && compareRows(a[i], b[j]) <= 0) ? a[i++] : b[j++];
  return out;
}

/** Every recipe's row, best profit per hour first: the Crafts table worked out whole. */
function profitability(ws) {
  return craftTable(ws).rows;
}

// A recipe's money figures in whole cents: what its row and the summary both
// start from. The fee (a percentage with two decimals of the sale) and profit
// per hour (the margin over minutes with two decimals) are ratios, each
// rounded once, half away from zero; the margin is then exact.
function figuresOf(recipe, output, costOf, pricing) {
  let cost = 0;
  for (const ing of recipe.ingredients) cost += ing.qty * costOf(ing.item).cost;
  const sale = toCents(output.price) * recipe.yield;
  const fee = mulDiv(sale, Math.round(pricing.marketFeePercent * 100), 10_000);
  const margin = sale - fee - cost;
  return { cost, sale, fee, margin, perHour: mulDiv(margin, 6000, Math.round(recipe.minutes * 100)) };
}

/**
 * The one line about the crafts the page shows on every tab, as the rows of
 * profitability(ws) would give it (counts by rounded margin, the best in
 * compareRows order), without building or sorting them.
 */
function craftsSummary(ws) {
  const items = itemMap(ws);
  const pricing = ws.pricing || DEFAULT_PRICING;
  const costOf = unitCosts(ws, pricing.ingredientValuation, items);
  let profitable = 0;
  let losing = 0;
  let best = null;
  for (const recipe of ws.recipes) {
    const output = items.get(recipe.output);
    const { margin, perHour } = figuresOf(recipe, output, costOf, pricing);
    profitable += margin > 0;
    losing += margin < 0;
    const row = { recipe: recipe.output, name: output.name, profitPerHour: fromCents(perHour) };
    if (!best || compareRows(row, best) < 0) best = row;
  }
  return { total: ws.recipes.length, profitable, losing, best };
}

/**
 * What a workspace's numbers would break: every amount and count the
 * Crafts and Craft plan tabs show must stay a finite number below
 * MAX_AMOUNT. crafts: the rows to check (a change's fresh rows, the rest
 * being as they were). Returns readable reasons naming the recipe or item
 * (at most a few), or an empty list.
 */
function amountProblems(ws, crafts = profitability(ws), list = shoppingList(ws)) {
  const problems = [];
  // Written out only for a reason given (toLocaleString is not free, the first time least of all).
  const limit = () => plainNumber(MAX_AMOUNT);
  for (const row of crafts) {
    const worst = [row.ingredientCost, row.saleValue, row.margin, row.profitPerHour].find((v) => !within(v));
    if (worst !== undefined) {
      problems.push(`Recipe for ${row.name}: its amounts would reach ${plainNumber(worst)}, above the limit of ${limit()}.`);
    }
  }
  for (const row of list.rows) {
    if (!within(row.needed) || !within(row.cost)) {
      problems.push(`Craft plan: ${row.name} would need ${plainNumber(row.needed)} units costing ${plainNumber(row.cost)}, above the limit of ${limit()}.`);
    }
  }
  for (const row of list.crafts) {
    if (!within(row.units) || !within(row.minutes)) {
      problems.push(`Craft plan: ${row.name} would take ${plainNumber(row.crafts)} crafts, above the limit of ${limit()}.`);
    }
  }
  if (!within(list.totalCost) || !within(list.totalMinutes)) {
    problems.push(`Craft plan: its total cost or time would be above the limit of ${limit()}.`);
  }
  return problems.slice(0, 5);
}

module.exports = { itemKinds, unitCosts, compareRows, craftTable, profitability, craftsSummary, amountProblems };
