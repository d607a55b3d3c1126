'use strict';
// Recipes: what an item is crafted from, in what yield and time. A recipe is
// checked whole, and no recipe may be made, through any chain, from its own
// output.

const { MAX_MINUTES, Problems, ValidationError, shown, readNumber, readQuantity, isPlainObject } = require('../rules/validate.cjs');
const { LIMITS, itemMap, findItemRef, readItemRef } = require('../rules/document.cjs');

// Returns the output id of one recipe on a cycle, or null. Recipes are keyed
// by their output item, and an edge runs from a product to each ingredient.
function findCycle(recipes) {
  const byOutput = new Map(recipes.map((r) => [r.output, r]));
  const state = new Map(); // 1 = on the current path, 2 = finished
  const visit = (id) => {
    const mark = state.get(id);
    if (mark === 1) return id;
    if (mark === 2) return null;
    state.set(id, 1);
    const recipe = byOutput.get(id);
    if (recipe) {
      for (const ing of recipe.ingredients) {
        const hit = visit(ing.item);
        if (hit) return hit;
      }
    }
    state.set(id, 2);
    return null;
  };
  for (const recipe of recipes) {
    const hit = visit(recipe.output);
    if (hit) return hit;
  }
  return null;
}

function readRecipe(problems, items, raw, where) {
  if (!isPlainObject(raw)) return problems.add(`${where} is not a recipe.`);
  const found = findItemRef(items, raw.output);
  const output = found.id;
  if (found.problem === 'missing') problems.add(`${where}: choose the item it makes.`);
  else if (found.problem === 'unknown') problems.add(`${where}: unknown item "${shown(raw.output)}".`);
  else if (found.problem) problems.add(`${where}: ${found.problem}.`);
  const label = output ? `Recipe for ${items.get(output).name}` : where;
  const yieldQty = readQuantity(problems, raw.yield, `${label}: yield`);
  const minutes = readNumber(problems, raw.minutes, `${label}: crafting time (minutes)`, {
    positive: true,
    max: MAX_MINUTES,
    decimals: 2,
  });
  const ingredients = [];
  if (!Array.isArray(raw.ingredients) || raw.ingredients.length === 0) {
    problems.add(`${label} needs at least one ingredient.`);
  } else if (raw.ingredients.length > LIMITS.ingredients) {
    problems.add(`${label} has too many ingredients (at most ${LIMITS.ingredients}).`);
  } else {
    const seen = new Set();
    raw.ingredients.forEach((ing, i) => {
      const ingLabel = `${label}: ingredient ${i + 1}`;
      if (!isPlainObject(ing)) return problems.add(`${ingLabel} is not an ingredient.`);
      const item = readItemRef(problems, items, ing.item, ingLabel);
      const qty = readQuantity(problems, ing.qty, `${ingLabel} quantity`);
      if (item && output && item === output) {
        return problems.add(`${label} cannot use ${items.get(item).name} as its own ingredient.`);
      }
      if (item && seen.has(item)) {
        return problems.add(`${label} lists ${items.get(item).name} twice; combine the quantities.`);
      }
      if (item) seen.add(item);
      if (item && qty !== undefined) ingredients.push({ item, qty });
      return undefined;
    });
  }
  if (output === undefined || yieldQty === undefined || minutes === undefined) return undefined;
  return { output, yield: yieldQty, minutes, ingredients };
}

function addRecipe(ws, input) {
  const problems = new Problems();
  const items = itemMap(ws);
  const recipe = readRecipe(problems, items, input, 'New recipe');
  if (recipe && ws.recipes.some((r) => r.output === recipe.output)) {
    problems.add(`There is already a recipe for ${items.get(recipe.output).name}; remove it first.`);
  }
  if (ws.recipes.length >= LIMITS.recipes) problems.add(`There are already ${LIMITS.recipes} recipes.`);
  if (recipe && !problems.any && findCycle([...ws.recipes, recipe])) {
    problems.add(
      `${items.get(recipe.output).name} cannot be crafted from these ingredients: one of them is itself made from it.`,
    );
  }
  problems.throwIfAny();
  const next = { ...ws, recipes: [...ws.recipes, recipe] };
  const name = items.get(recipe.output).name;
  return { workspace: next, message: `Recipe for ${name} added.`, undo: `adding the recipe for ${name}` };
}

// A recipe is known by the item it makes; that stays, everything else can change.
function editRecipe(ws, input) {
  const problems = new Problems();
  const items = itemMap(ws);
  const recipe = readRecipe(problems, items, input, 'Recipe');
  if (recipe && !ws.recipes.some((r) => r.output === recipe.output)) {
    problems.add(`There is no recipe for ${items.get(recipe.output).name} to edit.`);
  }
  problems.throwIfAny();
  const name = items.get(recipe.output).name;
  const recipes = ws.recipes.map((r) => (r.output === recipe.output ? recipe : r));
  if (findCycle(recipes)) {
    throw new ValidationError(`${name} cannot be crafted from these ingredients: one of them is itself made from it.`);
  }
  return { workspace: { ...ws, recipes }, message: `Recipe for ${name} saved.`, undo: `editing the recipe for ${name}` };
}

function removeRecipe(ws, input) {
  const id = isPlainObject(input) ? input.recipe : undefined;
  const recipe = ws.recipes.find((r) => r.output === id);
  if (!recipe) throw new ValidationError(`Unknown recipe "${shown(id)}".`);
  const name = itemMap(ws).get(id).name;
  const next = {
    ...ws,
    recipes: ws.recipes.filter((r) => r.output !== id),
    plan: { ...ws.plan, entries: ws.plan.entries.filter((e) => e.recipe !== id) },
  };
  return { workspace: next, message: `Recipe for ${name} removed.`, undo: `removing the recipe for ${name}` };
}

module.exports = { findCycle, readRecipe, addRecipe, editRecipe, removeRecipe };
