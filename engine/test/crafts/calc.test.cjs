'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { normaliseWorkspace } = require('../../lib/backups/json.cjs');
const { setPricing } = require('../../lib/crafts/pricing.cjs');
const { profitability, craftsSummary, itemKinds, amountProblems } = require('../../lib/crafts/profit.cjs');
const { shoppingList } = require('../../lib/plan/shopping.cjs');
const { returns: returnsOf } = require('../../lib/returns/sums.cjs');

// The log in the order the database gives it: by date, then entry order.
function returns(ws) {
  const ordered = [...ws.transactions].sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : a.id - b.id));
  return returnsOf(ws, ordered);
}

// A small forge: ore and coal make ingots, ingots make gears, both make
// anchors; beads come ten to a craft and two of them make a charm.
function forge({ plan = [], craftIntermediates = false, holdings = [], transactions = [], prices = {} } = {}) {
  const price = (id, p) => ({ id, name: id[0].toUpperCase() + id.slice(1), price: prices[id] ?? p });
  return normaliseWorkspace({
    version: 1,
    items: [
      price('ore', 2),
      price('coal', 0.5),
      price('ingot', 8),
      price('gear', 30),
      price('anchor', 70),
      price('bead', 0.3),
      price('charm', 0.5),
      price('scrap', 0),
      price('dust', 0.1),
      price('glass', 0.5),
    ],
    recipes: [
      { output: 'ingot', yield: 1, minutes: 5, ingredients: [{ item: 'ore', qty: 3 }, { item: 'coal', qty: 1 }] },
      { output: 'gear', yield: 1, minutes: 10, ingredients: [{ item: 'ingot', qty: 2 }, { item: 'coal', qty: 1 }] },
      { output: 'anchor', yield: 1, minutes: 30, ingredients: [{ item: 'ingot', qty: 3 }, { item: 'gear', qty: 1 }] },
      { output: 'bead', yield: 10, minutes: 3, ingredients: [{ item: 'ore', qty: 1 }] },
      { output: 'charm', yield: 1, minutes: 2, ingredients: [{ item: 'bead', qty: 2 }] },
      { output: 'scrap', yield: 1, minutes: 1, ingredients: [{ item: 'coal', qty: 1 }] },
      { output: 'glass', yield: 1, minutes: 1, ingredients: [{ item: 'dust', qty: 3 }] },
    ],
    plan: { entries: plan, craftIntermediates },
    holdings,
    transactions: transactions.map((t, i) => ({ id: i + 1, fee: 0, ...t })),
  });
}

test('profitability of each recipe at current prices', () => {
  const rows = new Map(profitability(forge()).map((r) => [r.recipe, r]));
  const cases = [
    // recipe, ingredient cost, sale value, margin, margin % of sale, profit per hour
    ['ingot', 6.5, 8, 1.5, 18.75, 18],
    ['gear', 16.5, 30, 13.5, 45, 81],
    ['anchor', 54, 70, 16, 22.86, 32],
    ['bead', 2, 3, 1, 33.33, 20], // yield 10 at 0.30 each
    ['charm', 0.6, 0.5, -0.1, -20, -3],
    ['scrap', 0.5, 0, -0.5, null, -30], // nothing to sell: no percentage
    ['glass', 0.3, 0.5, 0.2, 40, 12], // 3 x 0.1 must not show as 0.30000000000000004
  ];
  for (const [recipe, cost, sale, margin, pct, perHour] of cases) {
    const row = rows.get(recipe);
    assert.deepEqual(
      [row.ingredientCost, row.saleValue, row.margin, row.marginPercent, row.profitPerHour],
      [cost, sale, margin, pct, perHour],
      recipe,
    );
  }
});

