'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const ws = {
  ...require('../../lib/catalogue/items.cjs'),
  ...require('../../lib/crafts/recipes.cjs'),
  ...require('../../lib/crafts/pricing.cjs'),
  ...require('../../lib/plan/changes.cjs'),
  ...require('../../lib/log/trade.cjs'),
  ...require('../../lib/backups/json.cjs'),
  ...require('../../lib/rules/document.cjs'),
};
const { ValidationError } = require('../../lib/rules/validate.cjs');
const { sampleWorkspace } = require('../../lib/backups/sample.cjs');

function small() {
  return ws.normaliseWorkspace({
    version: 1,
    items: [
      { id: 'ore', name: 'Ore', price: 2 },
      { id: 'ingot', name: 'Ingot', price: 8 },
      { id: 'gear', name: 'Gear', price: 30 },
    ],
    recipes: [
      { output: 'ingot', yield: 1, minutes: 5, ingredients: [{ item: 'ore', qty: 3 }] },
      { output: 'gear', yield: 1, minutes: 10, ingredients: [{ item: 'ingot', qty: 2 }] },
    ],
    plan: { entries: [{ recipe: 'gear', qty: 1 }], craftIntermediates: false },
    holdings: [],
    transactions: [{ id: 1, date: '2025-01-01', side: 'buy', item: 'ore', qty: 5, unitPrice: 2, fee: 0 }],
    nextTransactionId: 2,
  });
}

// What the service tells a change about the log (which lives in the database).
function logOf(base) {
  return { transactionCount: (item) => base.transactions.filter((t) => t.item === item).length };
}

// Runs a change that must be refused; returns the messages.
function refused(change, input, base = small()) {
  const before = structuredClone(base);
  let error;
  try {
    change(base, input, logOf(base));
  } catch (err) {
    error = err;
  }
  assert.ok(error instanceof ValidationError, `expected a ValidationError for ${JSON.stringify(input)}`);
  assert.deepEqual(base, before, 'a refused change must not touch the workspace');
  return error.messages;
}

test('the sample catalogue is valid and of the intended size', () => {
  const sample = sampleWorkspace();
  assert.ok(sample.items.length >= 15 && sample.items.length <= 25);
  assert.ok(sample.recipes.length >= 8 && sample.recipes.length <= 12);
  const outputs = new Set(sample.recipes.map((r) => r.output));
  assert.ok(
    sample.recipes.some((r) => r.ingredients.some((ing) => outputs.has(ing.item))),
    'some recipes use crafted intermediates',
  );
});

test('price validation', async (t) => {
  const cases = [
    [-1, /Price of Ore cannot be negative/],
    ['-0.5', /cannot be negative/],
    ['abc', /Price of Ore must be a number, not "abc"/],
    ['NaN', /must be a number/],
    ['Infinity', /must be a number/],
    [Infinity, /finite/],
    [Number.NaN, /finite/],
    ['1e5', /must be a number/],
    ['1,50', /must be a number/],
    [true, /must be a number/],
    ['', /is required/],
    [null, /is required/],
    [1e12, /too large \(the limit is 1,000,000,000\)/],
    [1.234, /at most 2 decimal places/],
  ];
  for (const [value, message] of cases) {
    await t.test(`refuses ${typeof value === 'string' ? JSON.stringify(value) : String(value)}`, () => {
      const messages = refused(ws.setPrices, { prices: { ore: value } });
      assert.match(messages.join(' '), message);
    });
  }
  await t.test('accepts numbers and plain decimal text', () => {
    const { workspace } = ws.setPrices(small(), { prices: { ore: ' 2.50 ', ingot: 0, gear: 1000000000 } });
    assert.deepEqual(
      workspace.items.map((i) => i.price),
      [2.5, 0, 1e9],
    );
  });
});

test('a batch of prices is applied whole or not at all', () => {
  const messages = refused(ws.setPrices, { prices: { ore: 3, ingot: 'x', mystery: 4 } });
  assert.equal(messages.length, 2, 'every problem is reported at once');
  assert.match(messages.join(' '), /Price of Ingot must be a number/);
  assert.match(messages.join(' '), /Unknown item "mystery"/);
});

test('object keys from input cannot reach the prototype', () => {
  const input = JSON.parse('{"prices": {"__proto__": 5}}');
  const messages = refused(ws.setPrices, input);
  assert.match(messages[0], /Unknown item "__proto__"/);
  assert.equal({}.price, undefined);
});

