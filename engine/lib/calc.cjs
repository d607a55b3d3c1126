'use strict';
// The numbers the workspace shows: recipe profitability, the shopping list
// for a craft plan, and realised returns from the transaction log.
// Sums are kept unrounded while they are built and rounded to cents only in
// the returned rows, so rounding never compounds.

const { itemMap, DEFAULT_PRICING } = require('./workspace.cjs');
const { MAX_AMOUNT, plainNumber } = require('./validate.cjs');

function cents(x) {
  const r = Math.round((x + Number.EPSILON * Math.sign(x)) * 100) / 100;
  return r === 0 ? 0 : r;
}

// A percentage, or null when there is nothing to compare with or the ratio
// is beyond any meaning (a cost of a cent against a sale of billions).
function ratioPercent(part, whole) {
  if (!(whole > 0)) return null;
  const percent = (part / whole) * 100;
  return Math.abs(percent) <= MAX_AMOUNT ? cents(percent) : null;
}

const collator = new Intl.Collator('en');
function byName(a, b) {
  return collator.compare(a.name, b.name);
}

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
 * What one unit of each item costs a crafter. With valuation "buy" that is
 * its market price; with "craft" it is the cheaper of the market price and
 * crafting it from its own ingredients (each valued the same way, so a
 * chain is followed to its cheapest source; crafting time is not priced).
 * Returns id -> { cost, source: 'buy' | 'craft' }.
 */
function unitCosts(ws, valuation, items = itemMap(ws)) {
  if (valuation !== 'craft') return (id) => ({ cost: items.get(id).price, source: 'buy' });
  const byOutput = new Map(ws.recipes.map((r) => [r.output, r]));
  const costs = new Map();
  const costOf = (id) => {
    let known = costs.get(id);
    if (known) return known;
    known = { cost: items.get(id).price, source: 'buy' };
    const recipe = byOutput.get(id);
    if (recipe) {
      // Recipes are checked to be free of cycles, so this recursion ends.
      const crafted = recipe.ingredients.reduce((sum, ing) => sum + ing.qty * costOf(ing.item).cost, 0) / recipe.yield;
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
 * (a percentage of the sale). Sorted by profit per hour, best first.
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
      return { item: item.id, name: item.name, qty: ing.qty, unitPrice: cents(unit.cost), source: unit.source, cost: cents(ing.qty * unit.cost) };
    });
    const { cost, sale, fee, margin } = figuresOf(recipe, output, costOf, pricing);
    return {
      recipe: recipe.output,
      name: output.name,
      yield: recipe.yield,
      minutes: recipe.minutes,
      ingredients,
      ingredientCost: cents(cost),
      saleValue: cents(sale),
      marketFee: cents(fee),
      margin: cents(margin),
      marginPercent: ratioPercent(margin, sale),
      profitPerHour: cents((margin / recipe.minutes) * 60),
    };
  });
  rows.sort((a, b) => b.profitPerHour - a.profitPerHour || byName(a, b));
  return rows;
}

// A recipe's money figures, unrounded: what its row and the summary both start from.
function figuresOf(recipe, output, costOf, pricing) {
  let cost = 0;
  for (const ing of recipe.ingredients) cost += ing.qty * costOf(ing.item).cost;
  const sale = output.price * recipe.yield;
  const fee = (sale * pricing.marketFeePercent) / 100;
  return { cost, sale, fee, margin: sale - fee - cost };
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
    const { margin } = figuresOf(recipe, output, costOf, pricing);
    const rounded = cents(margin);
    profitable += rounded > 0;
    losing += rounded < 0;
    const row = { recipe: recipe.output, name: output.name, profitPerHour: cents((margin / recipe.minutes) * 60) };
    if (!best || row.profitPerHour > best.profitPerHour || (row.profitPerHour === best.profitPerHour && byName(row, best) < 0)) best = row;
  }
  return { total: ws.recipes.length, profitable, losing, best };
}

/** What profitability(ws, before) needs of an earlier workspace and its rows. */
function profitabilityBasis(ws, rows) {
  return { rows, items: itemMap(ws), recipes: new Map(ws.recipes.map((r) => [r.output, r])), pricing: ws.pricing || DEFAULT_PRICING };
}

