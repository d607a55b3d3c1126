'use strict';
// Crafts in the log: a buy, craft and sell chain worked out by hand, against what the service keeps
// and shows, however the log was changed to get there.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startedService, returnsFromLog, byItem, ledgerAgainstLog } = require('../started-service.cjs');
const { forgeDocument } = require('../forge.cjs');

// The forge (forge.cjs) as the workspace: ore and coal make ingots (3 + 1), two ingots and a coal
// make a gear. Nothing traded yet.
function forgeService(t) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tessarine-crafts-'));
  fs.mkdirSync(path.join(folder, 'state'));
  fs.writeFileSync(path.join(folder, 'state', 'workspace.json'), JSON.stringify(forgeDocument()));
  const service = startedService(t, 'crafts', folder);
  service.returns(); // the sums kept up change by change, as once the Returns tab was shown
  return service;
}

const buy = (date, item, qty, unitPrice, fee = '0') => ['transactions/add', { date, side: 'buy', item, qty: String(qty), unitPrice, fee }];
const sell = (date, item, qty, unitPrice, fee = '0') => ['transactions/add', { date, side: 'sell', item, qty: String(qty), unitPrice, fee }];
const craft = (date, item, times, fee = '0') => ['transactions/add', { date, side: 'craft', item, qty: String(times), fee }];

// The chain worked by hand:
//   buy 9 ore at 2 (18) and 4 coal at 0.50 (2)
//   craft 3 ingots, fee 0.30: 9 ore (18) and 3 of 4 coal (1.50) -> 3 ingots at 19.80 (6.60 each)
//   craft 1 gear: 2 of 3 ingots (13.20) and the last coal (0.50) -> 1 gear at 13.70
//   sell the gear at 30, fee 1: 29 against 13.70, realised 15.30
//   sell the last ingot at 10: 10 against 6.60, realised 3.40
// Totals: spent 20 and 0.30 of craft fees, proceeds 39, cost of sold 20.30, realised 18.70
// (92.12 % of its cost); nothing is left held, so nothing of the cost is either.
const CHAIN = [
  buy('2025-01-01', 'ore', 9, '2'),
  buy('2025-01-01', 'coal', 4, '0.50'),
  craft('2025-01-02', 'ingot', 3, '0.30'),
  craft('2025-01-03', 'gear', 1),
  sell('2025-01-04', 'gear', 1, '30', '1'),
  sell('2025-01-05', 'ingot', 1, '10'),
];

const row = (service, item) => service.returns().rows.find((r) => r.item === item);
const held = (service, item) => service.ws.holdings.find((h) => h.item === item)?.qty ?? 0;
const fields = (r, expected) => Object.fromEntries(Object.keys(expected).map((key) => [key, r[key]]));