test('transaction validation', async (t) => {
  const good = { date: '2025-02-01', side: 'sell', item: 'gear', qty: '2', unitPrice: '31.5', fee: '' };
  const cases = [
    [{ date: '2025-02-30' }, /Date "2025-02-30" is not a real calendar date/],
    [{ date: '01/02/2025' }, /Date must be a date written as YYYY-MM-DD/],
    [{ date: '' }, /Date is required/],
    [{ side: 'gift' }, /Type must be one of buy, sell/],
    [{ item: 'unobtainium' }, /Unknown item "unobtainium"/],
    [{ item: '' }, /Choose an item/],
    [{ qty: '1.5' }, /Quantity must be a whole number/],
    [{ qty: 0 }, /Quantity must be greater than zero/],
    [{ qty: 5_000_000 }, /Quantity is too large/],
    [{ unitPrice: '-3' }, /Unit price cannot be negative/],
    [{ fee: 'lots' }, /Fee must be a number/],
  ];
  for (const [patch, message] of cases) {
    await t.test(JSON.stringify(patch), () => {
      const messages = refused(ws.readNewTransaction, { ...good, ...patch });
      assert.equal(messages.length, 1, messages.join(' | '));
      assert.match(messages[0], message);
    });
  }
  await t.test('a valid trade is read with plain numbers and a zero fee', () => {
    assert.deepEqual(ws.readNewTransaction(small(), good), {
      date: '2025-02-01',
      side: 'sell',
      item: 'gear',
      qty: 2,
      unitPrice: 31.5,
      fee: 0,
    });
  });
});

test('recipe validation', async (t) => {
  const cases = [
    [{ output: 'ore', yield: 1, minutes: 2, ingredients: [{ item: 'gear', qty: 1 }] }, /one of them is itself made from it/],
    [{ output: 'ore', yield: 1, minutes: 2, ingredients: [{ item: 'ore', qty: 1 }] }, /cannot use Ore as its own ingredient/],
    [{ output: 'gear', yield: 1, minutes: 2, ingredients: [{ item: 'ore', qty: 1 }] }, /already a recipe for Gear/],
    [{ output: 'ore', yield: 1, minutes: 2, ingredients: [] }, /needs at least one ingredient/],
    [{ output: 'ore', yield: 1, minutes: 0, ingredients: [{ item: 'ingot', qty: 1 }] }, /crafting time \(minutes\) must be greater than zero/],
    [{ output: 'ore', yield: 0.5, minutes: 1, ingredients: [{ item: 'ingot', qty: 1 }] }, /yield must be a whole number/],
    [
      { output: 'ore', yield: 1, minutes: 1, ingredients: [{ item: 'ingot', qty: 1 }, { item: 'ingot', qty: 2 }] },
      /lists Ingot twice/,
    ],
    [{ yield: 1, minutes: 1, ingredients: [{ item: 'ingot', qty: 1 }] }, /choose the item it makes/],
  ];
  for (const [input, message] of cases) {
    await t.test(String(message), () => {
      assert.match(refused(ws.addRecipe, input).join(' '), message);
    });
  }
});

test('loading refuses recipes that go round in a circle', () => {
  const data = small();
  data.recipes.push({ output: 'ore', yield: 1, minutes: 1, ingredients: [{ item: 'gear', qty: 1 }] });
  assert.throws(() => ws.normaliseWorkspace(data), /go round in a circle/);
});

test('items in use cannot be removed; unused ones take their holdings along', () => {
  assert.match(refused(ws.removeItem, { id: 'ore' }).join(' '), /Ore is still used by 1 recipe and 1 transaction/);
  let next = ws.addItem(small(), { name: 'Pebble', price: '0.25' }).workspace;
  next = ws.setHoldings(next, { holdings: { pebble: 4 } }).workspace;
  next = ws.removeItem(next, { id: 'pebble' }, logOf(next)).workspace;
  assert.equal(next.items.some((i) => i.id === 'pebble'), false);
  assert.deepEqual(next.holdings, []);
});

