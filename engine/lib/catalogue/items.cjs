'use strict';
// Changes of the catalogue: items, their names and their market prices.
// Each checks its whole input first and returns { workspace, message, undo }.

const { Problems, ValidationError, shown, readMoney, readName, nameKey, isPlainObject } = require('../rules/validate.cjs');
const { LIMITS, itemMap, replaceItems } = require('../rules/document.cjs');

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

// The item (other than `except`) whose name reads the same as `name` (the same nameKey), or undefined.
function sameName(ws, name, except = null) {
  const key = nameKey(name);
  return ws.items.find((item) => item.id !== except && nameKey(item.name) === key);
}

// Why a name is taken: the item it reads the same as, named as it is written.
function takenProblem(problems, other, name) {
  const alike = other.name === name ? '' : ` (${other.name} reads the same: names are compared ignoring case, letter forms and lookalike letters)`;
  problems.add(`There is already an item called ${name}${alike}.`);
}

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
  // Only the items whose price moves are new objects; the list keeps every item in its place.
  const moved = new Map();
  for (const [id, price] of updates) {
    const item = items.get(id);
    if (price !== item.price) moved.set(id, { ...item, price });
  }
  const next = { ...ws, items: replaceItems(ws.items, moved) };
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
  const taken = name && sameName(ws, name);
  if (taken) takenProblem(problems, taken, name);
  if (ws.items.length >= LIMITS.items) problems.add(`The catalogue is full (${LIMITS.items} items).`);
  problems.throwIfAny();
  const id = uniqueItemId(ws, name);
  const next = { ...ws, items: [...ws.items, { id, name, price }] };
  return { workspace: next, message: `${name} added.`, id, undo: `adding ${name}` };
}

// context.transactionCount(itemId) tells how many entries of the log are of an item, and
// context.craftUses(itemId) how many crafts in it consumed the item.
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
  const crafts = context.craftUses ? context.craftUses(id) : 0;
  if (crafts) uses.push(`${crafts} recorded craft${crafts === 1 ? '' : 's'} that consumed it`);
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
  const taken = name && sameName(ws, name, id);
  if (taken) takenProblem(problems, taken, name);
  problems.throwIfAny();
  if (name === old.name) throw new ValidationError(`${name} already has that name.`);
  const next = { ...ws, items: replaceItems(ws.items, new Map([[id, { ...old, name }]])) };
  return { workspace: next, message: `${old.name} renamed to ${name}.`, undo: `renaming ${old.name} to ${name}` };
}

module.exports = { slugify, setPrices, addItem, removeItem, renameItem };
