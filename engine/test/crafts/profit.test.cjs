'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { normaliseWorkspace } = require('../../lib/backups/json.cjs');
const { setPricing } = require('../../lib/crafts/pricing.cjs');
const { profitability, craftsSummary, itemKinds, amountProblems } = require('../../lib/crafts/profit.cjs');
const { forge } = require('../forge.cjs');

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
    [12.5, 'buy', 'bead', 2, 0.38, 0.62, 12.4], // 0.375 rounds to 0.38 before the margin, so 3 - 0.38 - 2 adds up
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

test('every row adds up as shown: sale - fee - cost = margin, ingredients to the cost', () => {
  // Products over a grid of sale prices, ingredient prices, quantities and yields; every product
  // also takes two of an intermediate that comes three to a craft (a unit cost that is a ratio).
  const salePrices = [0.01, 0.07, 0.99, 1.23, 4.27, 42.7, 99.99, 1234.56];
  const rawPrices = [0, 0.03, 1.11, 17.77];
  const items = [...rawPrices.map((price, r) => ({ id: `raw-${r}`, name: `Raw ${r}`, price })), { id: 'mid', name: 'Mid', price: 50 }];
  const recipes = [{ output: 'mid', yield: 3, minutes: 1, ingredients: [{ item: 'raw-1', qty: 1 }, { item: 'raw-2', qty: 2 }] }];
  for (const [s, price] of salePrices.entries()) {
    for (const r of rawPrices.keys()) {
      for (const qty of [1, 3, 7]) {
        for (const yieldQty of [1, 3]) {
          const id = `p-${s}-${r}-${qty}-${yieldQty}`;
          items.push({ id, name: id, price });
          recipes.push({ output: id, yield: yieldQty, minutes: 7, ingredients: [{ item: `raw-${r}`, qty }, { item: 'mid', qty: 2 }] });
        }
      }
    }
  }
  const base = normaliseWorkspace({ version: 1, items, recipes, plan: { entries: [] }, holdings: [], transactions: [] });
  const c = (amount) => Math.round(amount * 100);
  let rows = 0;
  for (const fee of ['0', '0.5', '2.5', '5', '7.25', '12.5', '33.33', '99.99']) {
    for (const valuation of ['buy', 'craft']) {
      for (const row of profitability(setPricing(base, { marketFeePercent: fee, ingredientValuation: valuation }).workspace)) {
        const where = `${row.recipe} at ${fee} %, ${valuation}`;
        assert.equal(c(row.saleValue) - c(row.marketFee) - c(row.ingredientCost), c(row.margin), where);
        assert.equal(row.ingredients.reduce((sum, ing) => sum + c(ing.cost), 0), c(row.ingredientCost), where);
        for (const ing of row.ingredients) assert.equal(c(ing.cost), ing.qty * c(ing.unitPrice), `${where}: ${ing.item}`);
        rows += 1;
      }
    }
  }
  assert.equal(rows, 16 * recipes.length);
  const row = profitability(setPricing(base, { marketFeePercent: '5' }).workspace).find((r) => r.recipe === 'p-5-0-1-1');
  assert.equal(row.marketFee, 2.14, 'a 5 % fee of 42.70 is 2.135: half away from zero');
});
