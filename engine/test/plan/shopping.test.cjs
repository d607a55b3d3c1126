'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { shoppingList, shoppingOf } = require('../../lib/plan/shopping.cjs');
const { setPrices, renameItem } = require('../../lib/catalogue/items.cjs');
const { setPlan, setHoldings } = require('../../lib/plan/changes.cjs');
const { forge } = require('../forge.cjs');

test('shopping list', async (t) => {
  const toBuy = (list) => Object.fromEntries(list.rows.map((r) => [r.item, r.toBuy]));
  const cases = [
    {
      name: 'buys the direct ingredients when intermediates are bought',
      ws: { plan: [{ recipe: 'gear', qty: 2 }] },
      buy: { ingot: 4, coal: 2 },
      total: 33,
    },
    {
      name: 'uses holdings before buying',
      ws: { plan: [{ recipe: 'gear', qty: 2 }], holdings: [{ item: 'ingot', qty: 1 }] },
      buy: { ingot: 3, coal: 2 },
      total: 25,
    },
    {
      name: 'holding more than needed buys nothing of it',
      ws: { plan: [{ recipe: 'gear', qty: 1 }], holdings: [{ item: 'coal', qty: 50 }] },
      buy: { ingot: 2, coal: 0 },
      total: 16,
    },
    {
      name: 'crafts intermediates from raw materials when asked',
      ws: { plan: [{ recipe: 'gear', qty: 2 }], craftIntermediates: true },
      buy: { ore: 12, coal: 6 },
      total: 27,
    },
    {
      name: 'held intermediates reduce what is crafted',
      ws: { plan: [{ recipe: 'gear', qty: 2 }], craftIntermediates: true, holdings: [{ item: 'ingot', qty: 1 }] },
      buy: { ore: 9, coal: 5 },
      total: 20.5,
    },
    {
      // anchor needs 3 ingots and a gear, the gear 2 more ingots: all 5 ingots
      // must be summed before the ingots are expanded
      name: 'an intermediate used at two levels is totalled before it is expanded',
      ws: { plan: [{ recipe: 'anchor', qty: 1 }], craftIntermediates: true, holdings: [{ item: 'ingot', qty: 2 }] },
      buy: { ore: 9, coal: 4 },
      total: 20,
    },
    {
      name: 'batches round up to whole crafts',
      ws: { plan: [{ recipe: 'charm', qty: 3 }], craftIntermediates: true },
      buy: { ore: 1 },
      total: 2,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const list = shoppingList(forge(c.ws));
      assert.deepEqual(toBuy(list), c.buy);
      assert.equal(list.totalCost, c.total);
    });
  }
});

test('shopping list reports the crafting steps and time', () => {
  const list = shoppingList(forge({ plan: [{ recipe: 'anchor', qty: 1 }], craftIntermediates: true }));
  const steps = Object.fromEntries(list.crafts.map((c) => [c.item, c.crafts]));
  assert.deepEqual(steps, { anchor: 1, gear: 1, ingot: 5 });
  assert.equal(list.totalMinutes, 30 + 10 + 5 * 5);
  assert.deepEqual(list.crafts.map((c) => c.item), ['ingot', 'gear', 'anchor'], 'in crafting order: what an item needs comes before it');
});

test('the list kept from change to change is the one worked out whole; new prices alone reprice it', () => {
  const prices = (p) => (ws) => setPrices(ws, { prices: p }).workspace;
  // [what changes, the change, whether the list before is repriced (its steps kept)]
  const steps = [
    ['the price of an item bought', prices({ ore: '2.35' }), true],
    ['two prices, one of an item the plan does not reach', prices({ coal: '0.75', glass: '9' }), true],
    ['the price of an item crafted, not bought', prices({ ingot: '1' }), true],
    ['a price of an item held enough of', prices({ bead: '0.45' }), true],
    ['a price that stays the same', prices({ ore: '2.35' }), true],
    ['a price of 0', prices({ coal: '0' }), true],
    ['a new name (the order by name may move)', (ws) => renameItem(ws, { id: 'ore', name: 'Zinc' }).workspace, false],
    ['what is held', (ws) => setHoldings(ws, { holdings: { coal: 3 } }).workspace, false],
    ['the plan', (ws) => setPlan(ws, { entries: [{ recipe: 'anchor', qty: 2 }, { recipe: 'charm', qty: 4 }] }).workspace, false],
    ['a price after those', prices({ ore: '1.99', bead: '0.5' }), true],
  ];
  let ws = forge({ plan: [{ recipe: 'anchor', qty: 1 }, { recipe: 'charm', qty: 1 }], craftIntermediates: true, holdings: [{ item: 'bead', qty: 20 }] });
  let list = shoppingOf(ws);
  for (const [name, change, kept] of steps) {
    const next = change(ws);
    const got = shoppingOf(next, ws);
    assert.deepEqual(got, shoppingList(next), name);
    assert.equal(got.crafts === list.crafts, kept, `${name}: the steps are ${kept ? '' : 'not '}those before`);
    [ws, list] = [next, got];
  }
  assert.equal(shoppingOf(ws, null), list, 'the list of a workspace is kept with it');
});