test('new items get a unique, URL-safe id and names must be unique', () => {
  let w = small();
  w = ws.addItem(w, { name: 'Crème Brûlée', price: 1 }).workspace;
  w = ws.addItem(w, { name: 'Creme  Brulee!', price: 1 }).workspace;
  assert.deepEqual(
    w.items.slice(-2).map((i) => [i.id, i.name]),
    [
      ['creme-brulee', 'Crème Brûlée'],
      ['creme-brulee-2', 'Creme Brulee!'],
    ],
  );
  assert.match(refused(ws.addItem, { name: 'ORE', price: 1 }).join(' '), /already an item called ORE/);
  assert.match(refused(ws.addItem, { name: 'x'.repeat(81), price: 1 }).join(' '), /too long/);
  assert.match(refused(ws.addItem, { name: 'Bell\u0007', price: 1 }).join(' '), /control characters/);
});

test('plan and holdings changes', () => {
  const w = small();
  assert.match(refused(ws.setPlan, { entries: [{ recipe: 'ore', qty: 1 }] }).join(' '), /unknown recipe "ore"/);
  assert.match(
    refused(ws.setPlan, { entries: [{ recipe: 'gear', qty: 1 }, { recipe: 'gear', qty: 2 }] }).join(' '),
    /Gear appears twice/,
  );
  assert.match(refused(ws.setHoldings, { holdings: { ore: -2 } }).join(' '), /Quantity held of Ore cannot be negative/);

  const planned = ws.setPlan(w, { entries: [{ recipe: 'gear', qty: '0' }, { recipe: 'ingot', qty: '3' }], craftIntermediates: true });
  assert.deepEqual(planned.workspace.plan, { entries: [{ recipe: 'ingot', qty: 3 }], craftIntermediates: true });

  const held = ws.setHoldings(w, { holdings: { ore: 7 } }).workspace;
  assert.deepEqual(held.holdings, [{ item: 'ore', qty: 7 }]);
  assert.deepEqual(ws.setHoldings(held, { holdings: { ore: 0 } }).workspace.holdings, [], 'zero clears a holding');

  const withoutGear = ws.removeRecipe(w, { recipe: 'gear' }).workspace;
  assert.deepEqual(withoutGear.plan.entries, [], 'removing a recipe drops it from the plan');
});

test('names must be well-formed Unicode with something visible, and are stored in NFC', async (t) => {
  const cases = [
    ['a lone high surrogate', 'Pearl \ud83d', /Item name is not valid text/],
    ['a lone low surrogate', '\udc00Pearl', /Item name is not valid text/],
    ['zero-width characters only', '\u200b\u200c\u200d\u2060', /Item name is required/],
    ['bidirectional controls only', '\u202e\u2066\u200f', /Item name is required/],
    ['a byte-order mark and spaces', ' \ufeff ', /Item name is required/],
    ['non-breaking and ideographic spaces only', '\u00a0\u3000', /Item name is required/],
    ['invisible characters at the ends', '\u200bAnchor\u200d ', /Item name holds an invisible character \(U\+200B, character 1\)/],
  ];
  for (const [name, raw, message] of cases) {
    await t.test(`refuses ${name}`, () => {
      assert.match(refused(ws.addItem, { name: raw, price: 1 }).join(' '), message);
    });
  }
  const accepted = [
    ['decomposed accents become one character each', 'Cre\u0300me', 'Cr\u00e8me'],
    ['emoji and non-Latin scripts stay', ' 真珠 🐚 ', '真珠 🐚'],
  ];
  for (const [name, raw, stored] of accepted) {
    await t.test(name, () => {
      const next = ws.addItem(small(), { name: raw, price: 1 }).workspace;
      assert.equal(next.items.at(-1).name, stored);
    });
  }
  await t.test('the same name in another normal form is a duplicate', () => {
    const base = ws.addItem(small(), { name: 'Cr\u00e8me', price: 1 }).workspace;
    assert.match(refused(ws.addItem, { name: 'Cre\u0300me', price: 1 }, base).join(' '), /already an item called/);
  });
});

test('a change shares the rows it does not touch, so the store writes only the rest', () => {
  const base = small();
  const next = ws.setPrices(base, { prices: { ingot: '9' } }).workspace;
  assert.equal(next.items[0], base.items[0]);
  assert.notEqual(next.items[1], base.items[1]);
  assert.equal(next.items[1].price, 9);
  assert.equal(base.items[1].price, 8, 'the old workspace is untouched');
  assert.equal(next.recipes, base.recipes);
  assert.equal(next.plan, base.plan);
});
