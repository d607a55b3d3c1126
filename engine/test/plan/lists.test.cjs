'use strict';
// The Craft plan's shopping list and crafting steps, a page at a time:
// steps keep the order they must be made in across pages, rows that need
// nothing bought are left out unless asked for, a search filters both lists
// by name, and the plan's figures and the export stay whole.
const test = require('node:test');
const assert = require('node:assert/strict');
const { normaliseWorkspace } = require('../../lib/backups/json.cjs');
const { planTab, shoppingPage, stepsPage } = require('../../lib/plan/tab.cjs');
const exports_ = require('../../lib/exports/index.cjs');
const { forge } = require('../forge.cjs');

const params = (query) => new URLSearchParams(query);

// Every page of a list, first to last, with the page numbers and counts each answer gave.
function allPages(fetchPage, query) {
  const rows = [];
  const answers = [];
  for (let page = 1; ; page += 1) {
    const answer = fetchPage(params(`${query}${query ? '&' : ''}page=${page}`));
    answers.push(answer);
    rows.push(...answer.rows);
    if (page * answer.pageSize >= answer.total) return { rows, answers };
  }
}

// A chain of 130 parts, each made from one of the part before it and the first from ore, planned
// at its far end with intermediates crafted: 130 steps, more than a page. Names run against the
// crafting order, so a list sorted by name, or a page cut from the wrong order, shows.
const CHAIN = 130;
function chainWorkspace() {
  const part = (i) => `part-${i}`;
  const items = [{ id: 'ore', name: 'Ore', price: 1 }];
  const recipes = [];
  for (let i = 0; i < CHAIN; i += 1) {
    items.push({ id: part(i), name: `Part ${String((i * 37) % CHAIN).padStart(3, '0')}`, price: 5 });
    recipes.push({ output: part(i), yield: 1, minutes: 1, ingredients: [{ item: i ? part(i - 1) : 'ore', qty: 1 }] });
  }
  return normaliseWorkspace({
    version: 1,
    items,
    recipes,
    plan: { entries: [{ recipe: part(CHAIN - 1), qty: 2 }], craftIntermediates: true },
    holdings: [],
    transactions: [],
  });
}

test('crafting steps keep the order they must be made in across pages', () => {
  const live = { ws: chainWorkspace() };
  const { rows, answers } = allPages((p) => stepsPage(live, p), '');
  assert.deepEqual(answers.map((a) => [a.page, a.rows.length, a.total]), [[1, 100, CHAIN], [2, 30, CHAIN]]);
  assert.deepEqual(rows.map((r) => r.item), Array.from({ length: CHAIN }, (_, i) => `part-${i}`), 'page 2 goes on where page 1 ends');
  assert.deepEqual(rows.map((r) => r.step), Array.from({ length: CHAIN }, (_, i) => i + 1), 'each step is numbered by its place');

  const last = allPages((p) => stepsPage(live, p), 'dir=desc').rows;
  assert.deepEqual(last.map((r) => r.item), rows.map((r) => r.item).reverse(), 'desc: the last step first');

  // A search keeps the order and each step's number in the whole plan: "Part 00" is parts 0..9 by name,
  // which the chain makes in the order of their ids.
  const found = stepsPage(live, params('q=part 00')).rows;
  const expected = rows.filter((r) => r.name.startsWith('Part 00'));
  assert.equal(expected.length, 10);
  assert.deepEqual(found.map((r) => [r.item, r.step]), expected.map((r) => [r.item, r.step]));
  assert.ok(found.every((r, i) => i === 0 || r.step > found[i - 1].step));
});