test('a buy, craft and sell chain comes to what a hand working gives', async (t) => {
  const cases = [
    {
      name: 'two levels of intermediates, recorded in order',
      steps: CHAIN,
      rows: {
        gear: { made: 1, craftCost: 13.7, sold: 1, proceeds: 29, costOfSold: 13.7, realised: 15.3, held: 0 },
        ingot: { made: 3, craftCost: 19.8, used: 2, usedCost: 13.2, sold: 1, costOfSold: 6.6, realised: 3.4, held: 0 },
        ore: { bought: 9, spent: 18, used: 9, usedCost: 18, held: 0, heldCost: 0 },
        coal: { bought: 4, spent: 2, used: 4, usedCost: 2, held: 0 },
      },
      totals: { spent: 20, craftFees: 0.3, proceeds: 39, costOfSold: 20.3, realised: 18.7, roiPercent: 92.12, heldCost: 0, uncoveredSold: 0 },
      holdings: { ore: 0, coal: 0, ingot: 0, gear: 0 },
    },
    {
      // 3 more ore at 1, dated before the crafts: the first craft takes 9 of 12 ore costing 21
      // (15.75), so 3 ingots at 17.55; the gear takes 11.70 of it and 0.50 of coal (12.20);
      // the ingot sold takes the last 5.85. Three ore are left, at 5.25.
      name: 'a buy back-dated before the crafts passes its cost on through both levels',
      steps: [...CHAIN, buy('2024-12-31', 'ore', 3, '1')],
      rows: {
        gear: { craftCost: 12.2, costOfSold: 12.2, realised: 16.8 },
        ingot: { craftCost: 17.55, usedCost: 11.7, costOfSold: 5.85, realised: 4.15 },
        ore: { usedCost: 15.75, held: 3, heldCost: 5.25 },
      },
      totals: { spent: 23, costOfSold: 18.05, realised: 20.95, heldCost: 5.25 },
      holdings: { ore: 3 },
    },
    {
      // Only 3 ore and no coal: the craft of two ingots takes 3 ore at 6 and 3 more ore and 2 coal
      // that were not held, at nothing; 2 ingots at 6, sold at 5 each.
      name: 'an input that is not held is consumed at zero cost and counted short',
      steps: [buy('2025-01-01', 'ore', 3, '2'), craft('2025-01-02', 'ingot', 2), sell('2025-01-03', 'ingot', 2, '5')],
      rows: {
        ingot: { made: 2, craftCost: 6, madeShort: 5, proceeds: 10, costOfSold: 6, realised: 4, uncoveredSold: 0 },
        ore: { used: 6, usedCost: 6, usedShort: 3 },
        coal: { used: 2, usedCost: 0, usedShort: 2 },
      },
      totals: { costOfSold: 6, realised: 4, madeShort: 5 },
      holdings: { ore: 0, coal: 0, ingot: 0 },
      craftRow: { made: 2, cost: 6, short: 5 },
    },
    {
      // The first craft made 2 ingots instead of 3: 6 ore (12) and 2 coal (1) and the fee, 13.30;
      // the gear takes both (13.30) and a coal (0.50), 13.80. The ingot sold after has no cost.
      name: 'a craft edited to fewer times',
      steps: [...CHAIN, ['edit', { index: 2, times: 2 }]],
      rows: {
        gear: { craftCost: 13.8, realised: 15.2 },
        ingot: { made: 2, craftCost: 13.3, costOfSold: 0, realised: 0, uncoveredSold: 1, uncoveredProceeds: 10 },
        ore: { held: 3, heldCost: 6 },
      },
      totals: { costOfSold: 13.8, realised: 15.2, uncoveredSold: 1, uncoveredProceeds: 10 },
      holdings: { ore: 3, coal: 1, ingot: 0 },
    },
    {
      name: 'a craft edited, then undone, is as before',
      steps: [...CHAIN, ['edit', { index: 2, times: 2 }], ['undo']],
      rows: { gear: { craftCost: 13.7, realised: 15.3 }, ingot: { made: 3, craftCost: 19.8, realised: 3.4 } },
      totals: { spent: 20, costOfSold: 20.3, realised: 18.7 },
      holdings: { ore: 0, coal: 0 },
    },
    {
      // Without the gear's craft, its sale has no cost: left out of the totals and said.
      name: 'a craft deleted leaves its output\'s sale uncovered',
      steps: [...CHAIN, ['remove', { index: 3 }]],
      rows: { gear: { made: 0, costOfSold: 0, realised: 0, uncoveredSold: 1 }, ingot: { used: 0, costOfSold: 6.6, held: 2 } },
      totals: { uncoveredSold: 1, uncoveredProceeds: 29, realised: 3.4, heldCost: 13.2 + 0.5 },
      holdings: { ingot: 2, coal: 1, gear: 0 },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, (tt) => {
      const service = forgeService(tt);
      const ids = [];
      for (const [what, input] of c.steps) {
        if (what === 'undo') service.undo('');
        else if (what === 'edit') {
          const id = ids[input.index];
          const [, old] = c.steps[input.index];
          service.apply('transactions/edit', { ...old, id, qty: String(input.times) }, '');
        } else if (what === 'remove') service.apply('transactions/remove', { id: ids[input.index] }, '');
        else ids.push(service.apply(what, input, '').id);
      }
      for (const [item, expected] of Object.entries(c.rows)) {
        const r = row(service, item) || { made: 0, used: 0 };
        assert.deepEqual(fields(r, expected), expected, item);
      }
      const { totals } = service.returns();
      assert.deepEqual(fields(totals, c.totals), c.totals, 'totals');
      for (const [item, qty] of Object.entries(c.holdings)) assert.equal(held(service, item), qty, `${item} held`);
      if (c.craftRow) {
        const [shown] = service.transactionsPage(new URLSearchParams('side=craft')).rows;
        assert.deepEqual(fields(shown, c.craftRow), c.craftRow, 'the craft as the log shows it');
      }
      // Kept change by change, the sums, days and craft costs are what the whole log gives.
      const { kept, fromLog } = ledgerAgainstLog(service);
      assert.deepEqual(kept, fromLog);
      assert.deepEqual(byItem(service.returns()).rows, returnsFromLog(service).rows);
    });
  }
});

