'use strict';
// The Crafts table kept from change to change: only the rows a change reaches
// are worked out again, and the table is the one worked out whole.
const test = require('node:test');
const assert = require('node:assert/strict');
const { normaliseWorkspace } = require('../../lib/backups/json.cjs');
const { setPrices, renameItem } = require('../../lib/catalogue/items.cjs');
const { setPricing } = require('../../lib/crafts/pricing.cjs');
const { addRecipe, editRecipe, removeRecipe } = require('../../lib/crafts/recipes.cjs');
const { craftTable } = require('../../lib/crafts/profit.cjs');

// A chain ore -> ingot -> bar -> plate -> hull, each crafted for less than it
// sells for, so valued at crafting cost a new ore price reaches all of it;
// rope beside it, and lint, which nothing uses or makes.
function shipyard() {
  const item = (id, price) => ({ id, name: id[0].toUpperCase() + id.slice(1), price });
  const recipe = (output, ingredients) => ({ output, yield: 1, minutes: 10, ingredients: ingredients.map(([i, qty]) => ({ item: i, qty })) });
  return normaliseWorkspace({
    version: 1,
    items: [item('ore', 1), item('coal', 1), item('ingot', 100), item('bar', 100), item('plate', 100), item('hull', 900), item('fibre', 2), item('rope', 9), item('lint', 3)],
    recipes: [
      recipe('ingot', [['ore', 2], ['coal', 1]]),
      recipe('bar', [['ingot', 2], ['coal', 1]]),
      recipe('plate', [['bar', 2]]),
      recipe('hull', [['plate', 3], ['coal', 4]]),
      recipe('rope', [['fibre', 3]]),
    ],
    plan: { entries: [], craftIntermediates: false },
    holdings: [],
    transactions: [],
  });
}

test('a change works out again only the rows that depend on what it changed', () => {
  const prices = (p) => (ws) => setPrices(ws, { prices: p }).workspace;
  const steps = [
    ['a raw ingredient', prices({ ore: '1.5' }), ['ingot']],
    ['an intermediate', prices({ bar: '80' }), ['bar', 'plate']],
    ['an item used by nothing', prices({ lint: '4' }), []],
    ['two items in one change', prices({ fibre: '2.5', hull: '1000' }), ['hull', 'rope']],
    ['a price that stays the same', prices({ ore: '1.5' }), []],
    ['a new name', (ws) => renameItem(ws, { id: 'coal', name: 'Charcoal' }).workspace, ['bar', 'hull', 'ingot']],
    ['valued at crafting cost', (ws) => setPricing(ws, { ingredientValuation: 'craft' }).workspace, ['bar', 'hull', 'ingot', 'plate', 'rope']],
    ['the bottom of a long chain', prices({ ore: '0.5' }), ['bar', 'hull', 'ingot', 'plate']],
    ['an intermediate, up its chain', prices({ ingot: '2' }), ['bar', 'hull', 'ingot', 'plate']],
    ['an item used by nothing, at crafting cost', prices({ lint: '5' }), []],
    ['an ingredient of a short chain', prices({ fibre: '1' }), ['rope']],
    ['an output at the top of its chain', prices({ hull: '950' }), ['hull']],
    ['a market fee', (ws) => setPricing(ws, { marketFeePercent: '5' }).workspace, ['bar', 'hull', 'ingot', 'plate', 'rope']],
    ['back to market prices', (ws) => setPricing(ws, { ingredientValuation: 'buy' }).workspace, ['bar', 'hull', 'ingot', 'plate', 'rope']],
    ['coal, used along the chain', prices({ coal: '3' }), ['bar', 'hull', 'ingot']],
    ['a recipe added', (ws) => addRecipe(ws, { output: 'lint', yield: 1, minutes: 5, ingredients: [{ item: 'fibre', qty: 2 }] }).workspace, ['lint']],
    ['a recipe edited', (ws) => editRecipe(ws, { output: 'rope', yield: 2, minutes: 10, ingredients: [{ item: 'fibre', qty: 4 }] }).workspace, ['rope']],
    ['a recipe removed', (ws) => removeRecipe(ws, { recipe: 'rope' }).workspace, []],
  ];
  let ws = shipyard();
  let table = craftTable(ws);
  for (const [name, change, expected] of steps) {
    const next = change(ws);
    const kept = craftTable(next, { ws, table });
    const whole = craftTable(next);
    assert.deepEqual(kept.rows, whole.rows, name);
    assert.deepEqual([kept.profitable, kept.losing], [whole.profitable, whole.losing], name);
    assert.deepEqual(kept.fresh.map((row) => row.recipe).sort(), expected, name);
    // The rows not worked out again are the very rows of the table before.
    const before = new Map(table.rows.map((row) => [row.recipe, row]));
    for (const row of kept.rows) if (!expected.includes(row.recipe)) assert.equal(row, before.get(row.recipe), `${name}: ${row.recipe}`);
    [ws, table] = [next, kept];
  }
});