test('a market fee comes off the sale, and ingredients can be valued at the cheaper of buying and crafting', () => {
  const cases = [
    // fee %, valuation, recipe, ingredient cost, market fee, margin, profit per hour
    [0, 'buy', 'anchor', 54, 0, 16, 32], // the defaults give today's figures
    [10, 'buy', 'anchor', 54, 7, 9, 18],
    [10, 'craft', 'anchor', 33, 7, 30, 60], // ingots at 6.50 and a gear at 13.50 (its ingots crafted too)
    [0, 'craft', 'gear', 13.5, 0, 16.5, 99],
    [0, 'craft', 'ingot', 6.5, 0, 1.5, 18], // ore and coal have no recipe: bought either way
    [0, 'craft', 'charm', 0.4, 0, 0.1, 3], // beads come ten to a craft: 0.20 each
    [12.5, 'buy', 'bead', 2, 0.38, 0.63, 12.5], // 3 - 0.375 - 2: the fee is not rounded before the margin
    [100, 'buy', 'glass', 0.3, 0.5, -0.3, -18],
    [0, 'craft', 'scrap', 0.5, 0, -0.5, -30],
  ];
  for (const [fee, valuation, recipe, cost, marketFee, margin, perHour] of cases) {
    const ws = setPricing(forge(), { marketFeePercent: String(fee), ingredientValuation: valuation }).workspace;
    const row = profitability(ws).find((r) => r.recipe === recipe);
    assert.deepEqual([row.ingredientCost, row.marketFee, row.margin, row.profitPerHour], [cost, marketFee, margin, perHour], `${fee}% ${valuation} ${recipe}`);
  }
  const cheaper = setPricing(forge({ prices: { ingot: 6 } }), { ingredientValuation: 'craft' }).workspace;
  const anchor = profitability(cheaper).find((r) => r.recipe === 'anchor');
  assert.deepEqual(
    anchor.ingredients.map((ing) => [ing.item, ing.unitPrice, ing.source]),
    [['ingot', 6, 'buy'], ['gear', 12.5, 'craft']],
    'each ingredient says where its value came from',
  );
});

test('profit settings are checked whole and a field left out keeps its value', () => {
  const ws = setPricing(forge(), { marketFeePercent: '2.5' }).workspace;
  assert.deepEqual(ws.pricing, { marketFeePercent: 2.5, ingredientValuation: 'buy' });
  assert.deepEqual(setPricing(ws, { ingredientValuation: 'craft' }).workspace.pricing, { marketFeePercent: 2.5, ingredientValuation: 'craft' });
  assert.equal(setPricing(ws, { marketFeePercent: 2.5 }).workspace, ws, 'no change, no new workspace');
  const cases = [
    [{ marketFeePercent: '-1' }, /Market fee \(%\) cannot be negative/],
    [{ marketFeePercent: '100.01' }, /too large \(the limit is 100\)/],
    [{ marketFeePercent: '1.234' }, /at most 2 decimal places/],
    [{ marketFeePercent: 'ten' }, /must be a number/],
    [{ ingredientValuation: 'cheapest' }, /Ingredient valuation must be one of buy, craft/],
    [[], /Send the settings as/],
  ];
  for (const [input, reason] of cases) assert.throws(() => setPricing(ws, input), reason, JSON.stringify(input));
});

test('profitability is ordered by profit per hour, best first', () => {
  const order = profitability(forge()).map((r) => r.recipe);
  assert.deepEqual(order, ['gear', 'anchor', 'bead', 'ingot', 'glass', 'charm', 'scrap']);
});