test('a craft is refused where it cannot be one, and nothing is written', async (t) => {
  const cases = [
    ['an item with no recipe', craft('2025-01-02', 'ore', 1), /Ore has no recipe/],
    ['no times', craft('2025-01-02', 'ingot', 0), /quantity/i],
    ['an unknown item', craft('2025-01-02', 'nothing', 1), /Unknown item/],
  ];
  for (const [name, [what, input], reason] of cases) {
    await t.test(name, (tt) => {
      const service = forgeService(tt);
      const before = service.txnTotal;
      assert.throws(() => service.apply(what, input, ''), reason);
      assert.equal(service.txnTotal, before);
    });
  }
});

test('a craft keeps the recipe it was recorded with when the recipe changes later', (t) => {
  const service = forgeService(t);
  for (const [what, input] of CHAIN.slice(0, 3)) service.apply(what, input, '');
  const ingot = service.ws.recipes.find((r) => r.output === 'ingot');
  service.apply('recipes/edit', { ...ingot, ingredients: [{ item: 'ore', qty: 1 }] }, '');
  const [shown] = service.transactionsPage(new URLSearchParams('side=craft')).rows;
  assert.deepEqual(shown.inputs.map((i) => [i.item, i.qty]), [['coal', 3], ['ore', 9]]);
  assert.equal(row(service, 'ingot').craftCost, 19.8);
});

test('crafts come back whole from a database backup and from a JSON one', async (t) => {
  // [how the backup is kept]
  const cases = [
    ['a database backup', (service) => service.store.snapshot()],
    ['a JSON backup', (service) => service.store.backup(service.ws, service.db.transactionsByDate())],
  ];
  for (const [name, keep] of cases) {
    await t.test(name, (tt) => {
      const service = forgeService(tt);
      for (const [what, input] of CHAIN) service.apply(what, input, '');
      const before = { log: service.transactionsPage(new URLSearchParams('side=craft')).rows, returns: byItem(service.returns()), held: service.ws.holdings };
      const kept = keep(service);
      service.apply('transactions/remove', { id: before.log[0].id }, '');
      service.restore({ name: kept }, '');
      assert.deepEqual(service.ws.holdings, before.held, 'what is held');
      assert.deepEqual(byItem(service.returns()), before.returns, 'the returns');
      assert.deepEqual(service.transactionsPage(new URLSearchParams('side=craft')).rows, before.log, 'the crafts as the log shows them');
      const { kept: keptSums, fromLog } = ledgerAgainstLog(service);
      assert.deepEqual(keptSums, fromLog);
    });
  }
});

test('what is held has one cost, and what was set by hand shows once, as a correction', async (t) => {
  // 9 ore bought at 2: [held set by hand, the cost of what is held, the correction]
  const cases = [
    ['as the trades left it', null, 18, null],
    ['fewer set by hand', '4', 8, -10],
    ['more set by hand than were bought: the extra units have no cost', '12', 18, null],
    ['none', '0', 0, -18],
  ];
  for (const [name, set, heldCost, correction] of cases) {
    await t.test(name, (tt) => {
      const service = forgeService(tt);
      service.apply(...buy('2025-01-01', 'ore', 9, '2'));
      if (set !== null) service.apply('holdings', { holdings: { ore: set } }, '');
      const { totals } = service.returnsPage(new URLSearchParams());
      assert.deepEqual([totals.heldCost, totals.heldCostByTrades, totals.heldCostCorrection], [heldCost, 18, correction]);
      assert.equal(service.heldStockPage(new URLSearchParams()).totals.costBasis, heldCost, 'the same figure beside what is held');
    });
  }
});

