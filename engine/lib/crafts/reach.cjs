'use strict';
// Which recipes' rows a change of the workspace reaches. A row depends on
// its recipe, its output item (price and name) and its ingredients' items;
// with ingredients valued at crafting cost (valuation "craft") also on what
// each ingredient's own recipe costs, down its chains. So a new price of
// ore reaches the rows that make or use ore and, valued at crafting cost,
// those that use what is made from ore, and so on up: nothing else.

const { recipeMap, changedItems, changedRecipes } = require('../rules/document.cjs');

// The recipes using each item as an ingredient (item -> [outputs]), kept per recipes list.
const usersByList = new WeakMap();

function usersOf(recipes) {
  let users = usersByList.get(recipes);
  if (!users) {
    users = new Map();
    for (const recipe of recipes) {
      for (const ing of recipe.ingredients) {
        const list = users.get(ing.item);
        if (list) list.push(recipe.output);
        else users.set(ing.item, [recipe.output]);
      }
    }
    usersByList.set(recipes, users);
  }
  return users;
}

/**
 * The outputs of the recipes whose rows must be worked out again going from
 * workspace `prev` to `next` (with the same profit settings), and of those
 * that were dropped: a Set. Rows of every other recipe of `next` are as they
 * were in `prev`.
 */
function recipesToRedo(prev, next, valuation) {
  const items = changedItems(prev.items, next.items);
  const recipes = changedRecipes(prev.recipes, next.recipes);
  const byOutput = recipeMap(next);
  const users = usersOf(next.recipes);
  const redo = new Set(recipes);
  for (const id of items) {
    if (byOutput.has(id)) redo.add(id);
    for (const output of users.get(id) || []) redo.add(output);
  }
  if (valuation === 'craft') {
    // What crafting an item costs moves with its recipe and with what its
    // ingredients cost: follow every changed item and recipe up its chains.
    const moved = [...items, ...recipes];
    const seen = new Set(moved);
    while (moved.length) {
      for (const output of users.get(moved.pop()) || []) {
        redo.add(output);
        if (!seen.has(output)) {
          seen.add(output);
          moved.push(output);
        }
      }
    }
  }
  return redo;
}

module.exports = { recipesToRedo, usersOf };