test('the one-line crafts summary agrees with the rows it stands for', () => {
  const fromRows = (rows) => ({
    total: rows.length,
    profitable: rows.filter((r) => r.margin > 0).length,
    losing: rows.filter((r) => r.margin < 0).length,
    best: rows[0] ? { recipe: rows[0].recipe, name: rows[0].name, profitPerHour: rows[0].profitPerHour } : null,
  });
  const cases = [
    // name, prices, profit settings, what the summary must say
    ['today\'s prices', {}, {}, { profitable: 5, losing: 2, best: 'gear' }],
    ['valued at crafting cost, with a fee', {}, { marketFeePercent: '10', ingredientValuation: 'craft' }, { profitable: 6, losing: 1, best: 'gear' }],
    // 0.3 - 3 x 0.1 is a hair below zero: shown as 0.00, so neither profitable nor losing
    ['a margin that rounds to nothing', { glass: 0.3 }, {}, { profitable: 4, losing: 2, best: 'gear' }],
    // Scrap comes first in the recipes, Glass first by name: the rows put Glass first
    ['a tie for the best, broken by name', { gear: 10, anchor: 50, scrap: 1.5, glass: 1.3 }, {}, { profitable: 5, losing: 2, best: 'glass' }],
    ['every recipe losing', { ingot: 1, gear: 1, anchor: 1, bead: 0.1, charm: 0.1, glass: 0.1 }, {}, { profitable: 0, losing: 7, best: 'charm' }],
  ];
  for (const [name, prices, pricing, expected] of cases) {
    const ws = setPricing(forge({ prices }), pricing).workspace;
    const summary = craftsSummary(ws);
    assert.deepEqual(summary, fromRows(profitability(ws)), name);
    assert.deepEqual([summary.profitable, summary.losing, summary.best.recipe], [expected.profitable, expected.losing, expected.best], name);
  }
  assert.deepEqual(craftsSummary({ ...forge(), recipes: [] }), { total: 0, profitable: 0, losing: 0, best: null }, 'no recipes, no best');
});

test('item kinds follow the recipes', () => {
  const kinds = itemKinds(forge());
  assert.equal(kinds.get('ore'), 'raw');
  assert.equal(kinds.get('ingot'), 'intermediate');
  assert.equal(kinds.get('anchor'), 'product');
});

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
  assert.equal(list.crafts[0].item, 'anchor', 'planned recipes come first');
});

test('returns per item with the average cost method', async (t) => {
  const cases = [
    {
      name: 'a partial sale',
      txns: [
        { date: '2025-01-01', side: 'buy', item: 'ore', qty: 10, unitPrice: 2 },
        { date: '2025-01-02', side: 'sell', item: 'ore', qty: 4, unitPrice: 3 },
      ],
      expect: { proceeds: 12, costOfSold: 8, realised: 4, roiPercent: 50, held: 6, heldCost: 12 },
    },
    {
      name: 'a buy fee adds to cost, a sale fee comes off proceeds',
      txns: [
        { date: '2025-01-01', side: 'buy', item: 'ore', qty: 10, unitPrice: 2, fee: 1 },
        { date: '2025-01-02', side: 'sell', item: 'ore', qty: 10, unitPrice: 3, fee: 2 },
      ],
      expect: { spent: 21, proceeds: 28, costOfSold: 21, realised: 7, roiPercent: 33.33, held: 0, heldCost: 0 },
    },
    {
      name: 'buys at different prices are averaged',
      txns: [
        { date: '2025-01-01', side: 'buy', item: 'ore', qty: 2, unitPrice: 10 },
        { date: '2025-01-02', side: 'buy', item: 'ore', qty: 2, unitPrice: 20 },
        { date: '2025-01-03', side: 'sell', item: 'ore', qty: 2, unitPrice: 18 },
      ],
      expect: { proceeds: 36, costOfSold: 30, realised: 6, roiPercent: 20, held: 2, heldCost: 30, averageCost: 15 },
    },
    {
      name: 'trades count in date order, not the order they were entered',
      txns: [
        { date: '2025-01-05', side: 'sell', item: 'ore', qty: 2, unitPrice: 18 },
        { date: '2025-01-02', side: 'buy', item: 'ore', qty: 2, unitPrice: 20 },
        { date: '2025-01-01', side: 'buy', item: 'ore', qty: 2, unitPrice: 10 },
      ],
      expect: { costOfSold: 30, realised: 6, uncoveredSold: 0 },
    },
    {
      name: 'stock sold out and bought again starts a fresh average',
      txns: [
        { date: '2025-01-01', side: 'buy', item: 'ore', qty: 2, unitPrice: 10 },
        { date: '2025-01-02', side: 'sell', item: 'ore', qty: 2, unitPrice: 12 },
        { date: '2025-01-03', side: 'buy', item: 'ore', qty: 1, unitPrice: 20 },
        { date: '2025-01-04', side: 'sell', item: 'ore', qty: 1, unitPrice: 25 },
      ],
      expect: { proceeds: 49, costOfSold: 40, realised: 9, held: 0 },
    },
    {
      name: 'selling more than was bought leaves the extra units at zero cost and says so',
      txns: [
        { date: '2025-01-01', side: 'buy', item: 'ore', qty: 1, unitPrice: 10 },
        { date: '2025-01-02', side: 'sell', item: 'ore', qty: 3, unitPrice: 12 },
      ],
      expect: { proceeds: 36, costOfSold: 10, realised: 26, held: 0, uncoveredSold: 2 },
    },
    {
      name: 'a sale with no purchase has no ROI',
      txns: [{ date: '2025-01-01', side: 'sell', item: 'ore', qty: 1, unitPrice: 5 }],
      expect: { costOfSold: 0, realised: 5, roiPercent: null, uncoveredSold: 1 },
    },
    {
      name: 'cents do not drift',
      txns: [
        { date: '2025-01-01', side: 'buy', item: 'ore', qty: 3, unitPrice: 0.1 },
        { date: '2025-01-02', side: 'sell', item: 'ore', qty: 3, unitPrice: 0.2 },
      ],
      expect: { spent: 0.3, proceeds: 0.6, realised: 0.3, roiPercent: 100 },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const [row] = returns(forge({ transactions: c.txns })).rows;
      for (const [field, value] of Object.entries(c.expect)) assert.equal(row[field], value, field);
    });
  }
});

