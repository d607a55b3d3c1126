'use strict';
// The workspace document: items with market prices, recipes, the craft plan,
// holdings and the transaction log. Everything that changes the catalogue,
// recipes, plan or holdings goes through the functions here. Each one checks
// its whole input first and builds a new workspace without touching the one
// it was given: rows it does not change are shared, rows it changes are new
// objects, which is how the store finds what to write. The transaction log
// lives in the database only; transactions are checked here and stored by
// the service.

const {
  MAX_MINUTES,
  MAX_QUANTITY,
  Problems,
  ValidationError,
  shown,
  readNumber,
  readMoney,
  readQuantity,
  readName,
  readDate,
  readChoice,
  isPlainObject,
} = require('./validate.cjs');

const FORMAT_VERSION = 1;
const ITEM_ID = /^[a-z0-9][a-z0-9-]{0,62}$/;
const LIMITS = Object.freeze({
  items: 20_000,
  recipes: 10_000,
  ingredients: 12,
  planEntries: 200,
  transactions: 1_000_000,
});

// How recipe profit is worked out until the user says otherwise: a fee of
// nothing and ingredients at their market price, today's figures.
const DEFAULT_PRICING = Object.freeze({ marketFeePercent: 0, ingredientValuation: 'buy' });
const VALUATIONS = ['buy', 'craft'];
const MAX_FEE_PERCENT = 100;

function emptyWorkspace() {
  return {
    version: FORMAT_VERSION,
    items: [],
    recipes: [],
    plan: { entries: [], craftIntermediates: false },
    holdings: [],
    transactions: [],
    nextTransactionId: 1,
    pricing: DEFAULT_PRICING,
  };
}

// Reads { marketFeePercent, ingredientValuation }; a field left out keeps its value in `current`.
function readPricing(problems, raw, current) {
  const fee =
    raw.marketFeePercent === undefined
      ? current.marketFeePercent
      : readNumber(problems, raw.marketFeePercent, 'Market fee (%)', { max: MAX_FEE_PERCENT, decimals: 2 });
  const valuation =
    raw.ingredientValuation === undefined
      ? current.ingredientValuation
      : readChoice(problems, raw.ingredientValuation, 'Ingredient valuation', VALUATIONS);
  if (fee === undefined || valuation === undefined) return undefined;
  return { marketFeePercent: fee, ingredientValuation: valuation };
}

function isEmptyWorkspace(ws, transactionCount) {
  return ws.items.length === 0 && ws.recipes.length === 0 && transactionCount === 0;
}

// Items by id, kept per items list: every change builds a new list rather
// than changing one in place (see the top of this file), so a list's map
// stays right; the size check catches a list still being filled.
const itemMaps = new WeakMap();
function itemMap(ws) {
  let map = itemMaps.get(ws.items);
  if (!map || map.size !== ws.items.length) {
    map = new Map(ws.items.map((item) => [item.id, item]));
    itemMaps.set(ws.items, map);
  }
  return map;
}

function itemLabel(items, id) {
  const item = items.get(id);
  return item ? item.name : `"${shown(id)}"`;
}

function readItemRef(problems, items, raw, where) {
  if (typeof raw === 'string' && items.has(raw)) return raw;
  if (raw === undefined || raw === null || raw === '') {
    return problems.add(where ? `${where}: the item is missing.` : 'Choose an item.');
  }
  return problems.add(where ? `${where}: unknown item "${shown(raw)}".` : `Unknown item "${shown(raw)}".`);
}

// "Date" on its own for a single form, "Transaction 3: date" inside a list.
function fieldLabel(where, field) {
  return where ? `${where}: ${field}` : field[0].toUpperCase() + field.slice(1);
}

