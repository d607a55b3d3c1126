'use strict';
// A form names an item by its id or, typed before the suggestions that carry the id arrive, by
// its name as written: taken when it names one item, refused with the reason otherwise.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startedService } = require('../started-service.cjs');
const { itemMap, findItemRef } = require('../../lib/rules/document.cjs');

// An empty workspace with Ore, Brine Pearl and an item named "brine-pearl", which is Brine
// Pearl's id: the id wins, as the page sends ids from its suggestions.
function withItems(t) {
  const service = startedService(t, 'item-refs');
  service.setup({ start: 'empty' }, '');
  for (const name of ['Ore', 'Brine Pearl', 'brine-pearl']) service.apply('items/add', { name, price: '10' }, '');
  const ids = Object.fromEntries(service.itemsPage(new URLSearchParams()).rows.map((item) => [item.name, item.id]));
  return { service, ids };
}

const refused = (fn) => {
  try {
    fn();
  } catch (err) {
    return (err.errors || [err.message]).join(' ');
  }
  return null;
};

test('a trade names its item by id or by name; an unknown one is refused with the reason', (t) => {
  const { service, ids } = withItems(t);
  assert.equal(ids.Ore, 'ore');
  const cases = [
    // typed, the item taken (a name of ids) or the reason refused
    ['ore', { item: 'Ore' }],
    ['Ore', { item: 'Ore' }],
    ['  brine pearl ', { item: 'Brine Pearl' }], // spaces around, another case
    ['BRINE PEARL', { item: 'Brine Pearl' }],
    ['Brine  Pearl', { item: 'Brine Pearl' }], // names are compared with runs of spaces as one
    ['Brine Pear', { reason: /^Unknown item "Brine Pear"\.$/ }],
    ['brine-pearl', { item: 'Brine Pearl' }],
    ['', { reason: /^Choose an item\.$/ }],
    ['   ', { reason: /^Choose an item\.$/ }],
    [42, { reason: /^Unknown item "42"\.$/ }],
  ];
  for (const [typed, want] of cases) {
    const trade = { date: '2025-03-01', side: 'buy', item: typed, qty: '1', unitPrice: '2', fee: '' };
    const reason = refused(() => service.apply('transactions/add', trade, ''));
    if (want.reason) {
      assert.match(reason || 'taken', want.reason, `typed ${JSON.stringify(typed)}`);
      continue;
    }
    assert.equal(reason, null, `typed ${JSON.stringify(typed)}`);
    const [last] = service.transactionsPage(new URLSearchParams({ sort: 'date', dir: 'desc' })).rows;
    assert.equal(last.item, ids[want.item], `typed ${JSON.stringify(typed)}`);
  }
});

test('recipes, plan lines and what is held take an item by its name as well', (t) => {
  const { service, ids } = withItems(t);
  service.apply('recipes/add', { output: 'brine pearl', yield: '1', minutes: '5', ingredients: [{ item: 'ORE', qty: '2' }] }, '');
  const [recipe] = service.craftsPage(new URLSearchParams()).rows;
  assert.equal(recipe.recipe, ids['Brine Pearl']);
  assert.deepEqual(recipe.ingredients.map((ing) => ing.item), ['ore']);

  service.apply('plan', { entries: [{ recipe: 'Brine Pearl', qty: '3' }] }, '');
  assert.deepEqual(service.overview().plan.entries.map((e) => [e.recipe, e.qty]), [[ids['Brine Pearl'], 3]]);
  // A line named by its name beside the same line by id is the same recipe twice.
  assert.match(refused(() => service.apply('plan', { entries: [{ recipe: 'Brine Pearl', qty: '1' }, { recipe: ids['Brine Pearl'], qty: '1' }] }, '')), /Brine Pearl appears twice in the plan\./);
  assert.match(refused(() => service.apply('plan', { entries: [{ recipe: 'Ore', qty: '1' }] }, '')), /^Plan line 1: unknown recipe "Ore"\.$/);

  service.apply('holdings', { holdings: { ' ore ': '4' } }, '');
  assert.equal(service.holdingsPage(new URLSearchParams()).rows.find((h) => h.item === 'ore').qty, 4);
  assert.match(refused(() => service.apply('holdings', { holdings: { 'Brine Pearls': '1' } }, '')), /^Unknown item "Brine Pearls"\.$/);
});

test('a name that reads as several items\' names is refused, naming them', () => {
  // The catalogue refuses such names; a restored workspace may still hold them.
  const items = itemMap({ items: [{ id: 'ore', name: 'Ore' }, { id: 'ore-2', name: 'ORE' }, { id: 'salt', name: 'Salt' }] });
  assert.deepEqual(findItemRef(items, 'salt'), { id: 'salt' });
  assert.deepEqual(findItemRef(items, 'ore'), { id: 'ore' }, 'an id is that item');
  assert.deepEqual(findItemRef(items, ' Ore '), { problem: '"Ore" names 2 items, Ore (ore) and ORE (ore-2): choose one from the suggestions' });
});