test('undoing an import whose items a craft consumed after it works their costs out again', async (t) => {
  // The craft of ingots on 2025-02-01 took ore and coal from what the import (dated before it) bought.
  for (const [name, rows, later] of [['a few trades', 40, false], ['thousands, taken out a range at a time', 6000, true]]) {
    await t.test(name, (tt) => {
      const service = forgeService(tt);
      service.apply(...buy('2025-01-01', 'ore', 30, '3'));
      service.apply(...buy('2025-01-01', 'coal', 10, '1'));
      service.apply(...craft('2025-02-01', 'ingot', 5));
      service.apply(...sell('2025-02-02', 'ingot', 2, '20'));
      const before = ledgerAgainstLog(service).kept;
      const lines = Array.from({ length: rows }, (_, i) => `2025-01-${String(2 + (i % 20)).padStart(2, '0')},buy,${i % 2 ? 'Ore' : 'Coal'},${1 + (i % 3)},${1 + (i % 4)}.25,0`);
      service.importRows({ text: ['Date,Type,Item,Quantity,Unit price,Fee', ...lines].join('\n') }, '');
      assert.notDeepEqual(ledgerAgainstLog(service).kept.crafts, before.crafts, 'the import changed what the craft cost');
      service.undo('', { later });
      const { kept, fromLog } = ledgerAgainstLog(service);
      assert.deepEqual(kept, fromLog);
      assert.deepEqual(kept, before);
    });
  }
});

test('the craft plan is recorded as crafted, every step in order or one, and undone in one go', async (t) => {
  // Two gears planned, intermediates crafted: 4 ingots first (12 ore, 4 coal), then 2 gears (4 ingots, 2 coal).
  const cases = [
    ['every step', {}, [['ingot', 4, 4], ['gear', 2, 2]]],
    ['one step', { item: 'ingot' }, [['ingot', 4, 4]]],
  ];
  for (const [name, which, expected] of cases) {
    await t.test(name, (tt) => {
      const service = forgeService(tt);
      service.apply(...buy('2025-01-01', 'ore', 12, '2'));
      service.apply(...buy('2025-01-01', 'coal', 6, '1'));
      service.apply('plan', { entries: [{ recipe: 'gear', qty: 2 }], craftIntermediates: true }, '');
      const before = ledgerAgainstLog(service).kept;
      const answer = service.apply('plan/crafted', { date: '2025-01-05', ...which }, '');
      const crafts = service.transactionsPage(new URLSearchParams('side=craft&sort=date&dir=asc')).rows;
      assert.deepEqual(crafts.map((c) => [c.item, c.qty, c.made]), expected);
      assert.deepEqual(answer.ids, crafts.map((c) => c.id).sort((a, b) => a - b), 'in the order they must be made');
      if (expected.length === 2) {
        // 12 ore (24) and 4 coal (4) make 4 ingots at 28; the gears take all of them and 2 coal (2).
        assert.deepEqual([row(service, 'gear').craftCost, held(service, 'gear'), held(service, 'ingot')], [30, 2, 0]);
      }
      service.undo('');
      assert.equal(service.transactionsPage(new URLSearchParams('side=craft')).total, 0);
      assert.deepEqual(ledgerAgainstLog(service).kept, before);
    });
  }
  const service = forgeService(t);
  assert.throws(() => service.apply('plan/crafted', { date: '2025-01-05' }, ''), /no steps to record/);
  service.apply('plan', { entries: [{ recipe: 'gear', qty: 1 }], craftIntermediates: false }, '');
  assert.throws(() => service.apply('plan/crafted', { date: '2025-01-05', item: 'ingot' }, ''), /"ingot" is not a step of the craft plan/);
  assert.throws(() => service.apply('plan/crafted', { date: 'soon' }, ''), /Date/);
});