test('the shopping list leaves out what needs nothing bought unless asked, and its figures stay whole', () => {
  // Two gears need 4 ingots and 2 coal; 50 coal are held, so coal needs nothing bought.
  const live = { ws: forge({ plan: [{ recipe: 'gear', qty: 2 }], holdings: [{ item: 'coal', qty: 50 }, { item: 'ingot', qty: 1 }] }) };
  const cases = [
    // [query, names shown, how many matching rows need nothing bought]
    ['', ['Ingot'], 1],
    ['show=all', ['Coal', 'Ingot'], 1],
    ['show=buy', ['Ingot'], 1],
    ['q=coal', [], 1],
    ['q=coal&show=all', ['Coal'], 1],
    ['q=ingot', ['Ingot'], 0],
    ['sort=toBuy&dir=desc&show=all', ['Ingot', 'Coal'], 1],
    ['sort=cost&dir=asc&show=all', ['Coal', 'Ingot'], 1],
  ];
  for (const [query, names, nothingToBuy] of cases) {
    const page = shoppingPage(live, params(query));
    assert.deepEqual(page.rows.map((r) => r.name), names, query);
    assert.equal(page.total, names.length, `${query}: total`);
    assert.equal(page.nothingToBuy, nothingToBuy, `${query}: nothingToBuy`);
  }
  const coal = shoppingPage(live, params('show=all&q=coal')).rows[0];
  assert.deepEqual([coal.needed, coal.held, coal.toBuy, coal.heldQty], [2, 2, 0, 50], 'a covered row, with all of its item held');

  assert.deepEqual(planTab(live).totals, { cost: 24, minutes: 20, toBuy: 1, nothingToBuy: 1, steps: 1 }, 'the whole plan, not a page of it');

  const csv = exports_.operations.exportCsv(live, 'shopping', { form: 'plain' }).body;
  assert.deepEqual(csv.trim().split('\r\n').slice(1), ['Coal,2,2,0,0.50,0.00', 'Ingot,4,1,3,8.00,24.00'], 'the export keeps every row, as before');
});

test('a search filters the shopping list and the steps alike, by the name as it reads', () => {
  // Anchors and charms, intermediates crafted: the list buys ore and coal; the steps make ingots,
  // a gear, the anchor, beads and charms.
  const live = { ws: forge({ plan: [{ recipe: 'anchor', qty: 1 }, { recipe: 'charm', qty: 3 }], craftIntermediates: true }) };
  const every = stepsPage(live, params('')).rows.map((r) => r.name);
  assert.deepEqual([...every].sort(), ['Anchor', 'Bead', 'Charm', 'Gear', 'Ingot']);
  const cases = [
    // [search, shopping list (by name), the steps it finds (shown in crafting order)]
    ['o', ['Coal', 'Ore'], ['Ingot', 'Anchor']],
    ['or', ['Ore'], ['Anchor']],
    ['AR', [], ['Gear', 'Charm']],
    ['  coal ', ['Coal'], []],
    ['ＧＥＡＲ', [], ['Gear']], // full-width letters read as plain ones
    ['bead', [], ['Bead']],
    ['zinc', [], []],
  ];
  for (const [q, shopping, steps] of cases) {
    assert.deepEqual(shoppingPage(live, new URLSearchParams({ q, show: 'all' })).rows.map((r) => r.name), shopping, `shopping list, "${q}"`);
    const found = stepsPage(live, new URLSearchParams({ q })).rows.map((r) => r.name);
    assert.deepEqual(found, every.filter((name) => steps.includes(name)), `steps, "${q}"`);
  }
});

test('the plan lists refuse paging and filters they do not offer', () => {
  const live = { ws: forge({ plan: [{ recipe: 'gear', qty: 1 }] }) };
  const cases = [
    [shoppingPage, 'show=everything', /Show "all" items or those to "buy", not "everything"/],
    [shoppingPage, 'sort=heldQty', /cannot be sorted by "heldQty"/],
    [shoppingPage, 'page=0', /page must be a whole number/],
    [shoppingPage, 'q=a&q=b', /"q" was given more than once/],
    [stepsPage, 'sort=name', /cannot be sorted by "name"/],
    [stepsPage, 'show=all', null], // not a filter of the steps: ignored, as other lists ignore what they do not read
    [stepsPage, 'dir=up', /direction must be asc or desc/],
    [stepsPage, `q=${'x'.repeat(81)}`, /longer than 80 characters/],
  ];
  for (const [fetchPage, query, message] of cases) {
    if (message) assert.throws(() => fetchPage(live, params(query)), (err) => err.status === 400 && message.test(err.message), query);
    else assert.equal(fetchPage(live, params(query)).total, 1, query);
  }
});