// The items the plan can reach (its recipes' outputs, their ingredients,
// and theirs), ordered so that every product comes before each of its
// ingredients. Only these can end up on the shopping list.
function productsFirst(ws, byOutput) {
  const reach = new Set();
  const stack = ws.plan.entries.map((e) => e.recipe);
  while (stack.length) {
    const id = stack.pop();
    if (reach.has(id)) continue;
    reach.add(id);
    const recipe = byOutput.get(id);
    if (recipe) for (const ing of recipe.ingredients) stack.push(ing.item);
  }
  const consumers = new Map([...reach].map((id) => [id, 0]));
  for (const id of reach) {
    const recipe = byOutput.get(id);
    if (recipe) for (const ing of recipe.ingredients) consumers.set(ing.item, consumers.get(ing.item) + 1);
  }
  const ready = [...reach].filter((id) => consumers.get(id) === 0);
  const order = [];
  // `ready` only grows at its end: walking it with an index keeps this linear.
  for (let next = 0; next < ready.length; next += 1) {
    const id = ready[next];
    order.push(id);
    const recipe = byOutput.get(id);
    if (!recipe) continue;
    for (const ing of recipe.ingredients) {
      const left = consumers.get(ing.item) - 1;
      consumers.set(ing.item, left);
      if (left === 0) ready.push(ing.item);
    }
  }
  return order; // recipes are checked to be free of cycles, so this holds every item reached
}

/**
 * The shopping list for the craft plan. Each plan entry is a number of
 * crafts of one recipe. Items already held are used before anything is
 * bought. With craftIntermediates set, an ingredient that has a recipe is
 * crafted from its own ingredients (after using what is held) instead of
 * being bought, rounding the number of crafts up to whole batches.
 */
function shoppingList(ws) {
  const items = itemMap(ws);
  const byOutput = new Map(ws.recipes.map((r) => [r.output, r]));
  const held = new Map(ws.holdings.map((h) => [h.item, h.qty]));
  const need = new Map();
  const crafts = new Map();
  const addNeed = (id, qty) => need.set(id, (need.get(id) || 0) + qty);
  const addCrafts = (id, n) => crafts.set(id, (crafts.get(id) || 0) + n);

  for (const entry of ws.plan.entries) {
    const recipe = byOutput.get(entry.recipe);
    addCrafts(recipe.output, entry.qty);
    for (const ing of recipe.ingredients) addNeed(ing.item, ing.qty * entry.qty);
  }

  const rows = [];
  const used = new Map();
  for (const id of productsFirst(ws, byOutput)) {
    const needed = need.get(id) || 0;
    if (needed === 0) continue;
    const fromStock = Math.min(needed, held.get(id) || 0);
    const missing = needed - fromStock;
    const recipe = byOutput.get(id);
    if (ws.plan.craftIntermediates && recipe) {
      used.set(id, fromStock);
      if (missing === 0) continue;
      const n = Math.ceil(missing / recipe.yield);
      addCrafts(id, n);
      for (const ing of recipe.ingredients) addNeed(ing.item, ing.qty * n);
      continue;
    }
    const item = items.get(id);
    rows.push({
      item: id,
      name: item.name,
      needed,
      held: fromStock,
      toBuy: missing,
      unitPrice: item.price,
      cost: missing * item.price,
    });
  }

  let total = 0;
  for (const row of rows) {
    total += row.cost;
    row.cost = cents(row.cost);
  }
  rows.sort(byName);

  let minutes = 0;
  const craftRows = [...crafts].map(([id, n]) => {
    const recipe = byOutput.get(id);
    minutes += n * recipe.minutes;
    return {
      item: id,
      name: items.get(id).name,
      crafts: n,
      units: n * recipe.yield,
      minutes: cents(n * recipe.minutes),
      fromStock: used.get(id) || 0,
      planned: ws.plan.entries.some((e) => e.recipe === id),
    };
  });
  craftRows.sort((a, b) => Number(b.planned) - Number(a.planned) || byName(a, b));

  return {
    craftIntermediates: ws.plan.craftIntermediates,
    rows,
    totalCost: cents(total),
    crafts: craftRows,
    totalMinutes: cents(minutes),
  };
}

/**
 * Realised returns per item, using the average cost method: every purchase
 * (quantity x price plus its fee) goes into the item's stock cost, and each
 * sale takes out the current average cost per unit for the units sold.
 * Sale fees reduce proceeds. Transactions are applied by date, and in entry
 * order within a day. Units sold beyond the recorded stock have no cost
 * basis; they count at zero cost and the row carries a warning.
 *
 * An item's sums depend on its own trades only, so each item is worked out
 * apart: applyTrade adds one trade, in that order, to an item's sums.
 */
function newSums() {
  return { bought: 0, spent: 0, sold: 0, proceeds: 0, cogs: 0, stock: 0, stockCost: 0, uncovered: 0 };
}

