'use strict';
// Recipe profitability: what each recipe's ingredients cost at current
// prices (or crafted, when that is cheaper and the settings say so), what
// its output sells for less the market fee, the margin and the profit per
// hour of crafting. Pure functions of the workspace.

const { itemMap, DEFAULT_PRICING } = require('../rules/document.cjs');
const { MAX_AMOUNT, plainNumber } = require('../rules/validate.cjs');
const { roundRatio, mulDiv, percentOf, byName, within, toCents, fromCents } = require('../rules/amounts.cjs');
const { shoppingList } = require('../plan/shopping.cjs');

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
  const byOutput = new Map(ws.recipes.map((r) => [r.output, r]));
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
 * One row per recipe. Ingredients are valued at their market price, or
 * (valuation "craft") at what crafting them costs when that is cheaper; the
 * output at its market price times the recipe's yield, less the market fee
 * (a percentage of the sale). Every money figure is worked out in whole
 * cents (figuresOf), so a row adds up as shown: each ingredient's cost is
 * its quantity times the unit price shown, the ingredient cost their sum,
 * and sale - fee - cost the margin. Sorted by profit per hour, best first.
 */
function profitability(ws, before = null) {
  const items = itemMap(ws);
  const pricing = ws.pricing || DEFAULT_PRICING;
  const costOf = unitCosts(ws, pricing.ingredientValuation, items);
  // A row depends only on its recipe, the items it names and the profit
  // settings; where none of them changed (changes share the rows they leave
  // alone), the row of the workspace before is still right. Valued at
  // crafting cost, a row also depends on items further down its chains, so
  // every row is worked out again.
  const reuse = before && before.pricing === pricing && pricing.ingredientValuation === 'buy';
  const kept = reuse && new Map(before.rows.map((row) => [row.recipe, row]));
  const same = (id) => items.get(id) === before.items.get(id);
  const rows = ws.recipes.map((recipe) => {
    if (kept && before.recipes.get(recipe.output) === recipe && same(recipe.output) && recipe.ingredients.every((ing) => same(ing.item))) {
      return kept.get(recipe.output);
    }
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
  });
  rows.sort((a, b) => b.profitPerHour - a.profitPerHour || byName(a, b));
  return rows;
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
 * profitability(ws) would give it (counts by rounded margin, the best by
 * rounded profit per hour, then by name), without building or sorting them.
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
    if (!best || row.profitPerHour > best.profitPerHour || (row.profitPerHour === best.profitPerHour && byName(row, best) < 0)) best = row;
  }
  return { total: ws.recipes.length, profitable, losing, best };
}

/** What profitability(ws, before) needs of an earlier workspace and its rows. */
function profitabilityBasis(ws, rows) {
  return { rows, items: itemMap(ws), recipes: new Map(ws.recipes.map((r) => [r.output, r])), pricing: ws.pricing || DEFAULT_PRICING };
}

/**
 * What a workspace's numbers would break: every amount and count the
 * Crafts and Craft plan tabs show must stay a finite number below
 * MAX_AMOUNT. Returns readable reasons naming the recipe or item (at most a
 * few), or an empty list.
 */
function amountProblems(ws, crafts = profitability(ws), list = shoppingList(ws)) {
  const problems = [];
  const limit = plainNumber(MAX_AMOUNT);
  for (const row of crafts) {
    const worst = [row.ingredientCost, row.saleValue, row.margin, row.profitPerHour].find((v) => !within(v));
    if (worst !== undefined) {
      problems.push(`Recipe for ${row.name}: its amounts would reach ${plainNumber(worst)}, above the limit of ${limit}.`);
    }
  }
  for (const row of list.rows) {
    if (!within(row.needed) || !within(row.cost)) {
      problems.push(`Craft plan: ${row.name} would need ${plainNumber(row.needed)} units costing ${plainNumber(row.cost)}, above the limit of ${limit}.`);
    }
  }
  for (const row of list.crafts) {
    if (!within(row.units) || !within(row.minutes)) {
      problems.push(`Craft plan: ${row.name} would take ${plainNumber(row.crafts)} crafts, above the limit of ${limit}.`);
    }
  }
  if (!within(list.totalCost) || !within(list.totalMinutes)) {
    problems.push(`Craft plan: its total cost or time would be above the limit of ${limit}.`);
  }
  return problems.slice(0, 5);
}

module.exports = { itemKinds, unitCosts, profitability, craftsSummary, profitabilityBasis, amountProblems };