test('returns totals add up across items', () => {
  const r = returns(
    forge({
      transactions: [
        { date: '2025-01-01', side: 'buy', item: 'ore', qty: 10, unitPrice: 2 },
        { date: '2025-01-02', side: 'sell', item: 'ore', qty: 10, unitPrice: 3 },
        { date: '2025-01-01', side: 'buy', item: 'gear', qty: 1, unitPrice: 30 },
        { date: '2025-01-03', side: 'sell', item: 'gear', qty: 1, unitPrice: 25 },
      ],
    }),
  );
  assert.deepEqual(
    r.rows.map((row) => [row.item, row.realised]),
    [
      ['gear', -5],
      ['ore', 10],
    ],
  );
  assert.equal(r.totals.realised, 5);
  assert.equal(r.totals.costOfSold, 50);
  assert.equal(r.totals.roiPercent, 10);
});

test('amounts that would leave the exact range are reported, naming the recipe or item', async (t) => {
  // A chain of ten recipes, each needing 1,000 of the one before.
  const chain = (qty, price, { intermediates = true, planQty = 1 } = {}) => {
    const items = Array.from({ length: 11 }, (_, i) => ({ id: `c${i}`, name: `Stage ${i}`, price: i === 0 ? price : 1 }));
    const recipes = items.slice(1).map((item, i) => ({
      output: item.id,
      yield: 1,
      minutes: 1,
      ingredients: [{ item: `c${i}`, qty }],
    }));
    return normaliseWorkspace({
      version: 1,
      items,
      recipes,
      plan: { entries: [{ recipe: 'c10', qty: planQty }], craftIntermediates: intermediates },
      holdings: [],
      transactions: [],
    });
  };
  const cases = [
    ['a shallow plan at ordinary prices', chain(2, 5), []],
    [
      'a deep chain of large quantities',
      chain(1000, 1),
      [/^Craft plan: Stage 0 would need 1(,000){10} units/, /^Craft plan: Stage 1 would take 1(,000){9} crafts/],
    ],
    ['a deep chain bought, not crafted: only the recipe cost counts', chain(1000, 1, { intermediates: false }), []],
    [
      'one recipe over the ceiling through its price',
      chain(1_000_000, 1_000_000_000, { intermediates: false }),
      [/^Recipe for Stage 1: its amounts would reach [\d,]+, above the limit of 1,000,000,000,000\.$/],
    ],
  ];
  for (const [name, ws, expected] of cases) {
    await t.test(name, () => {
      const problems = amountProblems(ws);
      if (expected.length === 0) assert.deepEqual(problems, []);
      expected.forEach((pattern, i) => assert.match(problems[i], pattern));
      for (const problem of problems) assert.doesNotMatch(problem, /e\+|Infinity|NaN/, 'no exponent or non-number in a message');
    });
  }
});
