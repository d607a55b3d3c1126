'use strict';
// The shopping list and crafting steps a craft plan needs, from what is
// held first. A pure function of the workspace.

const { itemMap, recipeMap, changedItems } = require('../rules/document.cjs');
const { viewOf, keptView } = require('../workspace/views.cjs');
const { byName, toCents, fromCents } = require('../rules/amounts.cjs');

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

// What is held by item, kept per holdings list: a new price leaves it as it was.
const heldMaps = new WeakMap();

function heldMap(holdings) {
  let map = heldMaps.get(holdings);
  if (!map || map.size !== holdings.length) {
    map = new Map(holdings.map((h) => [h.item, h.qty]));
    heldMaps.set(holdings, map);
  }
  return map;
}

/**
 * The shopping list for the craft plan. Each plan entry is a number of
 * crafts of one recipe. Items already held are used before anything is
 * bought. With craftIntermediates set, an ingredient that has a recipe is
 * crafted from its own ingredients (after using what is held) instead of
 * being bought, rounding the number of crafts up to whole batches.
 * Every item needed has a row, those that what is held covers too (toBuy 0);
 * each row carries heldQty, all of its item held. The crafting steps are
 * numbered (step) in the order they must be made.
 */
function shoppingList(ws) {
  const items = itemMap(ws);
  const byOutput = recipeMap(ws);
  const held = heldMap(ws.holdings);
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
  const order = productsFirst(ws, byOutput);
  for (const id of order) {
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
      heldQty: held.get(id) || 0, // all of the item held, which is what the page sets
      toBuy: missing,
      unitPrice: item.price,
      cost: missing * toCents(item.price),
    });
  }

  // Costs in whole cents, summed as such: the total is the sum of the rows shown.
  let total = 0;
  for (const row of rows) {
    total += row.cost;
    row.cost = fromCents(row.cost);
  }
  rows.sort(byName);

  let minutes = 0;
  const craftRows = [...crafts].map(([id, n]) => {
    const recipe = byOutput.get(id);
    const minutesX100 = n * Math.round(recipe.minutes * 100); // hundredths of a minute, as the store keeps them
    minutes += minutesX100;
    return {
      item: id,
      name: items.get(id).name,
      crafts: n,
      units: n * recipe.yield,
      minutes: minutesX100 / 100,
      fromStock: used.get(id) || 0,
      planned: ws.plan.entries.some((e) => e.recipe === id),
    };
  });
  // In the order they must be made: what an item needs comes before it (productsFirst, turned round).
  const place = new Map(order.map((id, i) => [id, i]));
  craftRows.sort((a, b) => place.get(b.item) - place.get(a.item));
  craftRows.forEach((row, i) => {
    row.step = i + 1; // its place in that order, which a page of the steps or a search keeps
  });

  return {
    craftIntermediates: ws.plan.craftIntermediates,
    rows,
    totalCost: fromCents(total),
    crafts: craftRows,
    totalMinutes: minutes / 100,
  };
}

const partsOf = (ws) => [ws.items, ws.recipes, ws.plan, ws.holdings];

/**
 * The list of `prev` for `next`, where only prices moved between them (the same recipes, plan and
 * holdings; every item kept, under its name): the quantities, the order and the steps stand, and
 * the rows of the items whose price moved are priced again. Null for any other change.
 */
function repriced(list, prev, next) {
  if (prev.recipes !== next.recipes || prev.plan !== next.plan || prev.holdings !== next.holdings) return null;
  if (prev.items.length !== next.items.length) return null;
  const before = itemMap(prev);
  const after = itemMap(next);
  const moved = new Set(changedItems(prev.items, next.items));
  for (const id of moved) {
    if (!before.has(id) || !after.has(id) || before.get(id).name !== after.get(id).name) return null;
  }
  let total = 0;
  const rows = list.rows.map((row) => {
    const price = moved.has(row.item) ? after.get(row.item).price : row.unitPrice;
    const cents = row.toBuy * toCents(price);
    total += cents;
    return price === row.unitPrice ? row : { ...row, unitPrice: price, cost: fromCents(cents) };
  });
  return { ...list, rows, totalCost: fromCents(total) };
}

/**
 * The shopping list of a workspace, worked out once per version of what it depends on. basis: an
 * earlier workspace whose list is kept; when only prices moved since, that list is priced again
 * rather than the plan being worked out anew (the result is the same).
 */
function shoppingOf(ws, basis = null) {
  return viewOf(partsOf(ws), 'shopping', () => {
    const kept = basis && keptView(partsOf(basis), 'shopping');
    return (kept && repriced(kept, basis, ws)) || shoppingList(ws);
  });
}

module.exports = { shoppingList, shoppingOf };