function applyTrade(a, side, qty, unitPrice, fee) {
  if (side === 'buy') {
    const cost = qty * unitPrice + fee;
    a.bought += qty;
    a.spent += cost;
    a.stock += qty;
    a.stockCost += cost;
  } else {
    const covered = Math.min(qty, a.stock);
    const costOut = covered === 0 ? 0 : (a.stockCost / a.stock) * covered;
    a.sold += qty;
    a.proceeds += qty * unitPrice - fee;
    a.cogs += costOut;
    a.stock -= covered;
    a.stockCost = a.stock === 0 ? 0 : a.stockCost - costOut;
    a.uncovered += qty - covered;
  }
  return a;
}

/** Every item's sums from trades in order (by date, then entry): Map(item -> sums). */
function ledgerOf(ordered) {
  const acc = new Map();
  for (const t of ordered) {
    let a = acc.get(t.item);
    if (!a) acc.set(t.item, (a = newSums()));
    applyTrade(a, t.side, t.qty, t.unitPrice, t.fee);
  }
  return acc;
}

/** One row of the Returns tab from an item's sums. */
function returnsRow(item, name, a) {
  const realised = a.proceeds - a.cogs;
  return {
    item,
    name,
    bought: a.bought,
    spent: cents(a.spent),
    sold: a.sold,
    proceeds: cents(a.proceeds),
    costOfSold: cents(a.cogs),
    realised: cents(realised),
    roiPercent: ratioPercent(realised, a.cogs),
    held: a.stock,
    heldCost: cents(a.stockCost),
    averageCost: a.stock > 0 ? cents(a.stockCost / a.stock) : null,
    uncoveredSold: a.uncovered,
  };
}

/** The Returns tab's totals from sums over every item: { spent, proceeds, cogs, stockCost }. */
function returnsTotals(t) {
  const realised = t.proceeds - t.cogs;
  return {
    spent: cents(t.spent),
    proceeds: cents(t.proceeds),
    costOfSold: cents(t.cogs),
    realised: cents(realised),
    roiPercent: ratioPercent(realised, t.cogs),
    heldCost: cents(t.stockCost),
  };
}

/** The Returns tab worked out from trades in order, every item by name. */
function returns(ws, ordered) {
  const items = itemMap(ws);
  const sums = { spent: 0, proceeds: 0, cogs: 0, stockCost: 0 };
  const rows = [];
  for (const [id, a] of ledgerOf(ordered)) {
    for (const key of Object.keys(sums)) sums[key] += a[key];
    rows.push(returnsRow(id, items.get(id).name, a));
  }
  rows.sort(byName);
  return { method: 'average cost', rows, totals: returnsTotals(sums) };
}

/**
 * What is held, valued at today's market price. The cost basis is the
 * average cost of the Returns ledger: each held unit the log's purchases
 * account for costs the item's average cost per unit still in stock. Units
 * held beyond those (a starting quantity or a correction typed by hand) have
 * no recorded cost; they are valued but left out of the unrealised profit,
 * and the row counts them. Amounts beyond MAX_AMOUNT show as null.
 * heldRows: [{ item, name, price, correction, traded, stock, stockCost }],
 * stock and stockCost from the item's ledger sums (0 without trades).
 */
function heldStock(heldRows) {
  const totals = { value: 0, costBasis: 0, unrealised: 0 };
  const shown = (x) => (within(x) ? cents(x) : null);
  const rows = [];
  for (const { item: id, name, price, correction, traded, stock, stockCost } of heldRows) {
    const held = Math.max(0, correction + traded);
    if (held === 0) continue;
    const costed = Math.min(held, stock);
    const averageCost = costed > 0 ? stockCost / stock : null;
    const value = held * price;
    const costBasis = costed > 0 ? costed * averageCost : 0;
    const unrealised = costed * price - costBasis;
    totals.value += value;
    totals.costBasis += costBasis;
    totals.unrealised += unrealised;
    rows.push({
      item: id,
      name,
      held,
      price,
      value: shown(value),
      averageCost: averageCost === null ? null : cents(averageCost),
      costBasis: shown(costBasis),
      unrealised: costed > 0 ? shown(unrealised) : null,
      uncosted: held - costed,
    });
  }
  rows.sort(byName);
  return {
    method: 'average cost',
    rows,
    totals: { value: shown(totals.value), costBasis: shown(totals.costBasis), unrealised: shown(totals.unrealised) },
  };
}

const within = (value) => Math.abs(value) <= MAX_AMOUNT; // false for NaN and the infinities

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

module.exports = {
  cents,
  byName,
  itemKinds,
  profitability,
  profitabilityBasis,
  craftsSummary,
  shoppingList,
  newSums,
  applyTrade,
  ledgerOf,
  returnsRow,
  returnsTotals,
  returns,
  heldStock,
  amountProblems,
};
