'use strict';
// The workspace as the engine holds it in memory: items with market prices,
// recipes, the craft plan, what is held and the profit settings (the log
// lives in the database only). Every change builds a new workspace without
// touching the one it was given: rows it does not change are shared, rows
// it changes are new objects, which is how the store finds what to write and
// how what is worked out from a workspace is kept (workspace/views.cjs).

const { shown } = require('./validate.cjs');
const { nameKey } = require('./names.cjs');

const FORMAT_VERSION = 1;

const ITEM_ID = /^[a-z0-9][a-z0-9-]{0,62}$/;

const LIMITS = Object.freeze({
  items: 20_000,
  recipes: 10_000,
  ingredients: 12,
  planEntries: 200,
  transactions: 10_000_000,
});

// Trade ids are whole numbers that stay exact as doubles: the largest id
// leaves the next one (next_transaction_id) within Number.MAX_SAFE_INTEGER.
const MAX_TRANSACTION_ID = Number.MAX_SAFE_INTEGER - 1;

// How recipe profit is worked out until the user says otherwise: a fee of
// nothing and ingredients at their market price, today's figures.
const DEFAULT_PRICING = Object.freeze({ marketFeePercent: 0, ingredientValuation: 'buy' });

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

function isEmptyWorkspace(ws, transactionCount) {
  return ws.items.length === 0 && ws.recipes.length === 0 && transactionCount === 0;
}

// Where each item of a list sits (id -> index), kept per items list: every
// change builds a new list rather than changing one in place (see the top of
// this file), so a list's places stay right; the size check catches a list
// still being filled. A list that replaceItems made keeps every item in its
// place and shares the places of the list it was made from.
const places = new WeakMap();
// The lists replaceItems made: list -> { from: the list it was made from (held weakly, so a
// list does not keep every list before it alive), ids: those it replaced }.
const madeFrom = new WeakMap();

function placesOf(list) {
  let found = places.get(list);
  if (!found || found.size !== list.length) {
    found = new Map(list.map((item, i) => [item.id, i]));
    places.set(list, found);
  }
  return found;
}

/** Items by id, as a map would give them (get, has, size), read through the list's places. */
class ItemIndex {
  constructor(list, at) {
    this.list = list;
    this.at = at;
  }

  get(id) {
    const i = this.at.get(id);
    return i === undefined ? undefined : this.list[i];
  }

  has(id) {
    return this.at.has(id);
  }

  get size() {
    return this.at.size;
  }

  /** The ids of the items whose name reads as `text` (names are compared by their nameKey). */
  named(text) {
    if (!this.names) {
      this.names = new Map();
      for (const item of this.list) {
        const key = nameKey(item.name);
        const ids = this.names.get(key);
        if (ids) ids.push(item.id);
        else this.names.set(key, [item.id]);
      }
    }
    return this.names.get(nameKey(text)) || [];
  }
}

const itemIndexes = new WeakMap();

/** The workspace's items by id (get, has, size); kept per items list. */
function itemMap(ws) {
  let index = itemIndexes.get(ws.items);
  if (!index || index.size !== ws.items.length) {
    index = new ItemIndex(ws.items, placesOf(ws.items));
    itemIndexes.set(ws.items, index);
  }
  return index;
}

/**
 * A new items list with the items of `replaced` (id -> item of that id: a new
 * price or name) in place of the old ones, every item in its place; the same
 * list when there is nothing to replace. Its cost follows what it replaces,
 * but for one copy of the list.
 */
function replaceItems(items, replaced) {
  if (replaced.size === 0) return items;
  const at = placesOf(items);
  const next = items.slice();
  for (const [id, item] of replaced) next[at.get(id)] = item;
  places.set(next, at);
  madeFrom.set(next, { from: new WeakRef(items), ids: [...replaced.keys()] });
  return next;
}

/**
 * The ids of the items that differ between two lists (added, removed or
 * replaced by another object). A list replaceItems made from the other is
 * answered from what it replaced; any other pair is compared whole.
 */
function changedItems(prev, next) {
  if (prev === next) return [];
  const made = madeFrom.get(next);
  if (made && made.from.deref() === prev) return made.ids;
  const before = placesOf(prev);
  const after = placesOf(next);
  const ids = [];
  for (const [id, i] of before) if (next[after.get(id)] !== prev[i]) ids.push(id);
  for (const id of after.keys()) if (!before.has(id)) ids.push(id);
  return ids;
}

// Recipes by output, kept per recipes list (as items are).
const recipeMaps = new WeakMap();

/** The workspace's recipes by output; kept per recipes list. */
function recipeMap(ws) {
  let map = recipeMaps.get(ws.recipes);
  if (!map || map.size !== ws.recipes.length) {
    map = new Map(ws.recipes.map((r) => [r.output, r]));
    recipeMaps.set(ws.recipes, map);
  }
  return map;
}

/** The outputs of the recipes that differ between two lists (added, removed or replaced). */
function changedRecipes(prev, next) {
  if (prev === next) return [];
  const before = recipeMap({ recipes: prev });
  const after = recipeMap({ recipes: next });
  const outputs = [];
  for (const [output, recipe] of before) if (after.get(output) !== recipe) outputs.push(output);
  for (const output of after.keys()) if (!before.has(output)) outputs.push(output);
  return outputs;
}

function itemLabel(items, id) {
  const item = items.get(id);
  return item ? item.name : `"${shown(id)}"`;
}

/**
 * The item a form names, by its id or by its name as typed (a trader types the name before the
 * suggestions that carry its id have arrived): { id } or { problem }, the reason in words. An id
 * is always that item (the page sends ids from its suggestions); a name that reads as the names
 * of several items (a restored workspace may hold such) is refused rather than guessed at.
 */
function findItemRef(items, raw) {
  if (raw === undefined || raw === null || (typeof raw === 'string' && raw.trim() === '')) return { problem: 'missing' };
  if (typeof raw !== 'string') return { problem: 'unknown' };
  if (items.has(raw)) return { id: raw };
  const byName = items.named(raw);
  if (byName.length === 1) return { id: byName[0] };
  if (byName.length > 1) {
    const names = byName.map((id) => `${items.get(id).name} (${id})`);
    return { problem: `"${shown(raw.trim())}" names ${names.length} items, ${names.join(' and ')}: choose one from the suggestions` };
  }
  return { problem: 'unknown' };
}

function readItemRef(problems, items, raw, where) {
  const found = findItemRef(items, raw);
  if (found.id) return found.id;
  if (found.problem === 'missing') {
    return problems.add(where ? `${where}: the item is missing.` : 'Choose an item.');
  }
  if (found.problem === 'unknown') {
    return problems.add(where ? `${where}: unknown item "${shown(raw)}".` : `Unknown item "${shown(raw)}".`);
  }
  return problems.add(where ? `${where}: ${found.problem}.` : `${found.problem[0].toUpperCase()}${found.problem.slice(1)}.`);
}

// "Date" on its own for a single form, "Transaction 3: date" inside a list.
function fieldLabel(where, field) {
  return where ? `${where}: ${field}` : field[0].toUpperCase() + field.slice(1);
}

module.exports = {
  FORMAT_VERSION,
  ITEM_ID,
  LIMITS,
  MAX_TRANSACTION_ID,
  DEFAULT_PRICING,
  emptyWorkspace,
  isEmptyWorkspace,
  itemMap,
  replaceItems,
  changedItems,
  recipeMap,
  changedRecipes,
  itemLabel,
  findItemRef,
  readItemRef,
  fieldLabel,
};