function slugify(name) {
  const slug = name
    .normalize('NFKD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 48)
    .replace(/-+$/, '');
  return slug || 'item';
}

function uniqueItemId(ws, name) {
  const taken = new Set(ws.items.map((item) => item.id));
  const base = slugify(name);
  if (!taken.has(base)) return base;
  for (let n = 2; ; n += 1) {
    const candidate = `${base}-${n}`;
    if (!taken.has(candidate)) return candidate;
  }
}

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
  let output;
  if (typeof raw.output === 'string' && items.has(raw.output)) output = raw.output;
  else if (raw.output === undefined || raw.output === null || raw.output === '') {
    problems.add(`${where}: choose the item it makes.`);
  } else problems.add(`${where}: unknown item "${shown(raw.output)}".`);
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

function readTransaction(problems, items, raw, where) {
  if (!isPlainObject(raw)) return problems.add(`${where || 'The transaction'} is malformed.`);
  const date = readDate(problems, raw.date, fieldLabel(where, 'date'));
  const side = readChoice(problems, raw.side, fieldLabel(where, 'type'), ['buy', 'sell']);
  const item = readItemRef(problems, items, raw.item, where);
  const qty = readQuantity(problems, raw.qty, fieldLabel(where, 'quantity'));
  const unitPrice = readMoney(problems, raw.unitPrice, fieldLabel(where, 'unit price'));
  const fee = readMoney(problems, raw.fee, fieldLabel(where, 'fee'), { optional: true });
  if ([date, side, item, qty, unitPrice, fee].includes(undefined)) return undefined;
  return { date, side, item, qty, unitPrice, fee };
}

/**
 * Checks a whole document (as read from disk) and returns a clean copy.
 * Throws an Error whose message says what is wrong with it.
 */
function normaliseWorkspace(raw) {
  if (!isPlainObject(raw)) throw new Error('the file does not hold a workspace object');
  if (raw.version !== FORMAT_VERSION) {
    if (typeof raw.version === 'number' && raw.version > FORMAT_VERSION) {
      throw new Error(`it was written by a newer version of Tessarine (format ${raw.version})`);
    }
    throw new Error(`unknown format version ${shown(raw.version)}`);
  }
  const problems = new Problems();
  for (const key of ['items', 'recipes', 'holdings', 'transactions']) {
    if (!Array.isArray(raw[key])) problems.add(`"${key}" is missing or not a list.`);
  }
  if (!isPlainObject(raw.plan) || !Array.isArray(raw.plan.entries)) problems.add('"plan" is missing or malformed.');
  if (problems.any) throw new Error(problems.messages.join(' '));

  if (raw.items.length > LIMITS.items) problems.add(`More than ${LIMITS.items} items.`);
  if (raw.recipes.length > LIMITS.recipes) problems.add(`More than ${LIMITS.recipes} recipes.`);
  if (raw.transactions.length > LIMITS.transactions) problems.add(`More than ${LIMITS.transactions} transactions.`);
  if (problems.any) throw new Error(problems.messages.join(' '));

  const ws = emptyWorkspace();
  const names = new Set();
  const seenIds = new Set();
  raw.items.forEach((item, i) => {
    const where = `Item ${i + 1}`;
    if (!isPlainObject(item)) return problems.add(`${where} is not an item.`);
    if (typeof item.id !== 'string' || !ITEM_ID.test(item.id)) return problems.add(`${where} has a bad id.`);
    if (seenIds.has(item.id)) return problems.add(`${where} repeats the id "${item.id}".`);
    seenIds.add(item.id);
    const name = readName(problems, item.name, `${where} name`);
    const price = readMoney(problems, item.price, `${where} price`);
    if (name && names.has(name.toLowerCase())) return problems.add(`${where} repeats the name "${name}".`);
    if (name === undefined || price === undefined) return undefined;
    names.add(name.toLowerCase());
    ws.items.push({ id: item.id, name, price });
    return undefined;
  });
  const items = itemMap(ws);

  const outputs = new Set();
  raw.recipes.forEach((r, i) => {
    const recipe = readRecipe(problems, items, r, `Recipe ${i + 1}`);
    if (!recipe) return;
    if (outputs.has(recipe.output)) {
      problems.add(`There are two recipes for ${items.get(recipe.output).name}.`);
      return;
    }
    outputs.add(recipe.output);
    ws.recipes.push(recipe);
  });
  const cycle = findCycle(ws.recipes);
  if (cycle) problems.add(`The recipes for ${itemLabel(items, cycle)} go round in a circle.`);
  const recipeOutputs = new Set(ws.recipes.map((r) => r.output));

  if (raw.plan.entries.length > LIMITS.planEntries) problems.add('The craft plan has too many entries.');
  raw.plan.entries.forEach((entry, i) => {
    const where = `Plan entry ${i + 1}`;
    if (!isPlainObject(entry)) return problems.add(`${where} is malformed.`);
    if (!recipeOutputs.has(entry.recipe)) return problems.add(`${where}: unknown recipe "${shown(entry.recipe)}".`);
    if (ws.plan.entries.some((e) => e.recipe === entry.recipe)) return problems.add(`${where} repeats a recipe.`);
    const qty = readQuantity(problems, entry.qty, `${where} quantity`);
    if (qty !== undefined) ws.plan.entries.push({ recipe: entry.recipe, qty });
    return undefined;
  });
  ws.plan.craftIntermediates = raw.plan.craftIntermediates === true;

  raw.holdings.forEach((h, i) => {
    const where = `Holding ${i + 1}`;
    if (!isPlainObject(h)) return problems.add(`${where} is malformed.`);
    const item = readItemRef(problems, items, h.item, where);
    const qty = readQuantity(problems, h.qty, `${where} quantity`, { positive: false, max: MAX_QUANTITY });
    if (item && ws.holdings.some((other) => other.item === item)) return problems.add(`${where} repeats an item.`);
    if (item && qty) ws.holdings.push({ item, qty });
    return undefined;
  });

  const ids = new Set();
  raw.transactions.forEach((t, i) => {
    const where = `Transaction ${i + 1}`;
    const txn = readTransaction(problems, items, t, where);
    if (!txn) return;
    if (!Number.isSafeInteger(t.id) || t.id < 1 || ids.has(t.id)) {
      problems.add(`${where} has a missing or repeated id.`);
      return;
    }
    ids.add(t.id);
    ws.transactions.push({ id: t.id, ...txn });
  });
  const highest = ws.transactions.reduce((max, t) => Math.max(max, t.id), 0);
  ws.nextTransactionId = Number.isSafeInteger(raw.nextTransactionId) && raw.nextTransactionId > highest
    ? raw.nextTransactionId
    : highest + 1;
  if (raw.pricing !== undefined) {
    ws.pricing = isPlainObject(raw.pricing) ? readPricing(problems, raw.pricing, DEFAULT_PRICING) : problems.add('"pricing" is malformed.');
  }

  if (problems.any) {
    const first = problems.messages.slice(0, 3).join(' ');
    const more = problems.messages.length > 3 ? ` (and ${problems.messages.length - 3} more problems)` : '';
    throw new Error(`${first}${more}`);
  }
  return ws;
}

// --- changes -------------------------------------------------------------

function setPrices(ws, input) {
  const problems = new Problems();
  const items = itemMap(ws);
  if (!isPlainObject(input) || !isPlainObject(input.prices)) {
    throw new ValidationError('Send the new prices as {"prices": {"item-id": price}}.');
  }
  const entries = Object.entries(input.prices);
  if (entries.length === 0) throw new ValidationError('No prices were given.');
  const updates = [];
  for (const [id, raw] of entries) {
    if (!items.has(id)) {
      problems.add(`Unknown item "${shown(id)}".`);
      continue;
    }
    const price = readMoney(problems, raw, `Price of ${items.get(id).name}`);
    if (price !== undefined) updates.push([id, price]);
  }
  problems.throwIfAny();
  const prices = new Map(updates);
  const next = {
    ...ws,
    items: ws.items.map((item) => (prices.has(item.id) && prices.get(item.id) !== item.price ? { ...item, price: prices.get(item.id) } : item)),
  };
  const n = updates.length;
  return {
    workspace: next,
    message: n === 1 ? 'Price saved.' : `${n} prices saved.`,
    undo: n === 1 ? `the price of ${items.get(updates[0][0]).name}` : `${n} price changes`,
  };
}

function addItem(ws, input) {
  const problems = new Problems();
  if (!isPlainObject(input)) throw new ValidationError('Send the item as {"name": ..., "price": ...}.');
  const name = readName(problems, input.name, 'Item name');
  const price = readMoney(problems, input.price, 'Price');
  if (name && ws.items.some((item) => item.name.toLowerCase() === name.toLowerCase())) {
    problems.add(`There is already an item called ${name}.`);
  }
  if (ws.items.length >= LIMITS.items) problems.add(`The catalogue is full (${LIMITS.items} items).`);
  problems.throwIfAny();
  const id = uniqueItemId(ws, name);
  const next = { ...ws, items: [...ws.items, { id, name, price }] };
  return { workspace: next, message: `${name} added.`, id, undo: `adding ${name}` };
}

// context.transactionCount(itemId) tells how many logged trades use an item.
function removeItem(ws, input, context) {
  const items = itemMap(ws);
  const id = isPlainObject(input) ? input.id : undefined;
  if (!items.has(id)) throw new ValidationError(`Unknown item "${shown(id)}".`);
  const name = items.get(id).name;
  const uses = [];
  const recipes = ws.recipes.filter((r) => r.output === id || r.ingredients.some((ing) => ing.item === id));
  const txns = context.transactionCount(id);
  if (recipes.length) uses.push(`${recipes.length} recipe${recipes.length === 1 ? '' : 's'}`);
  if (txns) uses.push(`${txns} transaction${txns === 1 ? '' : 's'}`);
  if (uses.length) {
    throw new ValidationError(`${name} is still used by ${uses.join(' and ')}; remove those first.`);
  }
  const next = {
    ...ws,
    items: ws.items.filter((item) => item.id !== id),
    holdings: ws.holdings.filter((h) => h.item !== id),
  };
  return { workspace: next, message: `${name} removed.`, undo: `removing ${name}` };
}

// The id stays: recipes, the plan, holdings and the log refer to the item by
// id, so they follow the new name without being rewritten.
function renameItem(ws, input) {
  const problems = new Problems();
  const items = itemMap(ws);
  if (!isPlainObject(input)) throw new ValidationError('Send the new name as {"id": ..., "name": ...}.');
  const { id } = input;
  if (!items.has(id)) throw new ValidationError(`Unknown item "${shown(id)}".`);
  const old = items.get(id);
  const name = readName(problems, input.name, 'New name');
  if (name && ws.items.some((item) => item.id !== id && item.name.toLowerCase() === name.toLowerCase())) {
    problems.add(`There is already an item called ${name}.`);
  }
  problems.throwIfAny();
  if (name === old.name) throw new ValidationError(`${name} already has that name.`);
  const next = { ...ws, items: ws.items.map((item) => (item.id === id ? { ...item, name } : item)) };
  return { workspace: next, message: `${old.name} renamed to ${name}.`, undo: `renaming ${old.name} to ${name}` };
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

function setPlan(ws, input) {
  const problems = new Problems();
  const items = itemMap(ws);
  if (!isPlainObject(input) || !Array.isArray(input.entries)) {
    throw new ValidationError('Send the plan as {"entries": [{"recipe": ..., "qty": ...}]}.');
  }
  if (input.entries.length > LIMITS.planEntries) {
    throw new ValidationError(`A plan can hold at most ${LIMITS.planEntries} recipes.`);
  }
  const outputs = new Set(ws.recipes.map((r) => r.output));
  const entries = [];
  input.entries.forEach((entry, i) => {
    const where = `Plan line ${i + 1}`;
    if (!isPlainObject(entry)) return problems.add(`${where} is malformed.`);
    if (!outputs.has(entry.recipe)) return problems.add(`${where}: unknown recipe "${shown(entry.recipe)}".`);
    const label = `Crafts of ${itemLabel(items, entry.recipe)}`;
    const qty = readQuantity(problems, entry.qty, label, { positive: false });
    if (entries.some((e) => e.recipe === entry.recipe)) {
      return problems.add(`${itemLabel(items, entry.recipe)} appears twice in the plan.`);
    }
    if (qty) entries.push({ recipe: entry.recipe, qty });
    return undefined;
  });
  if (input.craftIntermediates !== undefined && typeof input.craftIntermediates !== 'boolean') {
    problems.add('"Craft intermediates myself" must be true or false.');
  }
  problems.throwIfAny();
  const next = {
    ...ws,
    plan: {
      entries,
      craftIntermediates: input.craftIntermediates === undefined ? ws.plan.craftIntermediates : input.craftIntermediates,
    },
  };
  return { workspace: next, message: 'Craft plan saved.', undo: 'the craft plan change' };
}

function setHoldings(ws, input) {
  const problems = new Problems();
  const items = itemMap(ws);
  if (!isPlainObject(input) || !isPlainObject(input.holdings)) {
    throw new ValidationError('Send holdings as {"holdings": {"item-id": quantity}}.');
  }
  const updates = [];
  for (const [id, raw] of Object.entries(input.holdings)) {
    if (!items.has(id)) {
      problems.add(`Unknown item "${shown(id)}".`);
      continue;
    }
    const qty = readQuantity(problems, raw, `Quantity held of ${items.get(id).name}`, { positive: false });
    if (qty !== undefined) updates.push([id, qty]);
  }
  problems.throwIfAny();
  const held = new Map(ws.holdings.map((h) => [h.item, h.qty]));
  for (const [id, qty] of updates) {
    if (qty === 0) held.delete(id);
    else held.set(id, qty);
  }
  const next = { ...ws, holdings: [...held].map(([item, qty]) => ({ item, qty })) };
  const undo = updates.length === 1 ? `the quantity held of ${items.get(updates[0][0]).name}` : 'the holdings change';
  return { workspace: next, message: 'Holdings saved.', undo };
}

function setPricing(ws, input) {
  const problems = new Problems();
  if (!isPlainObject(input)) {
    throw new ValidationError('Send the settings as {"marketFeePercent": ..., "ingredientValuation": "buy" | "craft"}.');
  }
  const pricing = readPricing(problems, input, ws.pricing);
  problems.throwIfAny();
  const same = pricing.marketFeePercent === ws.pricing.marketFeePercent && pricing.ingredientValuation === ws.pricing.ingredientValuation;
  return { workspace: same ? ws : { ...ws, pricing }, message: 'Profit settings saved.', undo: 'the profit settings change' };
}

/** Checks a new transaction against the catalogue; throws a ValidationError listing every problem. */
function readNewTransaction(ws, input) {
  const problems = new Problems();
  const txn = readTransaction(problems, itemMap(ws), input, '');
  problems.throwIfAny();
  return txn;
}

module.exports = {
  FORMAT_VERSION,
  LIMITS,
  DEFAULT_PRICING,
  setPricing,
  emptyWorkspace,
  isEmptyWorkspace,
  normaliseWorkspace,
  itemMap,
  slugify,
  findCycle,
  setPrices,
  addItem,
  removeItem,
  renameItem,
  addRecipe,
  editRecipe,
  removeRecipe,
  setPlan,
  setHoldings,
  readNewTransaction,
};
