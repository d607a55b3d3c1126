'use strict';
// The workspace as the engine holds it in memory: items with market prices,
// recipes, the craft plan, what is held and the profit settings (the log
// lives in the database only). Every change builds a new workspace without
// touching the one it was given: rows it does not change are shared, rows
// it changes are new objects, which is how the store finds what to write and
// how what is worked out from a workspace is kept (workspace/views.cjs).

const { shown } = require('./validate.cjs');

const FORMAT_VERSION = 1;

const ITEM_ID = /^[a-z0-9][a-z0-9-]{0,62}$/;

const LIMITS = Object.freeze({
  items: 20_000,
  recipes: 10_000,
  ingredients: 12,
  planEntries: 200,
  transactions: 1_000_000,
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

module.exports = {
  FORMAT_VERSION,
  ITEM_ID,
  LIMITS,
  MAX_TRANSACTION_ID,
  DEFAULT_PRICING,
  emptyWorkspace,
  isEmptyWorkspace,
  itemMap,
  itemLabel,
  readItemRef,
  fieldLabel,
};
